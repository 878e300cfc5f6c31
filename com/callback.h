// Callback<Interface>(lambda): a reference-counted handler object for the WebView2
// handler interfaces (the role WRL's Callback plays; WRL is not part of mingw-w64).
//
//   auto h = quorvex_com::Adopt(Callback<ICoreWebView2ExecuteScriptCompletedHandler>(
//       [](HRESULT error, LPCWSTR json) -> HRESULT { ...; return S_OK; }));
//   if (h) webView->ExecuteScript(L"1 + 1", h.Get());
//
// The result is a raw interface pointer that starts with one reference, owned by the
// caller (nullptr when memory runs out): hand it to a ComPtr with quorvex_com::Adopt. The lambda
// must take exactly the parameters of the interface's Invoke and return HRESULT. QueryInterface
// answers IUnknown and the interface itself, nothing else. The object is deleted when its last
// reference goes; the lambda (and whatever it captured) is destroyed with it.
#pragma once

#include "com_object.h"

#include <new>
#include <utility>

namespace quorvex_callback_detail {

template <class I, class F, class Invoke> class Handler;

template <class I, class F, class... Args>
class Handler<I, F, HRESULT (STDMETHODCALLTYPE I::*)(Args...)> final
    : public quorvex_com::Object<I> {
  public:
    explicit Handler(F&& f) : function_(std::move(f)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

  private:
    ~Handler() override = default;
    F function_;
};

} // namespace quorvex_callback_detail

template <class I, class F> I* Callback(F f) {
    using Object = quorvex_callback_detail::Handler<I, F, decltype(&I::Invoke)>;
    return new (std::nothrow) Object(std::move(f));
}
