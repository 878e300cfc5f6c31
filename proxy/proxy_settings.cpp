#include "proxy/proxy_settings.h"

DWORD ApplyProxyOptions(INTERNET_PER_CONN_OPTION_LISTW*, LPWSTR) {
    return 0;
}

DWORD ApplyProxyOptionsToAll(INTERNET_PER_CONN_OPTION_LISTW*) {
    return 0;
}

DWORD SetProxyDirect() {
    return 0;
}
