// Callback<Interface>(lambda): a reference-counted handler object for the WebView2
// handler interfaces (the role WRL's Callback plays; WRL is not part of mingw-w64).
//
//   auto* h = Callback<ICoreWebView2ExecuteScriptCompletedHandler>(
//       [](HRESULT error, LPCWSTR json) -> HRESULT { ...; return S_OK; });
//   if (h) { webView->ExecuteScript(L"1 + 1", h); h->Release(); }
//
// The result is a raw interface pointer that starts with one reference, owned by the
// caller (nullptr when memory runs out). The lambda must take exactly the parameters of
// the interface's Invoke and return HRESULT. QueryInterface answers IUnknown and the
// interface itself, nothing else. The object is deleted when its last reference goes;
// the lambda (and whatever it captured) is destroyed with it.
#pragma once

#include <windows.h>
#include <new>
#include <utility>

namespace quorvex_callback_detail {

template <class I, class F, class Invoke> class Handler;

template <class I, class F, class... Args>
class Handler<I, F, HRESULT (STDMETHODCALLTYPE I::*)(Args...)> final : public I {
  public:
    explicit Handler(F&& f) : function_(std::move(f)) {}
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(I))) {
            *object = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

  private:
    ~Handler() = default;
    LONG references_ = 1;
    F function_;
};

} // namespace quorvex_callback_detail

template <class I, class F> I* Callback(F f) {
    using Object = quorvex_callback_detail::Handler<I, F, decltype(&I::Invoke)>;
    return new (std::nothrow) Object(std::move(f));
}
