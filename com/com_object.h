// The IUnknown base that the engine's COM objects and the handler objects of callback.h
// share, and the way a ComPtr takes over a new object's first reference.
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

// Holds the one reference a new object starts with (of `new` or Callback), without adding
// one. Not ComPtr::Attach: mingw-w64's adds a reference of its own, where WRL's takes the
// pointer over, so the object would never go.
template <class T> Microsoft::WRL::ComPtr<T> Adopt(T* fresh) {
    Microsoft::WRL::ComPtr<T> held;
    *held.GetAddressOf() = fresh;
    return held;
}

} // namespace quorvex_com
