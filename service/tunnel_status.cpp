#include "service/tunnel_status.h"

#include "service/diagnostic_output.h"
#include "service/service_client.h"
#include "service/tunnel_reply.h"
#include "shell/window.h"

void CheckTunnelOnce() {
    ServiceClient client;
    ServiceReply reply;
    RequestJson(client, L"api/getTunnelStat", L"GET", reply);

    // Anything but a readable state means the service isn't there for the user.
    TunnelOutcome outcome = NoServiceAnswer;
    if (reply.Answered()) {
        switch (ReadTunnelReply(reply.body)) {
        case TunnelReply::Closed:
            outcome = TunnelClosed;
            WriteDiagnostic("tunnel closed");
            break;
        case TunnelReply::Open:
            outcome = TunnelOpened;
            WriteDiagnostic("tunnel opened");
            break;
        case TunnelReply::Unreadable:
            break;
        }
    }
    // The window thread fills the balloon: the tray record is its alone.
    PostMessageW(MainWindow, TrayUpdateMessage, outcome, 0);
}

DWORD WINAPI TunnelStatusThread(LPVOID) {
    Sleep(TunnelCheckDelay);
    CheckTunnelOnce();
    return 0;
}
