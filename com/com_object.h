// The IUnknown base of the engine's COM objects and of the handler objects of callback.h,
// and the one way to hold them: WRL's ComPtr.
#pragma once

#include <windows.h>

#include <wrl/client.h>

namespace quorvex_com {

// Starts with one reference, owned by its maker; answers IUnknown and I only; deletes
// itself with its last reference.
template <class I> class Object : public I {
  public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(I))) {
            *out = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&references_);
        if (!left)
            delete this;
        return static_cast<ULONG>(left);
    }

  protected:
    virtual ~Object() = default;

  private:
    LONG references_ = 1;
};

// Takes over the reference a new object starts with (what `new` of an Object and
// Callback return), without adding one: Adopt(new X(...)). Not ComPtr::Attach: mingw-w64's
// adds a reference (WRL's own does not), and the object would never be deleted.
template <class T> Microsoft::WRL::ComPtr<T> Adopt(T* object) {
    Microsoft::WRL::ComPtr<T> held;
    *held.GetAddressOf() = object;
    return held;
}

} // namespace quorvex_com
