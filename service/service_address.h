// Where the local service listens. The page address, the client and, through the
// build's exported constants, the scripts and tests all take it from here.
#pragma once
#include <windows.h>

constexpr const wchar_t* ServiceHost = L"127.0.0.1";
constexpr WORD ServicePort = 13001;
