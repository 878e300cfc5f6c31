// The native view: the browser's own X window, found, embedded into the X window that Wine
// keeps for our top-level window, and kept at the page's bounds.
#include "page.h"
#include "window_agent.h"

#include <cmath>

namespace quorvex_engine {

namespace {

// Wine keeps the X window of each top-level window of ours as this property.
const wchar_t kWholeWindowProperty[] = L"__wine_x11_whole_window";

// What a real browser window would do by itself and a setting of ours turns off. Added
// before any script of the page's, so these listeners run first.
std::string GuardScript(const PageSettings& settings) {
    std::string script = "(() => {\n";
    if (!settings.context_menus)
        script += "  addEventListener('contextmenu', e => e.preventDefault(), true);\n";
    if (!settings.zoom_control)
        script += "  addEventListener('wheel', e => { if (e.ctrlKey) e.preventDefault(); },"
                  " {capture: true, passive: false});\n"
                  "  addEventListener('keydown', e => { if ((e.ctrlKey || e.metaKey) &&"
                  " ['+', '=', '-', '_', '0'].includes(e.key)) e.preventDefault(); }, true);\n";
    if (!settings.dev_tools)
        script += "  addEventListener('keydown', e => { if (e.key === 'F12' || (e.ctrlKey &&"
                  " e.shiftKey && 'IJC'.includes(e.key.toUpperCase()))) e.preventDefault(); },"
                  " true);\n";
    return script + "})();";
}

bool SameGuards(const PageSettings& a, const PageSettings& b) {
    return !a.context_menus == !b.context_menus && !a.zoom_control == !b.zoom_control &&
           !a.dev_tools == !b.dev_tools;
}

XWindow WholeWindow(HWND window) {
    HWND top = window ? GetAncestor(window, GA_ROOT) : nullptr;
    return top ? static_cast<XWindow>(
                     reinterpret_cast<UINT_PTR>(GetPropW(top, kWholeWindowProperty)))
               : 0;
}

class NativeView final : public View {
  public:
    explicit NativeView(Page& page) : page_(page) {}
    bool OwnWindow() const override { return true; }
    bool TakeSpare(Browser& browser, std::string& target) override;
    void SetUp(const DevTools::Reply&) override {
        if (page_.Scale() != LaunchScale())
            ApplyScale();
    }
    void Show(std::function<void(HRESULT)> done) override;
    bool KeepAsSpare(Browser& browser, const std::string& target) override;
    void Place(bool) override { PlaceWindow(); }
    void Rescale() override { ApplyScale(); }
    void SettingsChanged() override;
    void Focus() override;
    void Paint() override;
    void Activated(bool active, HWND other) override;
    void Park() override;

  private:
    // The browser's window, once known, and where it was last put.
    struct Placement {
        XWindow parent = 0;
        RECT screen{};
        RECT top{}; // the top-level window's client area on the screen
        bool show = false;
        bool operator==(const Placement& o) const {
            return parent == o.parent && EqualRect(&screen, &o.screen) && EqualRect(&top, &o.top) &&
                   show == o.show;
        }
    };
    WindowAgent* Agent() const {
        auto browser = page_.browser();
        return browser ? browser->agent() : nullptr;
    }
    void Find(std::function<void(HRESULT)> done);
    void PlaceWindow();
    void ApplyScale();

    // The callbacks this view hands out hold its page weakly: the view lives as long as it.
    Page& page_;
    XWindow window_ = 0;
    Placement placed_;
    bool placed_once_ = false;
    // The browser's own behaviours the settings turn off (a document script), and the
    // settings it was made for.
    std::string guards_identifier_;
    PageSettings guards_for_;
    bool guards_once_ = false;
};

// The browser's window inside ours only hears of our top-level window's activation from the
// window manager, if there is one, and a move of it by the manager changes where our window
// is on the screen before Wine tells us: a thread hook sees every WM_ACTIVATE (whoever
// activates: a click, Alt+Tab, the tray, a second start) and WM_WINDOWPOSCHANGED of the UI
// thread.
LRESULT CALLBACK TopLevelHook(int code, WPARAM wparam, LPARAM lparam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && (call->message == WM_ACTIVATE ||
                              (call->message == WM_WINDOWPOSCHANGED &&
                               !(GetWindowLongPtrW(call->hwnd, GWL_STYLE) & WS_CHILD)))) {
        auto tell = [](HWND view, LPARAM state) -> BOOL {
            Page* page = Page::FromWindow(view);
            if (!page)
                return TRUE;
            auto* message = reinterpret_cast<const CWPSTRUCT*>(state);
            if (message->message == WM_ACTIVATE)
                page->view().Activated(LOWORD(message->wParam) != WA_INACTIVE,
                                       reinterpret_cast<HWND>(message->lParam));
            else
                page->view().Place(false);
            return TRUE;
        };
        tell(call->hwnd, lparam);
        EnumChildWindows(call->hwnd, tell, lparam);
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

void WatchTopLevel() {
    static HHOOK hook;
    if (!hook)
        hook = SetWindowsHookExW(WH_CALLWNDPROC, &TopLevelHook, nullptr, GetCurrentThreadId());
}

bool NativeView::TakeSpare(Browser& browser, std::string& target) {
    if (page_.popup() || !browser.HasSpare())
        return false;
    Browser::Spare spare = browser.TakeSpare();
    window_ = spare.window;
    target = spare.target;
    return true;
}

void NativeView::Show(std::function<void(HRESULT)> done) {
    if (!window_) {
        Find(done);
        return;
    }
    PlaceWindow();
    done(S_OK);
}

// A real window is slow to make and the browser ends with its last one: it waits, empty and
// out of sight, for the next controller.
bool NativeView::KeepAsSpare(Browser& browser, const std::string& target) {
    if (page_.popup() || !window_ || browser.HasSpare())
        return false;
    Park();
    browser.KeepSpare({target, window_});
    return true;
}

void NativeView::Activated(bool active, HWND other) {
    WindowAgent* agent = Agent();
    if (!window_ || !agent)
        return;
    if (active)
        agent->Focus(window_);
    else
        agent->Unfocus(window_, WholeWindow(other ? other : GetForegroundWindow()));
}

void NativeView::Find(std::function<void(HRESULT)> done) {
    auto browser = page_.browser();
    if (!browser || !browser->agent()) {
        done(kBrowserFailed);
        return;
    }
    auto size = browser->NextFindSize();
    std::weak_ptr<Page> weak = page_.weak_from_this();
    auto found = [this, weak, done](XWindow xid) {
        auto page = weak.lock();
        if (!page || page->closed() || !xid) {
            done(kBrowserFailed);
            return;
        }
        window_ = xid;
        WatchTopLevel();
        PlaceWindow();
        done(S_OK);
    };
    browser->devtools()->Send(
        "Browser.getWindowForTarget", {{"targetId", page_.target()}}, {},
        [weak, size, found](bool ok, const json& result) {
            auto page = weak.lock();
            auto browser = page ? page->browser() : nullptr;
            if (!ok || !browser || !browser->agent()) {
                found(0);
                return;
            }
            json bounds = {{"width", size.first}, {"height", size.second}};
            browser->devtools()->Send("Browser.setWindowBounds",
                                      {{"windowId", result.value("windowId", 0)},
                                       {"bounds", {{"windowState", "normal"}}}});
            browser->devtools()->Send(
                "Browser.setWindowBounds",
                {{"windowId", result.value("windowId", 0)}, {"bounds", bounds}}, {},
                [weak, size, found](bool, const json&) {
                    auto page = weak.lock();
                    auto browser = page ? page->browser() : nullptr;
                    if (!browser || !browser->agent()) {
                        found(0);
                        return;
                    }
                    // The bounds are in the browser's pixels, its window's size in the
                    // screen's.
                    const double scale = LaunchScale();
                    browser->agent()->Find(static_cast<int>(std::lround(size.first * scale)),
                                           static_cast<int>(std::lround(size.second * scale)),
                                           found);
                });
        });
}

void NativeView::PlaceWindow() {
    WindowAgent* agent = Agent();
    HWND window = page_.window();
    if (!window_ || !window || !agent)
        return;
    Placement place;
    place.parent = WholeWindow(window);
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    place.screen = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    HWND top = GetAncestor(window, GA_ROOT);
    RECT top_client{};
    GetClientRect(top, &top_client);
    POINT top_origin{0, 0};
    ClientToScreen(top, &top_origin);
    place.top = {top_origin.x, top_origin.y, top_origin.x + top_client.right,
                 top_origin.y + top_client.bottom};
    place.show = page_.visible() && (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE);
    if (placed_once_ && place == placed_)
        return;
    placed_ = place;
    placed_once_ = true;
    agent->Place(window_, place.parent, place.screen, place.top, place.show);
}

// Out of every window of ours, unmapped; waits until done (blocking the UI thread for up
// to a second), since our X window may be about to go and would take the browser's window
// with it.
void NativeView::Park() {
    WindowAgent* agent = Agent();
    if (!window_ || !agent || (placed_once_ && !placed_.parent && !placed_.show))
        return;
    placed_ = Placement{};
    placed_once_ = true;
    agent->WaitPlaced(agent->Place(window_, 0, RECT{}, RECT{}, false), 1000);
}

void NativeView::Focus() {
    if (WindowAgent* agent = Agent(); window_ && agent)
        agent->Focus(window_);
}

// The browser's window covers ours; what shows before it does is blank.
void NativeView::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(page_.window(), &ps);
    RECT client;
    GetClientRect(page_.window(), &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EndPaint(page_.window(), &ps);
}

void NativeView::ApplyScale() {
    // The browser draws its window at the system's scale (it is started so); a real window
    // keeps its size and the page is drawn larger or smaller in it.
    const double relative = page_.Scale() / LaunchScale();
    if (relative == 1.0)
        page_.Send("Emulation.clearDeviceMetricsOverride", json::object());
    else
        page_.Send(
            "Emulation.setDeviceMetricsOverride",
            {{"width", 0}, {"height", 0}, {"deviceScaleFactor", page_.Scale()}, {"mobile", false}});
}

void NativeView::SettingsChanged() {
    const PageSettings& settings = page_.settings();
    if (guards_once_ && SameGuards(settings, guards_for_))
        return;
    guards_once_ = true;
    guards_for_ = settings;
    if (!guards_identifier_.empty())
        page_.Send("Page.removeScriptToEvaluateOnNewDocument",
                   {{"identifier", guards_identifier_}});
    guards_identifier_.clear();
    std::weak_ptr<Page> weak = page_.weak_from_this();
    page_.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", GuardScript(settings)}},
               [this, weak](bool ok, const json& result) {
                   if (weak.lock() && ok)
                       guards_identifier_ = result.value("identifier", std::string());
               });
}

} // namespace

std::unique_ptr<View> MakeNativeView(Page& page) {
    return std::make_unique<NativeView>(page);
}

} // namespace quorvex_engine
