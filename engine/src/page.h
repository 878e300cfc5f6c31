// One page of the browser: its target and session, settings, handlers, navigation, bounds and
// zoom, shown in a window of ours through its view (UI-thread object).
#pragma once

#include "browser.h"
#include "com_types.h"
#include "devtools.h"
#include "view.h"

#include <WebView2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace quorvex_engine {

// Browser-wide settings of one page, as the settings object sets them.
struct PageSettings {
    BOOL script = TRUE, web_message = TRUE, dialogs = TRUE, status_bar = TRUE, dev_tools = TRUE,
         context_menus = TRUE, host_objects = TRUE, zoom_control = TRUE, error_page = TRUE;
};

// The name of the DevTools binding that carries the page's web messages.
extern const char kBindingName[];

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

    HWND window() const { return window_; }
    HWND parent() const { return parent_; }
    const RECT& bounds() const { return bounds_; }
    bool visible() const { return visible_; }
    double zoom() const { return zoom_; }
    const std::string& url() const { return url_; }
    const std::string& target() const { return target_; }
    bool has_session() const { return !session_.empty(); }
    bool closed() const { return closed_; }
    bool popup() const { return popup_; }
    const PageSettings& settings() const { return settings_; }
    View& view() const { return *view_; }
    // Read by the reader thread, which answers dialogs itself while they are off.
    std::shared_ptr<const std::atomic<bool>> dialogs_enabled() const { return dialogs_enabled_; }
    // What one CSS pixel covers in our window: the zoom times the display's scale.
    double Scale() const { return (zoom_ > 0 ? zoom_ : 1.0) * dpi_scale_; }

    // Called by the browser's dispatcher on the UI thread.
    void OnEvent(const std::string& method, const json& params);
    void OnPopupTarget(const std::string& target);
    void OnTargetGone();

    // The COM web view that reports this page's events (not owned; it clears itself).
    void SetOwner(ICoreWebView2* owner) { owner_ = owner; }
    // Event handlers, by a token unique to the page; H is the event's handler interface.
    template <class H> __int64 Subscribe(H* handler) {
        __int64 token = next_token_++;
        std::get<Handlers<H>>(handlers_)[token] = handler;
        return token;
    }
    template <class H> void Unsubscribe(__int64 token) {
        std::get<Handlers<H>>(handlers_).erase(token);
    }
    // A script for every new document; done(ok, id) once the browser has it.
    void AddDocumentScript(const std::string& source, std::function<void(bool, int)> done);
    void RemoveDocumentScript(int id);

    void Send(const std::string& method, json params, DevTools::Reply reply = nullptr);
    void SetSettings(const PageSettings& settings);
    // Brings the browser up to the settings given so far.
    void SyncSettings();
    void Navigate(const std::string& url);
    void SetBounds(const RECT& bounds);
    void SetBoundsAndZoom(const RECT& bounds, double zoom);
    void SetVisible(bool visible);
    void SetParent(HWND parent);
    void SetZoom(double zoom);
    void Focus();
    // The page whose view window this is, or nullptr.
    static Page* FromWindow(HWND window);
    // The view window's procedure (view.cpp).
    static LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  private:
    template <class H> using Handlers = std::map<__int64, ComPtr<H>>;
    struct ScriptEntry {
        int id;
        std::string source;
        std::string identifier; // the browser's, once known
    };
    struct PopupDecision {
        bool handled;
        ComPtr<ICoreWebView2> new_window;
        std::string url;
    };
    void SetUp(std::function<void(HRESULT)> done);
    // Takes the display scale of the window the page shows in, and redraws the page at it
    // when it has changed.
    void FollowDpi();
    void MatchPopups();
    void NavigationCompleted(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status);
    // Snapshot first: a handler may add or remove handlers while it runs.
    template <class H> std::vector<ComPtr<H>> HandlersOf() const {
        std::vector<ComPtr<H>> out;
        for (const auto& entry : std::get<Handlers<H>>(handlers_))
            out.push_back(entry.second);
        return out;
    }
    // The events, one handler each.
    void OnRequestPaused(const json& params);
    void OnFrameNavigated(const json& params);
    void OnLoadEvent(const json& params);
    void OnWindowOpen(const json& params);
    void OnBindingCalled(const json& params);
    void OnDialogOpening(const json& params);
    void OnInspectorGone(const json& params);
    // Our window's input and context menu (input.cpp, view.cpp).
    void Input(UINT message, WPARAM wparam, LPARAM lparam);
    void ContextMenu(LPARAM lparam);

    const bool popup_;
    std::shared_ptr<Browser> keep_browser_;
    std::weak_ptr<Browser> weak_browser_;
    HWND parent_ = nullptr;
    HWND window_ = nullptr;
    std::unique_ptr<View> view_;
    ICoreWebView2* owner_ = nullptr;
    std::string target_, session_;
    bool closed_ = false;

    PageSettings settings_;
    PageSettings applied_;
    bool settings_applied_once_ = false;
    std::shared_ptr<std::atomic<bool>> dialogs_enabled_ = std::make_shared<std::atomic<bool>>(true);
    std::vector<ScriptEntry> scripts_;
    int next_script_ = 1;
    __int64 next_token_ = 1;
    std::tuple<Handlers<ICoreWebView2NavigationStartingEventHandler>,
               Handlers<ICoreWebView2NavigationCompletedEventHandler>,
               Handlers<ICoreWebView2NewWindowRequestedEventHandler>,
               Handlers<ICoreWebView2WebMessageReceivedEventHandler>>
        handlers_;

    std::string url_;
    RECT bounds_{};
    bool visible_ = true;
    double zoom_ = 1.0;
    double dpi_scale_ = 1.0;
    UINT64 navigation_id_ = 0;
    // The top document of the navigation under way could not be loaded, and why.
    bool unreachable_ = false;
    COREWEBVIEW2_WEB_ERROR_STATUS navigation_error_ = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    std::deque<PopupDecision> popup_decisions_;
    std::deque<std::string> popup_targets_;
    int mouse_buttons_ = 0;
    wchar_t high_surrogate_ = 0;
};

} // namespace quorvex_engine
