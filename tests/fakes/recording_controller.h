// A controller that writes down what the host asks of it, for the calls no browser shows
// (the window's moves, closing): the window procedure's side of the view, in order. The
// test browser's controller is one too, with its view.
#pragma once
#include <windows.h>
#include <WebView2.h>

#include <com_object.h>
#include <wrl/client.h>

#include <string>
#include <vector>

class RecordingController : public quorvex_com::Object<ICoreWebView2Controller> {
  public:
    std::vector<std::string> calls;
    BOOL visible = TRUE;
    RECT bounds = {};
    bool closed = false;
    // What get_CoreWebView2 answers; none for a controller alone.
    Microsoft::WRL::ComPtr<ICoreWebView2> webView;

    // The calls since the last look, forgotten then.
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
        *value = visible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        visible = value;
        calls.push_back(value ? "IsVisible TRUE" : "IsVisible FALSE");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
        *out = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
        bounds = value;
        calls.push_back("Bounds");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return Unexpected("ZoomFactor"); }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                    EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override {
        return Unexpected("SetBoundsAndZoomFactor");
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        calls.push_back(reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
                            ? "MoveFocus programmatic"
                            : "MoveFocus " + std::to_string(static_cast<int>(reason)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                           EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                                            EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        *parent = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return Unexpected("ParentWindow"); }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        calls.push_back("PositionChanged");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        closed = true;
        calls.push_back("Close");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        *out = webView.Get();
        if (!webView)
            return E_NOTIMPL;
        webView->AddRef();
        return S_OK;
    }

  private:
    // A call the host has no business making shows in the log as it is.
    HRESULT Unexpected(const char* name) {
        calls.push_back(std::string("unexpected ") + name);
        return S_OK;
    }
};
