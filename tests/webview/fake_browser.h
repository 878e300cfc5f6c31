// A browser that exists only in the test: a web view, its controller and its environment that
// log what the front end asks of them and fail or stay silent on the test's word.
#pragma once
#include <windows.h>

#include <com_object.h>
#include <wrl/client.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <WebView2.h>

#include "tests/fakes/recording_controller.h"

namespace fake {

using Microsoft::WRL::ComPtr;

// Work the fake browser does "later", as a real one answers from the message loop.
inline std::deque<std::function<void()>> Later;
inline void RunLater() {
    while (!Later.empty()) {
        auto work = std::move(Later.front());
        Later.pop_front();
        work();
    }
}

// How ExecuteScript behaves: answers with `answer`, refuses at once, or keeps the handler.
enum class Script { Answer, Refuse, Silent };

class FailedArgs final : public quorvex_com::Object<ICoreWebView2ProcessFailedEventArgs> {
  public:
    explicit FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = kind_;
        return S_OK;
    }

  private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class CompletedArgs final : public quorvex_com::Object<ICoreWebView2NavigationCompletedEventArgs> {
  public:
    explicit CompletedArgs(COREWEBVIEW2_WEB_ERROR_STATUS status) : status_(status) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        *success = status_ == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = 1;
        return S_OK;
    }

  private:
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
};

// A web view that is closed for good once its browser has exited, as WebView2's; it can be
// suspended (ICoreWebView2_3), and writes down TrySuspend and Resume among its calls.
class WebView final : public quorvex_com::Object<ICoreWebView2_3> {
  public:
    std::vector<std::wstring> calls;
    Script script = Script::Answer;
    std::wstring answer = L"false";
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> heldScript;
    ComPtr<ICoreWebView2ProcessFailedEventHandler> failed;
    ComPtr<ICoreWebView2NavigationCompletedEventHandler> completed;
    bool closed = false;

    // Raises ProcessFailed; a browser exit closes the view first.
    void Fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        ComPtr<WebView> self(this);
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
            closed = true;
        ComPtr<ICoreWebView2ProcessFailedEventHandler> handler = failed;
        auto args = quorvex_com::Adopt(new FailedArgs(kind));
        if (handler)
            handler->Invoke(this, args.Get());
    }
    void Complete(COREWEBVIEW2_WEB_ERROR_STATUS status) {
        auto args = quorvex_com::Adopt(new CompletedArgs(status));
        if (completed && !closed)
            completed->Invoke(this, args.Get());
    }
    int Count(const std::wstring& call) const {
        int n = 0;
        for (const auto& c : calls)
            n += c == call;
        return n;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out && (IsEqualIID(riid, IID_ICoreWebView2) || IsEqualIID(riid, IID_ICoreWebView2_2))) {
            *out = static_cast<ICoreWebView2_3*>(this);
            AddRef();
            return S_OK;
        }
        return Object::QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE
    TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override {
        calls.push_back(L"TrySuspend");
        ComPtr<ICoreWebView2TrySuspendCompletedHandler> held(handler);
        if (held)
            Later.push_back([held] { held->Invoke(S_OK, TRUE); });
        return Refused(S_OK);
    }
    HRESULT STDMETHODCALLTYPE Resume() override {
        calls.push_back(L"Resume");
        return Refused(S_OK);
    }
    HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(
        LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(
        ICoreWebView2WebResourceResponseReceivedEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler*,
                                                   EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment**) override {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = nullptr;
        return Refused(E_NOTIMPL);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        *uri = nullptr;
        if (closed)
            return Refused(S_OK);
        const size_t size = (source_.size() + 1) * sizeof(wchar_t);
        *uri = static_cast<LPWSTR>(CoTaskMemAlloc(size));
        memcpy(*uri, source_.c_str(), size);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (closed)
            return Refused(S_OK);
        source_ = uri;
        calls.push_back(L"Navigate " + source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        if (closed)
            return Refused(S_OK);
        calls.push_back(L"Reload");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        calls.push_back(L"ExecuteScript");
        if (closed || script == Script::Refuse)
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        if (script == Script::Silent) {
            heldScript = handler;
            return S_OK;
        }
        ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> held(handler);
        std::wstring value = answer;
        Later.push_back([held, value] { held->Invoke(S_OK, value.c_str()); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        failed = handler;
        return Registered(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                            EventRegistrationToken* token) override {
        completed = handler;
        return Registered(token);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler*,
                                                     EventRegistrationToken* token) override {
        return Registered(token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler*,
                                                     EventRegistrationToken* token) override {
        return Registered(token);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler*,
                                                     EventRegistrationToken* token) override {
        return Registered(token);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
        return Refused(S_OK);
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*,
                                                 EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                                                EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*,
                                                 EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                      EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                                                      EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                   ICoreWebView2CapturePreviewCompletedHandler*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
        LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
        LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
        ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                                         EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    remove_ContainsFullScreenElementChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    RemoveWebResourceRequestedFilter(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
        ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override {
        return E_NOTIMPL;
    }

  private:
    HRESULT Refused(HRESULT otherwise) const {
        return closed ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : otherwise;
    }
    HRESULT Registered(EventRegistrationToken* token) {
        if (token)
            token->value = 1;
        return Refused(S_OK);
    }
    std::wstring source_;
};

// The controller of a view, writing down what the host asks of it.
class Controller final : public RecordingController {
  public:
    explicit Controller(WebView* view) : view(view) { webView = view; }
    ComPtr<WebView> view;
};

// Every controller it made, oldest first.
inline std::vector<ComPtr<Controller>> Controllers;

// A browser that ends while it makes the controller fails the request, as WebView2's.
inline constexpr HRESULT BrowserEnded = HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED);
// How many of the next controller and environment requests fail so.
inline int EndingControllers = 0;
inline int EndingEnvironments = 0;

class Environment final : public quorvex_com::Object<ICoreWebView2Environment> {
  public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held(handler);
        if (EndingControllers > 0) {
            --EndingControllers;
            Later.push_back([held] { held->Invoke(BrowserEnded, nullptr); });
            return S_OK;
        }
        Later.push_back([held] {
            auto view = quorvex_com::Adopt(new WebView());
            auto controller = quorvex_com::Adopt(new Controller(view.Get()));
            Controllers.push_back(controller);
            held->Invoke(S_OK, controller.Get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
        IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                   EventRegistrationToken* token) override {
        newVersion = handler;
        token->value = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
        newVersion.Reset();
        return S_OK;
    }
    // Raises NewBrowserVersionAvailable, as after an update of the runtime.
    void AnnounceNewVersion() {
        ComPtr<ICoreWebView2NewBrowserVersionAvailableEventHandler> handler = newVersion;
        if (handler)
            handler->Invoke(this, nullptr);
    }
    ComPtr<ICoreWebView2NewBrowserVersionAvailableEventHandler> newVersion;
};
// Every environment it made, oldest first.
inline std::vector<ComPtr<Environment>> MadeEnvironments;

// What the front end asked the environment with, one entry per request.
struct EnvironmentRequest {
    bool browserFolder;
    std::wstring userDataFolder;
    bool options;
};
inline std::vector<EnvironmentRequest> EnvironmentRequests;
// How the next requests end (after EndingEnvironments): an environment, or no runtime,
// through the handler or at once.
enum class Environments { Work, FailLater, FailAtOnce };
inline Environments NextEnvironments = Environments::Work;

inline HRESULT STDAPICALLTYPE CreateEnvironment(
    PCWSTR browserFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    EnvironmentRequests.push_back(
        {browserFolder != nullptr, userDataFolder ? userDataFolder : L"", options != nullptr});
    if (NextEnvironments == Environments::FailAtOnce)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held(handler);
    const bool ends = EndingEnvironments > 0;
    if (ends)
        --EndingEnvironments;
    const bool works = NextEnvironments == Environments::Work;
    Later.push_back([held, ends, works] {
        if (ends || !works) {
            held->Invoke(ends ? BrowserEnded : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
            return;
        }
        auto environment = quorvex_com::Adopt(new Environment());
        MadeEnvironments.push_back(environment);
        held->Invoke(S_OK, environment.Get());
    });
    return S_OK;
}

} // namespace fake
