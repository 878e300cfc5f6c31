// The browser of one environment, its pages and their views (UI-thread objects).
//
// A page shows in one of two views. The native view embeds the browser's own window into
// ours (under Wine with an X display); the screencast view paints the frames of a headless
// browser into our window and sends it our input (everywhere else); view.h. Either way the
// page has a window of ours at the controller's bounds.
#pragma once

#include "internal.h"
#include "view.h"

#include <WebView2.h>

namespace quorvex_engine {

class Page;
class WindowAgent;

// What the browser's I/O thread knows of a page, by its session (browser.cpp's router).
struct ReaderShare {
    std::atomic<bool> dialogs_enabled{true}; // else the reader answers dialogs at once
    std::shared_ptr<FrameSink> frames;       // the screencast view's; none in a native view
};

// Browser-wide settings of one page, as the settings object sets them.
struct PageSettings {
    BOOL script = TRUE, web_message = TRUE, dialogs = TRUE, status_bar = TRUE, dev_tools = TRUE,
         context_menus = TRUE, host_objects = TRUE, zoom_control = TRUE, error_page = TRUE;
    // The later settings interfaces' (password saving is off unless asked for, as in the
    // runtime).
    BOOL accelerator_keys = TRUE, password_autosave = FALSE, general_autofill = TRUE,
         pinch_zoom = TRUE, swipe_navigation = TRUE;
};

// The page's guard script for the settings that turn off what the browser would do by
// itself (page_guards.cpp), and whether two settings make the same one.
std::string GuardScript(const PageSettings& settings);
bool SameGuards(const PageSettings& a, const PageSettings& b);

// The name of the DevTools binding that carries the page's web messages.
extern const char kBindingName[];
// The binding and document script that hand the host the page's navigations off the network
// (page_navigation.cpp).
extern const char kNavigationBindingName[];
const char* NavigationHoldScript();
// The window of ours a page shows in: a child of `parent`, or a top-level popup window.
HWND MakeViewWindow(Page* page, HWND parent, bool popup);
// The DPI of the first of the two windows that exists (96 where Windows cannot tell a
// window's own DPI, before Windows 10 1607).
UINT ViewDpi(HWND window, HWND fallback);

class Browser : public std::enable_shared_from_this<Browser> {
  public:
    Browser();
    ~Browser();
    // Starts the browser on a worker; done(error) runs on the UI thread.
    void Start(std::wstring browser_folder, std::wstring user_data_folder, std::wstring arguments,
               std::function<void(HRESULT)> done);
    void Shutdown();
    bool alive() const { return devtools_ && devtools_->alive() && !ended_; }
    DevTools* devtools() const { return devtools_.get(); }
    std::shared_ptr<UiQueue> ui() const { return ui_; }
    const std::string& version() const { return version_; }
    DWORD browser_pid() const { return launch_.browser_pid; }
    bool native_view() const { return launch_.native_view; }
    WindowAgent* agent() const { return agent_.get(); }

    // A page of the browser's own that no controller uses (its first window, or one a
    // closed controller left), with its window once known; or an empty target.
    struct Spare {
        std::string target;
        XWindow window = 0;
    };
    Spare TakeSpare();
    void KeepSpare(Spare spare);
    bool HasSpare() const { return !spare_.target.empty(); }
    // A window size no other page of this browser is being found by.
    std::pair<int, int> NextFindSize();

    // The browser attaches every new page itself and holds it paused until resumed; done gets
    // the target's session once it is attached (an existing target is attached at once).
    void ClaimSession(const std::string& target, bool existing,
                      std::function<void(const std::string&)> done);
    void AddSession(const std::string& session, const std::shared_ptr<Page>& page);
    void RemoveSession(const std::string& session);
    void OpenPopup(const std::string& target, const std::string& url);
    void ClosePopup(Page* popup);
    // Closes a new window the host refused, before it loads anything.
    void DiscardPopup(const std::string& target);
    // NewBrowserVersionAvailable (browser_version.cpp): `handler` runs once when the browser
    // that would start now has another version than the one started (read right after the
    // start). CheckVersion looks (without a thread: a Unix browser's answer is looked for on
    // the queue's timer; at most every 10 s); the browser also looks hourly.
    void SetNewVersionHandler(std::function<void()> handler);
    void CheckVersion();

  private:
    struct Router; // shared with the I/O thread
    void Dispatch(const std::string& method, const json& params, const std::string& session);
    void OnTargetAttached(const json& params);
    void CloseDevToolsTarget(const json& info);
    void OnDropped();
    void CheckVersionHourly();
    void VersionRead(const std::string& version);
    // Looks for the answer of a Unix browser's --version (in `file`) until it is in or the
    // time is up, on the UI thread's timer.
    static void AwaitVersion(std::weak_ptr<Browser> weak, std::shared_ptr<UiQueue> ui,
                             std::wstring file, DWORD started);
    void Started(std::shared_ptr<LaunchResult> launch, std::shared_ptr<WindowAgent> agent,
                 HRESULT error, std::function<void(HRESULT)> done);
    std::shared_ptr<UiQueue> ui_;
    std::shared_ptr<DevTools> devtools_;
    std::shared_ptr<WindowAgent> agent_;
    std::shared_ptr<Router> router_;
    LaunchResult launch_;
    std::string version_;
    std::wstring browser_folder_;
    std::string launched_version_; // the browser's version as read after its start
    std::function<void()> on_new_version_;
    bool new_version_seen_ = false, version_check_running_ = false, check_again_ = false;
    ULONGLONG last_version_check_ = 0;
    bool ended_ = false;
    Spare spare_;
    int finds_ = 0;
    std::map<std::string, std::weak_ptr<Page>> sessions_;
    std::vector<std::shared_ptr<Page>> popups_;
    std::map<std::string, std::string> attached_; // target -> session, not yet claimed
    std::map<std::string, std::function<void(const std::string&)>> claims_;
};

struct ScriptEntry {
    int id;
    std::string source;
    std::string identifier; // the browser's, once known
};

// One page: its target and session, its handlers, settings and navigation, and the window of
// ours it shows in, through one of the two views.
class Page : public std::enable_shared_from_this<Page> {
  public:
    Page(std::shared_ptr<Browser> browser, HWND parent, bool popup,
         std::string url = "about:blank");
    ~Page();
    // Creates the target (or takes a spare or an existing one) and sets it up; done runs
    // once.
    void Create(const std::string& existing_target, std::function<void(HRESULT)> done);
    void Close();
    bool usable() const {
        auto b = browser();
        return b && b->alive() && !session_.empty() && !closed_;
    }
    // Main pages keep their browser alive; popups, which the browser owns, only reach it.
    std::shared_ptr<Browser> browser() const { return closed_ ? nullptr : weak_browser_.lock(); }

    // Called by the browser's dispatcher on the UI thread.
    void OnEvent(const std::string& method, const json& params);
    void OnPopupTarget(const std::string& target);
    void OnTargetGone();
    // The page's renderer has gone (the browser says so on the page's or its own session).
    void OnRendererCrashed();
    // The browser ended without being asked to: the page's last event.
    void OnBrowserExited();
    const std::string& target() const { return target_; }
    const std::shared_ptr<ReaderShare>& reader_share() const { return share_; }

    // The COM web view that reports this page's events (not owned).
    void SetOwner(ICoreWebView2* owner) { owner_ = owner; }
    const PageSettings& settings() const { return settings_; }
    // Takes effect for the next document, or at once where a view needs it.
    void SetSettings(const PageSettings& settings);
    const std::string& url() const { return url_; }
    const RECT& bounds() const { return bounds_; }
    bool visible() const { return visible_; }
    double zoom() const { return zoom_; }
    HWND parent() const { return parent_; }

    // The handlers of the web view's events, by registration token.
    template <class H> __int64 AddHandler(H* handler) {
        __int64 token = next_token_++;
        Handlers(static_cast<H*>(nullptr))[token] = handler;
        return token;
    }
    template <class H> void RemoveHandler(__int64 token) {
        Handlers(static_cast<H*>(nullptr)).erase(token);
    }
    // A script for every new document; done(ok, id) once the browser has it. The id is the
    // caller's name for it.
    void AddScript(const std::string& source, std::function<void(bool ok, int id)> done);
    void RemoveScript(int id);

    void Send(const std::string& method, json params, DevTools::Reply reply = nullptr);
    void SyncSettings();
    // Raises NavigationStarting first where the browser will not pause a request for it.
    void Navigate(const std::string& url);
    // Back (-1) or forward (1) in the page's history, raising NavigationStarting for an
    // entry off the network; nothing past either end.
    void GoInHistory(int delta);
    void SetBounds(const RECT& bounds);
    // The zoom first, unclamped, so that the new bounds are drawn at it; then as SetZoom.
    void SetBoundsAndZoom(const RECT& bounds, double zoom);
    void SetVisible(bool visible);
    // Freezes a hidden page's lifecycle (no timers, no animation frames); done(suspended)
    // once the browser has answered. Resume lets it run again; showing or navigating it
    // does so too.
    void Suspend(std::function<void(bool)> done);
    void Resume();
    bool suspended() const { return suspended_; }
    void SetParent(HWND parent);
    // The host's window moved on the screen: what is placed by screen position follows it.
    void ParentMoved();
    void SetZoom(double zoom);
    // Takes the display scale of the window the page shows in, and redraws the page at it
    // when it has changed.
    void FollowDpi();
    void Focus();
    static LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void TopLevelMessage(const CWPSTRUCT& message) {
        if (view_)
            view_->TopLevelMessage(message);
    }

  private:
    friend class NativeView;
    friend class ScreencastView;
    struct PopupDecision {
        bool handled;
        ComPtr<ICoreWebView2> new_window;
        std::string url;
    };
    template <class H> using HandlerMap = std::map<__int64, ComPtr<H>>;
    HandlerMap<ICoreWebView2NavigationStartingEventHandler>&
    Handlers(ICoreWebView2NavigationStartingEventHandler*) {
        return navigation_handlers_;
    }
    HandlerMap<ICoreWebView2NavigationCompletedEventHandler>&
    Handlers(ICoreWebView2NavigationCompletedEventHandler*) {
        return completed_handlers_;
    }
    HandlerMap<ICoreWebView2NewWindowRequestedEventHandler>&
    Handlers(ICoreWebView2NewWindowRequestedEventHandler*) {
        return new_window_handlers_;
    }
    HandlerMap<ICoreWebView2WebMessageReceivedEventHandler>&
    Handlers(ICoreWebView2WebMessageReceivedEventHandler*) {
        return message_handlers_;
    }
    HandlerMap<ICoreWebView2ProcessFailedEventHandler>&
    Handlers(ICoreWebView2ProcessFailedEventHandler*) {
        return failed_handlers_;
    }
    void RaiseProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    // The renderer's pulse: a cheap evaluation now and then; one left unanswered too long
    // is a hang, reported again every 15 s until the renderer answers again.
    void SchedulePing();
    void Ping();
    void ReportHang(unsigned question);
    void SetUp(std::function<void(HRESULT)> done);
    void SyncGuards();
    void MatchPopups();
    void NavigationCompleted(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status);
    // Raises NavigationStarting for a new navigation; whether a handler cancelled it (or the
    // page closed meanwhile).
    bool NavigationCancelled(const std::string& uri);
    // Asks the browser for a navigation already raised (or raised when its request pauses).
    void StartNavigation(const std::string& url);
    void OnNavigationAsked(const json& params);
    // The events, one handler each.
    void OnRequestPaused(const json& params);
    void OnFrameNavigated(const json& params);
    void OnLoadEvent(const json& params);
    void OnWindowOpen(const json& params);
    void OnBindingCalled(const json& params);
    void OnDialogOpening(const json& params);
    void OnInspectorGone(const json& params);
    void OnInspectorCrashed(const json& params);

    // The window's input (input.cpp) and context menu (view.cpp).
    void Input(UINT message, WPARAM wparam, LPARAM lparam);
    void ContextMenu(LPARAM lparam);
    // What one CSS pixel covers in our window: the zoom times the display's scale.
    double Scale() const { return (zoom_ > 0 ? zoom_ : 1.0) * dpi_scale_; }

    ICoreWebView2* owner_ = nullptr;
    PageSettings settings_;
    std::vector<ScriptEntry> scripts_;
    int next_script_ = 1;
    __int64 next_token_ = 1;
    HandlerMap<ICoreWebView2NavigationStartingEventHandler> navigation_handlers_;
    HandlerMap<ICoreWebView2NavigationCompletedEventHandler> completed_handlers_;
    HandlerMap<ICoreWebView2NewWindowRequestedEventHandler> new_window_handlers_;
    HandlerMap<ICoreWebView2WebMessageReceivedEventHandler> message_handlers_;
    HandlerMap<ICoreWebView2ProcessFailedEventHandler> failed_handlers_;
    bool renderer_gone_ = false; // until its next document
    bool hung_ = false;          // reported (again every 15 s); until the next answer
    bool pinging_ = false;       // a ping timer or question is under way
    bool asking_ = false;        // the question is under way
    unsigned ping_ = 0;          // the question asked last
    std::string url_;
    RECT bounds_{};
    bool visible_ = true;
    bool suspended_ = false;
    bool suspending_ = false; // frozen asked, not answered yet
    double zoom_ = 1.0;
    HWND parent_ = nullptr;
    HWND window_ = nullptr;
    std::shared_ptr<Browser> keep_browser_;
    std::weak_ptr<Browser> weak_browser_;
    std::shared_ptr<ReaderShare> share_ = std::make_shared<ReaderShare>();
    std::string target_, session_;
    bool popup_;
    std::unique_ptr<View> view_; // chosen once, by the browser's kind
    double dpi_scale_ = 1.0;
    bool closed_ = false;
    PageSettings applied_;
    bool settings_applied_once_ = false;
    // The guard script the browser holds, and the settings it was made for.
    std::string guards_identifier_;
    PageSettings guards_for_;
    bool guards_once_ = false;
    UINT64 navigation_id_ = 0;
    bool start_in_history_ = true; // until the first document of the host's
    // The top document of the navigation under way could not be loaded, and why.
    bool unreachable_ = false;
    COREWEBVIEW2_WEB_ERROR_STATUS navigation_error_ = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    std::deque<PopupDecision> popup_decisions_;
    std::deque<std::string> popup_targets_;
    int mouse_buttons_ = 0;
    wchar_t high_surrogate_ = 0;
};

} // namespace quorvex_engine
