// The IUnknown base and the reference holder that the engine's COM objects and the handler
// objects of callback.h share.
#pragma once

#include <windows.h>

#include <utility>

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

// Holds one reference to a COM object, taken on construction from a raw pointer.
template <class T> class Ref {
  public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {
        if (p_)
            p_->AddRef();
    }
    Ref(const Ref& other) : Ref(other.p_) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) {
        std::swap(p_, other.p_);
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

} // namespace quorvex_com
