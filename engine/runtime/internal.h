// The names every engine source file shares: the COM holders and the errors the engine
// reports to handlers.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <com_object.h>

#include "devtools.h"
#include "launch.h"
#include "pipes.h"
#include "text.h"
#include "ui_queue.h"
#include "wine_paths.h"

namespace quorvex_engine {

using Microsoft::WRL::ComPtr;
using quorvex_com::Adopt;
template <class I> using ComObject = quorvex_com::Object<I>;

// Errors the engine reports to handlers.
constexpr HRESULT kBrowserNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT kBrowserFailed = HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED);
constexpr HRESULT kDisconnected = HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED);
constexpr HRESULT kScriptFailed = E_FAIL;

} // namespace quorvex_engine
