#pragma once

// An owning COM reference: releases its object when emptied or destroyed.
template <typename T> class ComRef {
  public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { Reset(); }

    // Takes its own reference to `object`.
    void Assign(T* object) {
        if (object)
            object->AddRef();
        Reset();
        pointer = object;
    }
    void Reset() {
        T* old = pointer;
        pointer = nullptr;
        if (old)
            old->Release();
    }
    // For out parameters: empties the reference and receives the callee's one.
    T** Receive() {
        Reset();
        return &pointer;
    }
    T* Get() const { return pointer; }
    T* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }

  private:
    T* pointer = nullptr;
};
