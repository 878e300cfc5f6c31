#include "service/tunnel_status.h"

#include <cwchar>

#include "app/texts.h"
#include "service/diagnostic_output.h"
#include "service/service_client.h"
#include "service/tunnel_reply.h"
#include "shell/window.h"

void CheckTunnelOnce() {
    ServiceClient client;
    ServiceReply reply;
    RequestJson(client, L"api/getTunnelStat", L"GET", reply);

    // Anything but a readable state means the service isn't there for the user.
    const LocalizedText* text = &TextServiceNotLoaded;
    DWORD flag = NIIF_WARNING;
    if (reply.Answered()) {
        switch (ReadTunnelReply(reply.body)) {
        case TunnelReply::Closed:
            text = &TextDisconnected;
            flag = NIIF_INFO;
            WriteDiagnostic("tunnel closed");
            break;
        case TunnelReply::Open:
            text = &TextConnected;
            flag = NIIF_INFO;
            WriteDiagnostic("tunnel opened");
            break;
        case TunnelReply::Unreadable:
            break;
        }
    }

    // Only the balloon fields: the window thread reads the rest meanwhile.
    wcsncpy_s(TrayIconData.szInfo, ARRAYSIZE(TrayIconData.szInfo), SelectText(*text), _TRUNCATE);
    wcsncpy_s(TrayIconData.szInfoTitle, ARRAYSIZE(TrayIconData.szInfoTitle),
              SelectText(TextProductName), _TRUNCATE);
    TrayIconData.dwInfoFlags = flag;
    wcsncpy_s(TrayIconData.szTip, ARRAYSIZE(TrayIconData.szTip), SelectText(TextProductName),
              _TRUNCATE);
    // The balloon alone, so the window's NIM_MODIFY changes nothing else.
    TrayIconData.uFlags = NIF_INFO;
    TrayIconData.uTimeout = 15000;
    PostMessageW(MainWindow, TrayUpdateMessage, 0, 0);
}

DWORD WINAPI TunnelStatusThread(LPVOID) {
    Sleep(TunnelCheckDelay);
    CheckTunnelOnce();
    return 0;
}
