// MakeHandler: a browser handler object made from a lambda, held by a ComPtr from the start.
#pragma once
#include <wrl/client.h>

#include <callback.h>

#include <utility>

// The holder takes over the reference Callback's object starts with (see Adopt). Empty when
// memory runs out.
template <class Handler, class Function> Microsoft::WRL::ComPtr<Handler> MakeHandler(Function f) {
    return quorvex_com::Adopt<Handler>(Callback<Handler>(std::move(f)));
}
