// The browser of one environment, its pages and their windows (UI-thread objects).
#pragma once

#include "internal.h"

#include <WebView2.h>

namespace quorvex_engine {

// The IUnknown part of the engine's COM objects: starts with one reference, answers
// IUnknown and I only, and deletes itself with its last reference.
template <class I> class ComObject : public I {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(I))) {
            *out = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&refs_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&refs_);
        if (!left)
            delete this;
        return static_cast<ULONG>(left);
    }

  protected:
    virtual ~ComObject() = default;

  private:
    LONG refs_ = 1;
};

class Page;

// Holds a COM reference.
template <class T> class Ref {
  public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {
        if (p_)
            p_->AddRef();
    }
    Ref(const Ref& other) : Ref(other.p_) {}
    Ref& operator=(const Ref& other) {
        Ref copy(other);
        std::swap(p_, copy.p_);
        return *this;
    }
    ~Ref() {
        if (p_)
            p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T* p_ = nullptr;
};

// The latest page frame, written by the DevTools reader thread, painted by the UI thread.
struct FrameSink {
    std::mutex mutex;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // top-down BGRA
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> dialogs_enabled{true};
    std::atomic<int> frames{0};
};

// Browser-wide settings of one page, as the settings object sets them.
struct PageSettings {
    BOOL script = TRUE, web_message = TRUE, dialogs = TRUE, status_bar = TRUE, dev_tools = TRUE,
         context_menus = TRUE, host_objects = TRUE, zoom_control = TRUE, error_page = TRUE;
};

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

    // The browser attaches every new page itself and holds it paused until resumed; done gets
    // the target's session once it is attached.
    void ClaimSession(const std::string& target, std::function<void(const std::string&)> done);
    void AddSession(const std::string& session, const std::shared_ptr<Page>& page);
    void RemoveSession(const std::string& session);
    void OpenPopup(const std::string& target, const std::string& url);
    // The browser's own DevTools front end for a page, in a popup window.
    void OpenDevTools(const std::string& target);
    void ClosePopup(Page* popup);
    // Closes a new window the host refused, before it loads anything.
    void DiscardPopup(const std::string& target);

  private:
    struct Router; // shared with the reader thread
    void Dispatch(const std::string& method, const json& params, const std::string& session);
    void OnDropped();
    std::shared_ptr<UiQueue> ui_;
    std::shared_ptr<DevTools> devtools_;
    std::shared_ptr<Router> router_;
    LaunchResult launch_;
    std::string version_;
    bool ended_ = false;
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
    // Creates the target (or attaches to an existing one) and sets it up; done runs once.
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

    void Send(const std::string& method, json params, DevTools::Reply reply = nullptr);
    void SyncSettings();
    void Navigate(const std::string& url);
    void SetBounds(const RECT& bounds);
    void SetVisible(bool visible);
    void SetParent(HWND parent);
    void SetZoom(double zoom);
    void ApplyMetrics();
    void OpenDevTools();

    // The COM web view that reports this page's events (not owned).
    ICoreWebView2* owner = nullptr;
    PageSettings settings;
    std::vector<ScriptEntry> scripts;
    int next_script = 1;
    __int64 next_token = 1;
    std::map<__int64, Ref<ICoreWebView2NavigationStartingEventHandler>> navigation_handlers;
    std::map<__int64, Ref<ICoreWebView2NavigationCompletedEventHandler>> completed_handlers;
    std::map<__int64, Ref<ICoreWebView2NewWindowRequestedEventHandler>> new_window_handlers;
    std::map<__int64, Ref<ICoreWebView2WebMessageReceivedEventHandler>> message_handlers;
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
        Ref<ICoreWebView2> new_window;
        std::string url;
    };
    void MatchPopups();
    void Input(UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void Paint();
    void ContextMenu(LPARAM lparam);

    bool popup_;
    bool closed_ = false;
    PageSettings applied_;
    bool settings_applied_once_ = false;
    UINT64 navigation_id_ = 0;
    // The top document of the navigation under way could not be loaded, and why.
    bool unreachable_ = false;
    COREWEBVIEW2_WEB_ERROR_STATUS navigation_error_ = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    void NavigationCompleted(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status);
    std::deque<PopupDecision> popup_decisions_;
    std::deque<std::string> popup_targets_;
    int mouse_buttons_ = 0;
    wchar_t high_surrogate_ = 0;
};

} // namespace quorvex_engine
