// The browser of one environment, its pages and their views (UI-thread objects).
//
// A page shows in one of two views. The native view embeds the browser's own window into
// ours (under Wine with an X display); the screencast view paints the frames of a headless
// browser into our window and sends it our input (everywhere else). Either way the page has
// a window of ours, `Page::window`, at the controller's bounds.
#pragma once

#include "internal.h"

#include <WebView2.h>

namespace quorvex_engine {

class Page;
class WindowAgent;

// The latest page frame, written by the DevTools reader thread, painted by the UI thread.
struct FrameSink {
    std::mutex mutex;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // top-down BGRA
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> dialogs_enabled{true};
    std::atomic<int> frames{0};
};
// Decodes a screencast frame into the sink and repaints its window (reader thread).
void TakeFrame(FrameSink& sink, const std::string& base64_png);

// Browser-wide settings of one page, as the settings object sets them.
struct PageSettings {
    BOOL script = TRUE, web_message = TRUE, dialogs = TRUE, status_bar = TRUE, dev_tools = TRUE,
         context_menus = TRUE, host_objects = TRUE, zoom_control = TRUE, error_page = TRUE;
};

// An X window of the browser's, by id; 0 for none.
using XWindow = UINT64;

// The name of the DevTools binding that carries the page's web messages.
extern const char kBindingName[];
// The page window's timer that looks again for the window activated instead of ours.
constexpr UINT_PTR kUnfocusTimer = 1;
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
    void Start(std::wstring browser_folder, std::wstring user_data_folder,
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

  private:
    struct Router; // shared with the reader thread
    void Dispatch(const std::string& method, const json& params, const std::string& session);
    void OnTargetAttached(const json& params);
    void CloseDevToolsTarget(const json& info);
    void OnDropped();
    void Started(std::shared_ptr<LaunchResult> launch, HRESULT error,
                 std::function<void(HRESULT)> done);
    std::shared_ptr<UiQueue> ui_;
    std::shared_ptr<DevTools> devtools_;
    std::shared_ptr<WindowAgent> agent_;
    std::shared_ptr<Router> router_;
    LaunchResult launch_;
    std::string version_;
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

class Page : public std::enable_shared_from_this<Page> {
  public:
    Page(std::shared_ptr<Browser> browser, HWND parent, bool popup);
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
    bool native() const { return native_; }

    // Called by the browser's dispatcher on the UI thread.
    void OnEvent(const std::string& method, const json& params);
    void OnPopupTarget(const std::string& target);
    void OnTargetGone();

    void Send(const std::string& method, json params, DevTools::Reply reply = nullptr);
    void SyncSettings();
    void Navigate(const std::string& url);
    void SetBounds(const RECT& bounds);
    void SetVisible(bool visible);
    void SetParent(HWND parent);
    void SetZoom(double zoom);
    // Takes the display scale of the window the page shows in, and redraws the page at it
    // when it has changed.
    void FollowDpi();
    void ApplyMetrics();
    void Focus();
    static LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    // Tells native views of their top-level window's activation and moves (view_native.cpp).
    static LRESULT CALLBACK TopLevelHook(int code, WPARAM wparam, LPARAM lparam);

    // The COM web view that reports this page's events (not owned).
    ICoreWebView2* owner = nullptr;
    PageSettings settings;
    std::vector<ScriptEntry> scripts;
    int next_script = 1;
    __int64 next_token = 1;
    std::map<__int64, ComPtr<ICoreWebView2NavigationStartingEventHandler>> navigation_handlers;
    std::map<__int64, ComPtr<ICoreWebView2NavigationCompletedEventHandler>> completed_handlers;
    std::map<__int64, ComPtr<ICoreWebView2NewWindowRequestedEventHandler>> new_window_handlers;
    std::map<__int64, ComPtr<ICoreWebView2WebMessageReceivedEventHandler>> message_handlers;
    std::string url = "about:blank";
    std::string title;
    RECT bounds{};
    bool visible = true;
    double zoom = 1.0;
    HWND parent = nullptr;
    HWND window = nullptr;
    std::shared_ptr<Browser> keep_browser_;
    std::weak_ptr<Browser> weak_browser_;
    std::shared_ptr<FrameSink> sink = std::make_shared<FrameSink>();
    std::string target_, session_;

  private:
    struct PopupDecision {
        bool handled;
        ComPtr<ICoreWebView2> new_window;
        std::string url;
    };
    void SetUp(std::function<void(HRESULT)> done);
    void MatchPopups();
    void NavigationCompleted(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status);
    // The events, one handler each.
    void OnRequestPaused(const json& params);
    void OnFrameNavigated(const json& params);
    void OnLoadEvent(const json& params);
    void OnWindowOpen(const json& params);
    void OnBindingCalled(const json& params);
    void OnDialogOpening(const json& params);
    void OnInspectorGone(const json& params);

    // The view window (view.cpp) and the two views (view_native.cpp, view_screencast.cpp).
    void Input(UINT message, WPARAM wparam, LPARAM lparam);
    void Paint();
    void CaptureLoadedFrame();
    void ContextMenu(LPARAM lparam);
    void FindNativeWindow(std::function<void(HRESULT)> done);
    void PlaceNativeWindow(bool wait = false);
    void ParkNativeWindow();
    void FocusNativeWindow();
    // Our top-level window was activated or deactivated (`other`: the one that was).
    void NativeActivation(bool active, HWND other);
    // Looks again for the window activated instead of ours, when it was not known yet.
    void CheckUnfocused();
    void SyncGuards();
    // What one CSS pixel covers in our window: the zoom times the display's scale.
    double Scale() const { return (zoom > 0 ? zoom : 1.0) * dpi_scale_; }
    void ApplyNativeScale();

    bool popup_;
    double dpi_scale_ = 1.0;
    bool native_ = false;
    bool closed_ = false;
    PageSettings applied_;
    bool settings_applied_once_ = false;
    UINT64 navigation_id_ = 0;
    // The top document of the navigation under way could not be loaded, and why.
    bool unreachable_ = false;
    COREWEBVIEW2_WEB_ERROR_STATUS navigation_error_ = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    std::deque<PopupDecision> popup_decisions_;
    std::deque<std::string> popup_targets_;
    int mouse_buttons_ = 0;
    wchar_t high_surrogate_ = 0;

    // Native view: the browser's window and where it was last put.
    XWindow native_window_ = 0;
    int unfocus_checks_ = 0; // looks left for the window activated instead of ours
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
    // The browser's own behaviours the settings turn off in a native view (a document
    // script), and the settings it was made for.
    std::string guards_identifier_;
    PageSettings guards_for_;
    bool guards_once_ = false;
};

} // namespace quorvex_engine
