// What the engine's COM objects are made of, and the errors they report to handlers.
#pragma once

#include <com_object.h>

namespace quorvex_engine {

using Microsoft::WRL::ComPtr;
using quorvex_com::Adopt;
template <class I> using ComObject = quorvex_com::Object<I>;

constexpr HRESULT kBrowserNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT kBrowserFailed = HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED);
constexpr HRESULT kDisconnected = HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
constexpr HRESULT kScriptFailed = E_FAIL;

} // namespace quorvex_engine
