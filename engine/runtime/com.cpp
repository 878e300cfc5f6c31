// The WebView2 COM objects over the engine's browser and pages.
#include "overrides.h"
#include "page.h"
#include "engine_environment.h"

// The IIDs as published.
#define QUORVEX_DEFINE_IID(I) EXTERN_C const IID IID_##I = __uuidof(I);
QUORVEX_DEFINE_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
QUORVEX_DEFINE_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
QUORVEX_DEFINE_IID(ICoreWebView2NavigationStartingEventHandler)
QUORVEX_DEFINE_IID(ICoreWebView2_2)
QUORVEX_DEFINE_IID(ICoreWebView2_3)
QUORVEX_DEFINE_IID(ICoreWebView2TrySuspendCompletedHandler)
QUORVEX_DEFINE_IID(ICoreWebView2NewWindowRequestedEventHandler)
QUORVEX_DEFINE_IID(ICoreWebView2WebMessageReceivedEventHandler)
QUORVEX_DEFINE_IID(ICoreWebView2ExecuteScriptCompletedHandler)
QUORVEX_DEFINE_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
QUORVEX_DEFINE_IID(ICoreWebView2NavigationStartingEventArgs)
QUORVEX_DEFINE_IID(ICoreWebView2NavigationCompletedEventHandler)
QUORVEX_DEFINE_IID(ICoreWebView2NavigationCompletedEventArgs)
QUORVEX_DEFINE_IID(ICoreWebView2NewWindowRequestedEventArgs)
QUORVEX_DEFINE_IID(ICoreWebView2WebMessageReceivedEventArgs)
QUORVEX_DEFINE_IID(ICoreWebView2Settings)
QUORVEX_DEFINE_IID(ICoreWebView2Settings2)
QUORVEX_DEFINE_IID(ICoreWebView2Settings3)
QUORVEX_DEFINE_IID(ICoreWebView2Settings4)
QUORVEX_DEFINE_IID(ICoreWebView2Settings5)
QUORVEX_DEFINE_IID(ICoreWebView2Settings6)
QUORVEX_DEFINE_IID(ICoreWebView2)
QUORVEX_DEFINE_IID(ICoreWebView2Controller)
QUORVEX_DEFINE_IID(ICoreWebView2Environment)
QUORVEX_DEFINE_IID(ICoreWebView2EnvironmentOptions)
QUORVEX_DEFINE_IID(ICoreWebView2ProcessFailedEventHandler)
QUORVEX_DEFINE_IID(ICoreWebView2ProcessFailedEventArgs)
QUORVEX_DEFINE_IID(ICoreWebView2NewBrowserVersionAvailableEventHandler)

namespace quorvex_engine {

namespace {

constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// A method of the published interface that the engine does not offer.
#define NOT_SUPPORTED(name, ...)                                                                   \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override {                                         \
        return E_NOTIMPL;                                                                          \
    }

HRESULT PutBool(BOOL* out, BOOL value) {
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// ExecuteScript's answer: the value as JSON text, as JSON.stringify would give it.
std::wstring ResultJson(const json& result) {
    const json& remote = result.value("result", json::object());
    std::string type = remote.value("type", std::string());
    if (remote.contains("value")) {
        const json& value = remote["value"];
        return ToWide(value.is_null() && type != "object" ? std::string("null") : value.dump());
    }
    if (remote.contains("unserializableValue") &&
        remote.value("unserializableValue", std::string()) == "-0")
        return L"0";
    return L"null";
}

// Each later settings interface derives from the one before: one object answers them all.
class SettingsImpl final : public ComObject<ICoreWebView2Settings6> {
  public:
    explicit SettingsImpl(std::shared_ptr<Page> page) : page_(std::move(page)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        static const IID* const answered[] = {
            &__uuidof(ICoreWebView2Settings),  &__uuidof(ICoreWebView2Settings2),
            &__uuidof(ICoreWebView2Settings3), &__uuidof(ICoreWebView2Settings4),
            &__uuidof(ICoreWebView2Settings5), &__uuidof(ICoreWebView2Settings6)};
        if (out)
            for (const IID* iid : answered)
                if (IsEqualIID(riid, *iid)) {
                    *out = static_cast<ICoreWebView2Settings6*>(this);
                    AddRef();
                    return S_OK;
                }
        return ComObject<ICoreWebView2Settings6>::QueryInterface(riid, out);
    }
#define SETTING(Name, field)                                                                       \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                                   \
        return PutBool(value, page_->settings().field);                                            \
    }                                                                                              \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                                    \
        PageSettings settings = page_->settings();                                                 \
        settings.field = value ? TRUE : FALSE;                                                     \
        page_->SetSettings(settings);                                                              \
        return S_OK;                                                                               \
    }
    SETTING(IsScriptEnabled, script)
    SETTING(IsWebMessageEnabled, web_message)
    SETTING(AreDefaultScriptDialogsEnabled, dialogs)
    SETTING(IsStatusBarEnabled, status_bar)
    SETTING(AreDevToolsEnabled, dev_tools)
    SETTING(AreDefaultContextMenusEnabled, context_menus)
    SETTING(AreHostObjectsAllowed, host_objects)
    SETTING(IsZoomControlEnabled, zoom_control)
    SETTING(IsBuiltInErrorPageEnabled, error_page)
    SETTING(AreBrowserAcceleratorKeysEnabled, accelerator_keys)
    SETTING(IsPasswordAutosaveEnabled, password_autosave)
    SETTING(IsGeneralAutofillEnabled, general_autofill)
    SETTING(IsPinchZoomEnabled, pinch_zoom)
    SETTING(IsSwipeNavigationEnabled, swipe_navigation)
#undef SETTING
    // The browser's own user agent stays.
    NOT_SUPPORTED(get_UserAgent, LPWSTR*);
    NOT_SUPPORTED(put_UserAgent, LPCWSTR);

  private:
    std::shared_ptr<Page> page_;
};

class WebViewImpl final : public ComObject<ICoreWebView2_3> {
  public:
    explicit WebViewImpl(std::shared_ptr<Page> page) : page_(std::move(page)) {
        page_->SetOwner(this);
    }
    ~WebViewImpl() override { page_->SetOwner(nullptr); }
    const std::shared_ptr<Page>& page() const { return page_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out && (IsEqualIID(riid, IID_ICoreWebView2) || IsEqualIID(riid, IID_ICoreWebView2_2))) {
            *out = static_cast<ICoreWebView2_3*>(this);
            AddRef();
            return S_OK;
        }
        return ComObject<ICoreWebView2_3>::QueryInterface(riid, out);
    }

    // A hidden page only; it runs again when resumed, shown or navigated.
    HRESULT STDMETHODCALLTYPE
    TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override {
        ComPtr<ICoreWebView2TrySuspendCompletedHandler> done(handler);
        if (!page_->usable())
            return kClosed;
        if (page_->visible())
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        page_->Suspend([done](bool suspended) {
            if (done)
                done->Invoke(S_OK, suspended ? TRUE : FALSE);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Resume() override {
        if (!page_->usable())
            return kClosed;
        page_->Resume();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* suspended) override {
        return PutBool(suspended, page_->suspended());
    }
    NOT_SUPPORTED(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR,
                  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND);
    NOT_SUPPORTED(ClearVirtualHostNameToFolderMapping, LPCWSTR);
    NOT_SUPPORTED(add_WebResourceResponseReceived,
                  ICoreWebView2WebResourceResponseReceivedEventHandler*, EventRegistrationToken*);
    NOT_SUPPORTED(remove_WebResourceResponseReceived, EventRegistrationToken);
    NOT_SUPPORTED(NavigateWithWebResourceRequest, ICoreWebView2WebResourceRequest*);
    NOT_SUPPORTED(add_DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_DOMContentLoaded, EventRegistrationToken);
    NOT_SUPPORTED(get_CookieManager, ICoreWebView2CookieManager**);
    NOT_SUPPORTED(get_Environment, ICoreWebView2Environment**);

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        if (!settings)
            return E_POINTER;
        *settings = new (std::nothrow) SettingsImpl(page_);
        return *settings ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        if (!uri)
            return E_POINTER;
        *uri = CoTaskCopy(ToWide(page_->url()));
        return *uri ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (!uri)
            return E_INVALIDARG;
        if (!page_->usable())
            return kClosed;
        page_->Navigate(ToUtf8(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
        if (!html)
            return E_INVALIDARG;
        if (!page_->usable())
            return kClosed;
        static const char hex[] = "0123456789ABCDEF";
        std::string url = "data:text/html;charset=utf-8,";
        for (unsigned char c : ToUtf8(html)) {
            if (isalnum(c) || strchr("-_.~ /<>=\"':;!()", c)) {
                url += static_cast<char>(c);
            } else {
                url += '%';
                url += hex[c >> 4];
                url += hex[c & 15];
            }
        }
        page_->Navigate(url);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) override {
        return Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        page_->RemoveHandler<ICoreWebView2NavigationStartingEventHandler>(token.value);
        return S_OK;
    }
    NOT_SUPPORTED(add_ContentLoading, ICoreWebView2ContentLoadingEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_ContentLoading, EventRegistrationToken);
    NOT_SUPPORTED(add_SourceChanged, ICoreWebView2SourceChangedEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_SourceChanged, EventRegistrationToken);
    NOT_SUPPORTED(add_HistoryChanged, ICoreWebView2HistoryChangedEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_HistoryChanged, EventRegistrationToken);
    HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                            EventRegistrationToken* token) override {
        return Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        page_->RemoveHandler<ICoreWebView2NavigationCompletedEventHandler>(token.value);
        return S_OK;
    }
    NOT_SUPPORTED(add_FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_FrameNavigationStarting, EventRegistrationToken);
    NOT_SUPPORTED(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_FrameNavigationCompleted, EventRegistrationToken);
    NOT_SUPPORTED(add_ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_ScriptDialogOpening, EventRegistrationToken);
    NOT_SUPPORTED(add_PermissionRequested, ICoreWebView2PermissionRequestedEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_PermissionRequested, EventRegistrationToken);
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
        page_->RemoveHandler<ICoreWebView2ProcessFailedEventHandler>(token.value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        if (!script)
            return E_INVALIDARG;
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
        // A closed web view, or one whose browser has gone, fails at once and calls no handler.
        if (!page_->usable())
            return kClosed;
        page_->AddScript(ToUtf8(script), [done](bool ok, int id) {
            if (done)
                done->Invoke(ok ? S_OK : kDisconnected, ok ? std::to_wstring(id).c_str() : nullptr);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
        if (!id)
            return E_INVALIDARG;
        page_->RemoveScript(_wtoi(id));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (!script)
            return E_INVALIDARG;
        ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
        if (!page_->usable())
            return kClosed;
        json params = {{"expression", ToUtf8(script)},
                       {"returnByValue", true},
                       {"userGesture", true},
                       {"awaitPromise", false},
                       {"allowUnsafeEvalBlockedByCSP", true}};
        page_->Send("Runtime.evaluate", params, [done](bool ok, const json& result) {
            if (!done)
                return;
            if (!ok) {
                done->Invoke(kDisconnected, L"null");
                return;
            }
            if (result.contains("exceptionDetails")) {
                done->Invoke(kScriptFailed, L"null");
                return;
            }
            done->Invoke(S_OK, ResultJson(result).c_str());
        });
        return S_OK;
    }
    NOT_SUPPORTED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                  ICoreWebView2CapturePreviewCompletedHandler*);
    HRESULT STDMETHODCALLTYPE Reload() override {
        if (!page_->usable())
            return kClosed;
        page_->Resume();
        page_->SyncSettings();
        page_->Send("Page.reload", json::object());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
        if (!message)
            return E_INVALIDARG;
        json parsed = json::parse(ToUtf8(message), nullptr, false);
        if (parsed.is_discarded())
            return E_INVALIDARG;
        return Deliver(parsed.dump());
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
        if (!message)
            return E_INVALIDARG;
        return Deliver(json(ToUtf8(message)).dump());
    }
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        page_->RemoveHandler<ICoreWebView2WebMessageReceivedEventHandler>(token.value);
        return S_OK;
    }
    NOT_SUPPORTED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
                  ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*);
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
        if (!value)
            return E_POINTER;
        auto browser = page_->browser();
        *value = browser ? browser->browser_pid() : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override { return PutBool(value, FALSE); }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override {
        return PutBool(value, FALSE);
    }
    HRESULT STDMETHODCALLTYPE GoBack() override { return Go(-1); }
    HRESULT STDMETHODCALLTYPE GoForward() override { return Go(1); }
    NOT_SUPPORTED(GetDevToolsProtocolEventReceiver, LPCWSTR,
                  ICoreWebView2DevToolsProtocolEventReceiver**);
    HRESULT STDMETHODCALLTYPE Stop() override {
        if (!page_->usable())
            return kClosed;
        page_->Send("Page.stopLoading", json::object());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return Add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        page_->RemoveHandler<ICoreWebView2NewWindowRequestedEventHandler>(token.value);
        return S_OK;
    }
    NOT_SUPPORTED(add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_DocumentTitleChanged, EventRegistrationToken);
    NOT_SUPPORTED(get_DocumentTitle, LPWSTR*);
    NOT_SUPPORTED(AddHostObjectToScript, LPCWSTR, VARIANT*);
    NOT_SUPPORTED(RemoveHostObjectFromScript, LPCWSTR);
    // The browser listens on no port that its DevTools front end could reach.
    NOT_SUPPORTED(OpenDevToolsWindow);
    NOT_SUPPORTED(add_ContainsFullScreenElementChanged,
                  ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_ContainsFullScreenElementChanged, EventRegistrationToken);
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
        return PutBool(value, FALSE);
    }
    NOT_SUPPORTED(add_WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_WebResourceRequested, EventRegistrationToken);
    NOT_SUPPORTED(AddWebResourceRequestedFilter, LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT);
    NOT_SUPPORTED(RemoveWebResourceRequestedFilter, LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT);
    NOT_SUPPORTED(add_WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_WindowCloseRequested, EventRegistrationToken);

  private:
    template <class H> HRESULT Add(H* handler, EventRegistrationToken* token) {
        if (!handler)
            return E_INVALIDARG;
        __int64 value = page_->AddHandler(handler);
        if (token)
            token->value = value;
        return S_OK;
    }
    HRESULT Go(int delta) {
        if (!page_->usable())
            return kClosed;
        page_->GoInHistory(delta);
        return S_OK;
    }
    HRESULT Deliver(const std::string& message_json) {
        if (!page_->usable())
            return kClosed;
        if (!page_->settings().web_message)
            return S_OK;
        std::string expression = "window.chrome && window.chrome.webview && "
                                 "window.chrome.webview.__quorvexEngineDeliver(" +
                                 json(message_json).dump() + ")";
        page_->Send("Runtime.evaluate", {{"expression", expression}});
        return S_OK;
    }
    std::shared_ptr<Page> page_;
};

class ControllerImpl final : public ComObject<ICoreWebView2Controller> {
  public:
    ControllerImpl(std::shared_ptr<Page> page, ComPtr<WebViewImpl> webview)
        : page_(std::move(page)), webview_(std::move(webview)) {}
    ~ControllerImpl() override { page_->Close(); }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
        return PutBool(value, page_->visible());
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        if (BrowserGone())
            return kClosed;
        page_->SetVisible(value != FALSE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        if (!bounds)
            return E_POINTER;
        *bounds = page_->bounds();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        if (BrowserGone())
            return kClosed;
        page_->SetBounds(bounds);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
        if (!zoom)
            return E_POINTER;
        *zoom = page_->zoom();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
        if (!(zoom > 0))
            return E_INVALIDARG;
        page_->SetZoom(zoom);
        return S_OK;
    }
    NOT_SUPPORTED(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_ZoomFactorChanged, EventRegistrationToken);
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
        if (!(zoom > 0))
            return E_INVALIDARG;
        page_->SetBoundsAndZoom(bounds, zoom);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
        if (BrowserGone())
            return kClosed;
        page_->Focus();
        return S_OK;
    }
    NOT_SUPPORTED(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_MoveFocusRequested, EventRegistrationToken);
    NOT_SUPPORTED(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*);
    NOT_SUPPORTED(remove_GotFocus, EventRegistrationToken);
    NOT_SUPPORTED(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*);
    NOT_SUPPORTED(remove_LostFocus, EventRegistrationToken);
    NOT_SUPPORTED(add_AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler*,
                  EventRegistrationToken*);
    NOT_SUPPORTED(remove_AcceleratorKeyPressed, EventRegistrationToken);
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        if (!parent)
            return E_POINTER;
        *parent = page_->parent();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
        page_->SetParent(parent);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        page_->ParentMoved();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        page_->Close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
        if (!webview)
            return E_POINTER;
        *webview = webview_.Get();
        webview_->AddRef();
        return S_OK;
    }

  private:
    // Once the browser has exited the controller only closes.
    bool BrowserGone() const {
        auto browser = page_->browser();
        return browser && !browser->alive();
    }
    std::shared_ptr<Page> page_;
    ComPtr<WebViewImpl> webview_;
};

class EnvironmentImpl final : public ComObject<ICoreWebView2Environment> {
  public:
    explicit EnvironmentImpl(std::shared_ptr<Browser> browser) : browser_(std::move(browser)) {
        browser_->SetNewVersionHandler([this] { RaiseNewVersion(); });
    }
    ~EnvironmentImpl() override { browser_->SetNewVersionHandler(nullptr); }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (!handler)
            return E_POINTER;
        if (!IsWindow(parent))
            return E_INVALIDARG;
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
        if (!browser_->alive()) {
            browser_->ui()->Post([done] { done->Invoke(kDisconnected, nullptr); });
            return S_OK;
        }
        auto page = std::make_shared<Page>(browser_, parent, false);
        page->Create({}, [page, done](HRESULT error) {
            if (FAILED(error)) {
                page->Close();
                done->Invoke(error, nullptr);
                return;
            }
            auto controller = Adopt(new ControllerImpl(page, Adopt(new WebViewImpl(page))));
            done->Invoke(S_OK, controller.Get());
        });
        return S_OK;
    }
    NOT_SUPPORTED(CreateWebResourceResponse, IStream*, int, LPCWSTR, LPCWSTR,
                  ICoreWebView2WebResourceResponse**);
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        if (!version)
            return E_POINTER;
        *version = CoTaskCopy(ToWide(browser_->version()));
        return *version ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE
    add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                   EventRegistrationToken* token) override {
        if (!handler || !token)
            return E_POINTER;
        token->value = next_token_++;
        version_handlers_[token->value] = handler;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
        version_handlers_.erase(token.value);
        return S_OK;
    }

  private:
    void RaiseNewVersion() {
        ComPtr<ICoreWebView2Environment> self(this);
        // Snapshot first: a handler may add or remove handlers, or let the environment go.
        std::vector<ComPtr<ICoreWebView2NewBrowserVersionAvailableEventHandler>> handlers;
        for (const auto& entry : version_handlers_)
            handlers.push_back(entry.second);
        for (auto& handler : handlers)
            handler->Invoke(this, nullptr);
    }
    std::shared_ptr<Browser> browser_;
    std::map<__int64, ComPtr<ICoreWebView2NewBrowserVersionAvailableEventHandler>>
        version_handlers_;
    __int64 next_token_ = 1;
};

} // namespace

// The program's arguments, then the override's: the runtime applies the override itself,
// and Chromium takes the last of a repeated switch, so the override wins.
std::wstring EngineBrowserArguments(ICoreWebView2EnvironmentOptions* options) {
    std::wstring arguments;
    LPWSTR own = nullptr;
    if (options && SUCCEEDED(options->get_AdditionalBrowserArguments(&own)) && own)
        arguments = own;
    CoTaskMemFree(own);
    std::wstring added =
        LoaderOverride(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"AdditionalBrowserArguments");
    if (!added.empty())
        arguments = arguments.empty() ? added : arguments + L" " + added;
    return arguments;
}

// The environment of this engine's own browser; the chooser in system_webview.cpp and the
// runtime's entry (runtime_entry.cpp) call it.
HRESULT CreateEngineEnvironment(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
    if (!environmentCreatedHandler)
        return E_POINTER;
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(
        environmentCreatedHandler);
    auto browser = std::make_shared<Browser>();
    browser->Start(browserExecutableFolder ? browserExecutableFolder : L"",
                   userDataFolder ? userDataFolder : L"", EngineBrowserArguments(options),
                   [browser, done](HRESULT error) {
                       if (FAILED(error)) {
                           browser->Shutdown();
                           done->Invoke(error, nullptr);
                           return;
                       }
                       auto environment = Adopt(new EnvironmentImpl(browser));
                       done->Invoke(S_OK, environment.Get());
                   });
    return S_OK;
}

} // namespace quorvex_engine
