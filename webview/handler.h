// MakeHandler: a browser handler object made from a lambda, held by a ComPtr from the start.
#pragma once
#include <wrl/client.h>

#include <callback.h>

#include <utility>

// Callback's object starts with one reference, its maker's, and the holder takes that one
// over. Not through Attach: mingw-w64's Attach adds a reference of its own (WRL's does not),
// so the object would never go. An empty holder's address, as an out parameter's, takes the
// reference as it is with both. Empty when memory runs out.
template <class Handler, class Function> Microsoft::WRL::ComPtr<Handler> MakeHandler(Function f) {
    Microsoft::WRL::ComPtr<Handler> handler;
    *handler.GetAddressOf() = Callback<Handler>(std::move(f));
    return handler;
}
