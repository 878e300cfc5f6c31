// The per-connection proxy operations: one connection, all of them, and direct.
#pragma once
#include <windows.h>
#include <wininet.h>

// Writes `list` to one connection (null: the LAN connection). Status 0 or 3.
DWORD ApplyProxyOptions(INTERNET_PER_CONN_OPTION_LISTW* list, LPWSTR connectionName);
// Writes `list` to the LAN connection and every phone-book entry. Status 0, 3 or 4.
DWORD ApplyProxyOptionsToAll(INTERNET_PER_CONN_OPTION_LISTW* list);
// Direct access with automatic detection on, for every connection.
DWORD SetProxyDirect();
