#include "service/tunnel_status.h"

DWORD WINAPI TunnelStatusThread(LPVOID) {
    return 0;
}
