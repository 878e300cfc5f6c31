// The event-argument objects the engine hands to a page's event handlers.
#pragma once

#include "internal.h"

#include <WebView2.h>

namespace quorvex_engine {

// The browser's net error names (net::ERR_...), as the web error statuses of WebView2.
COREWEBVIEW2_WEB_ERROR_STATUS WebErrorStatus(const std::string& error);

class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
  public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
        : success_(success), status_(status), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
        if (!value)
            return E_POINTER;
        *value = success_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
        if (!value)
            return E_POINTER;
        *value = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (!id)
            return E_POINTER;
        *id = id_;
        return S_OK;
    }

  private:
    ~NavigationCompletedArgs() = default;
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    UINT64 id_;
};

class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
  public:
    NavigationStartingArgs(std::wstring uri, UINT64 id) : uri_(std::move(uri)), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (!uri)
            return E_POINTER;
        *uri = CoTaskCopy(uri_);
        return *uri ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        if (!value)
            return E_POINTER;
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
        if (!value)
            return E_POINTER;
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
        if (headers)
            *headers = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        if (!cancel)
            return E_POINTER;
        *cancel = cancel_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (!id)
            return E_POINTER;
        *id = id_;
        return S_OK;
    }
    BOOL cancel_ = FALSE;

  private:
    ~NavigationStartingArgs() = default;
    std::wstring uri_;
    UINT64 id_;
};

class NewWindowRequestedArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    NewWindowRequestedArgs(std::wstring uri, BOOL user) : uri_(std::move(uri)), user_(user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (!uri)
            return E_POINTER;
        *uri = CoTaskCopy(uri_);
        return *uri ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        new_window_ = window;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
        if (!window)
            return E_POINTER;
        return new_window_.CopyTo(window);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        if (!handled)
            return E_POINTER;
        *handled = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        if (!value)
            return E_POINTER;
        *value = user_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        if (deferral)
            *deferral = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override {
        if (features)
            *features = nullptr;
        return E_NOTIMPL;
    }
    BOOL handled_ = FALSE;
    ComPtr<ICoreWebView2> new_window_;

  private:
    ~NewWindowRequestedArgs() = default;
    std::wstring uri_;
    BOOL user_;
};

class WebMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    WebMessageArgs(std::wstring source, std::string json_text)
        : source_(std::move(source)), json_(std::move(json_text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        if (!source)
            return E_POINTER;
        *source = CoTaskCopy(source_);
        return *source ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* text) override {
        if (!text)
            return E_POINTER;
        *text = CoTaskCopy(ToWide(json_));
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        if (!text)
            return E_POINTER;
        *text = nullptr;
        json parsed = json::parse(json_, nullptr, false);
        if (!parsed.is_string())
            return E_INVALIDARG;
        *text = CoTaskCopy(ToWide(parsed.get<std::string>()));
        return *text ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ~WebMessageArgs() = default;
    std::wstring source_;
    std::string json_;
};

class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
  public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        if (!kind)
            return E_POINTER;
        *kind = kind_;
        return S_OK;
    }

  private:
    ~ProcessFailedArgs() = default;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

} // namespace quorvex_engine
