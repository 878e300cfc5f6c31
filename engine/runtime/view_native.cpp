// The native view: the browser's own X window, found, embedded into the X window that Wine
// keeps for our top-level window, and kept at the page's bounds.
#include "page.h"
#include "window_agent.h"

#include <cmath>

namespace quorvex_engine {

namespace {

// Wine keeps the X window of each top-level window of ours as this property.
const wchar_t kWholeWindowProperty[] = L"__wine_x11_whole_window";

XWindow WholeWindow(HWND window) {
    HWND top = window ? GetAncestor(window, GA_ROOT) : nullptr;
    return top ? static_cast<XWindow>(
                     reinterpret_cast<UINT_PTR>(GetPropW(top, kWholeWindowProperty)))
               : 0;
}

// The browser's window inside ours only hears of our top-level window's activation from the
// window manager, if there is one, and a move of it by the manager changes where our window
// is on the screen before Wine tells us: a thread hook sees every WM_ACTIVATE (whoever
// activates: a click, Alt+Tab, the tray, a second start) and WM_WINDOWPOSCHANGED of the UI
// thread.
LRESULT CALLBACK TopLevelHook(int code, WPARAM wparam, LPARAM lparam);

void WatchTopLevel() {
    static HHOOK hook;
    if (!hook)
        hook = SetWindowsHookExW(WH_CALLWNDPROC, &TopLevelHook, nullptr, GetCurrentThreadId());
}

// The page window's timer that looks again for the window activated instead of ours.
constexpr UINT_PTR kUnfocusTimer = 1;

} // namespace

class NativeView final : public View {
  public:
    explicit NativeView(Page& page) : page_(page) {}
    static NativeView* Of(Page& page) { return static_cast<NativeView*>(page.view_.get()); }

    bool RealWindow() const override { return true; }
    bool TakesSpare() const override { return !page_.popup_; }
    void UseWindow(XWindow window) override { native_window_ = window; }
    // The browser's window is looked for while the page is set up: both take round trips
    // to the browser, and the page can be shown only once both are done.
    void BeginSetUp(const DevTools::Reply&) override {
        if (!native_window_)
            Find();
    }
    void EndSetUp(const DevTools::Reply&) override {
        if (page_.Scale() != LaunchScale())
            ApplyScale();
    }
    void Ready(std::function<void(HRESULT)> done) override {
        if (native_window_) {
            Place();
            done(S_OK);
        } else if (finding_) {
            ready_ = std::move(done);
        } else {
            done(kBrowserFailed);
        }
    }
    XWindow SpareWindow() const override { return page_.popup_ ? 0 : native_window_; }
    void Park() override;
    void Moved(bool) override { Place(); }
    void Rescale() override { ApplyScale(); }
    void Focus() override {
        auto browser = page_.browser();
        if (native_window_ && browser && browser->agent())
            browser->agent()->Focus(native_window_);
        Reactivate();
    }
    // The page's guard script stops what the settings turn off (page_guards.cpp).
    void SettingsApplied() override {}
    void Loaded() override {}
    // A real browser window shows its own dialogs.
    void DialogOpening(const json&) override {}
    void Paint() override {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(page_.window_, &ps);
        RECT client;
        GetClientRect(page_.window_, &client);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        EndPaint(page_.window_, &ps);
    }
    bool Timer(WPARAM id) override {
        if (id != kUnfocusTimer)
            return false;
        CheckUnfocused();
        return true;
    }
    void TopLevelMessage(const CWPSTRUCT& message) override {
        if (message.message == WM_ACTIVATE) {
            Activation(LOWORD(message.wParam) != WA_INACTIVE,
                       reinterpret_cast<HWND>(message.lParam));
            return;
        }
        Place();
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(message.lParam);
        if ((pos->flags & SWP_SHOWWINDOW) && !(pos->flags & SWP_NOACTIVATE))
            Shown();
    }

  private:
    void Find();
    // The find ended (`xid`: the window, or 0); finishes a set-up that waits for it.
    void Found(XWindow xid);
    void Place(bool wait = false);
    // Our top-level window was activated or deactivated (`other`: the one that was).
    void Activation(bool active, HWND other);
    // Our top-level window was shown, to be activated as well.
    void Shown();
    // Looks again for the window activated instead of ours, when it was not known yet.
    void CheckUnfocused();
    void ApplyScale();
    // A page that was hidden has its browser window deactivated by the browser, which
    // then drops the keys X gives it until the window is activated again; the keyboard's
    // host (our window has the focus) activates it once the page is shown again.
    void Reactivate();

    Page& page_;
    // The browser's window and where it was last put.
    XWindow native_window_ = 0;
    bool finding_ = false;
    std::function<void(HRESULT)> ready_; // the set-up's end, when it came before the window
    int unfocus_checks_ = 0;             // looks left for the window activated instead of ours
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
    Placement placed_;
    bool placed_once_ = false;
    int placed_seq_ = 0;
    bool hidden_since_active_ = false; // hidden since the browser's window was last activated
};

std::unique_ptr<View> MakeNativeView(Page& page) {
    return std::make_unique<NativeView>(page);
}

namespace {

LRESULT CALLBACK TopLevelHook(int code, WPARAM wparam, LPARAM lparam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && (call->message == WM_ACTIVATE ||
                              (call->message == WM_WINDOWPOSCHANGED &&
                               !(GetWindowLongPtrW(call->hwnd, GWL_STYLE) & WS_CHILD)))) {
        auto tell = [](HWND view, LPARAM state) -> BOOL {
            if (GetWindowLongPtrW(view, GWLP_WNDPROC) ==
                reinterpret_cast<LONG_PTR>(&Page::ViewProc)) {
                auto* page = reinterpret_cast<Page*>(GetWindowLongPtrW(view, GWLP_USERDATA));
                if (page)
                    page->TopLevelMessage(*reinterpret_cast<const CWPSTRUCT*>(state));
            }
            return TRUE;
        };
        tell(call->hwnd, lparam);
        EnumChildWindows(call->hwnd, tell, lparam);
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

} // namespace

void NativeView::Activation(bool active, HWND other) {
    auto browser = page_.browser();
    if (!native_window_ || !browser || !browser->agent())
        return;
    KillTimer(page_.window_, kUnfocusTimer);
    unfocus_checks_ = 0;
    // The keyboard comes with the host's MoveFocus, as a WebView2 host asks for it on its
    // activation; our own move here as well would be a second, racing one.
    if (active)
        return;
    XWindow next = WholeWindow(other ? other : GetForegroundWindow());
    browser->agent()->Unfocus(native_window_, next);
    if (!next) {
        // Another program's window may be activated before it is known as the foreground
        // window or has its X window; until then the helper cannot tell that from Wine's
        // own deactivation and leaves the keyboard with the page. Look again for a second.
        unfocus_checks_ = 20;
        SetTimer(page_.window_, kUnfocusTimer, 50, nullptr);
    }
}

// Windows activates a window that is shown without SWP_NOACTIVATE, as the tray's toggle
// shows ours, and Wine asks the window manager for that; but a manager that counts the
// click on Wine's tray window as the user's last word (xfwm4, fluxbox) leaves the focus
// there, and our window, shown, is not the active one. The helper asks again, as the user.
void NativeView::Shown() {
    auto browser = page_.browser();
    XWindow top = WholeWindow(page_.window_);
    if (native_window_ && top && browser && browser->agent())
        browser->agent()->Activate(top);
}

void NativeView::CheckUnfocused() {
    HWND foreground = GetForegroundWindow();
    bool ours =
        foreground && GetAncestor(foreground, GA_ROOT) == GetAncestor(page_.window_, GA_ROOT);
    XWindow next = foreground && !ours ? WholeWindow(foreground) : 0;
    if (next || ours || --unfocus_checks_ <= 0)
        KillTimer(page_.window_, kUnfocusTimer);
    auto browser = page_.browser();
    if (next && native_window_ && browser && browser->agent())
        browser->agent()->Unfocus(native_window_, next);
}

// The window's size is set to one no other page is being found by, and the helper claims
// the browser window of that size.
void NativeView::Find() {
    auto browser = page_.browser();
    if (!browser || !browser->agent())
        return;
    finding_ = true;
    auto size = browser->NextFindSize();
    std::weak_ptr<Page> weak = page_.weak_from_this();
    auto found = [weak](XWindow xid) {
        if (auto self = weak.lock())
            Of(*self)->Found(xid);
    };
    browser->devtools()->Send(
        "Browser.getWindowForTarget", {{"targetId", page_.target_}}, {},
        [weak, size, found](bool ok, const json& result) {
            auto self = weak.lock();
            auto browser = self ? self->browser() : nullptr;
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
                    auto self = weak.lock();
                    auto browser = self ? self->browser() : nullptr;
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

void NativeView::Found(XWindow xid) {
    finding_ = false;
    auto ready = std::exchange(ready_, nullptr);
    if (page_.closed_ || !xid) {
        if (ready)
            ready(kBrowserFailed);
        return;
    }
    native_window_ = xid;
    WatchTopLevel();
    if (!ready)
        return; // shown when the set-up ends
    Place();
    ready(S_OK);
}

void NativeView::Place(bool wait) {
    auto browser = page_.browser();
    WindowAgent* agent = browser ? browser->agent() : nullptr;
    HWND window = page_.window_;
    if (!native_window_ || !window || !agent)
        return;
    Placement place;
    place.parent = WholeWindow(window);
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    place.screen = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    HWND top = GetAncestor(page_.window_, GA_ROOT);
    RECT top_client{};
    GetClientRect(top, &top_client);
    POINT top_origin{0, 0};
    ClientToScreen(top, &top_origin);
    place.top = {top_origin.x, top_origin.y, top_origin.x + top_client.right,
                 top_origin.y + top_client.bottom};
    place.show = page_.visible_ && (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE);
    if (placed_once_ && place == placed_)
        return;
    placed_ = place;
    placed_once_ = true;
    placed_seq_ = agent->Place(native_window_, place.parent, place.screen, place.top, place.show);
    if (!place.show)
        hidden_since_active_ = true;
    if (wait)
        agent->WaitPlaced(placed_seq_, 1000);
    Reactivate();
}

void NativeView::Reactivate() {
    auto browser = page_.browser();
    WindowAgent* agent = browser ? browser->agent() : nullptr;
    if (!hidden_since_active_ || !placed_.show || !agent || !page_.window_ ||
        GetFocus() != page_.window_)
        return;
    hidden_since_active_ = false;
    // Once the helper has shown the window: the browser activates only a mapped one.
    agent->WaitPlaced(placed_seq_, 1000);
    page_.Send("Page.bringToFront", json::object());
}

// Out of every window of ours, unmapped; waits until done, since our X window may be about
// to go and would take the browser's window with it.
void NativeView::Park() {
    auto browser = page_.browser();
    WindowAgent* agent = browser ? browser->agent() : nullptr;
    if (!native_window_ || !agent || (placed_once_ && !placed_.parent && !placed_.show))
        return;
    placed_ = Placement{};
    placed_once_ = true;
    agent->WaitPlaced(agent->Place(native_window_, 0, RECT{}, RECT{}, false), 1000);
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

} // namespace quorvex_engine
