// A DLL without the WebView2 entries, standing for a loader or runtime DLL that lacks them.
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE SomethingElse() {
    return E_NOTIMPL;
}
