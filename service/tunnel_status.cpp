// The tunnel status check: one request, one line on standard output, one posted outcome.
#include "service/tunnel_status.h"

#include "service/diagnostic_output.h"
#include "service/service_client.h"
#include "service/tunnel_reply.h"

#include <shellapi.h>

namespace {

const TunnelOutcomeReport TunnelOutcomeReports[] = {
    {TunnelOpened, &TextConnected, NIIF_INFO, "tunnel opened"},
    {TunnelClosed, &TextDisconnected, NIIF_INFO, "tunnel closed"},
    {NoServiceAnswer, &TextServiceNotLoaded, NIIF_WARNING, nullptr},
};

} // namespace

const TunnelOutcomeReport* FindTunnelOutcome(WPARAM outcome) {
    for (const TunnelOutcomeReport& report : TunnelOutcomeReports) {
        if (report.outcome == outcome)
            return &report;
    }
    return nullptr;
}

void CheckTunnelOnce(const TunnelOutcomeRecipient& recipient) {
    ServiceClient client;
    ServiceReply reply;
    RequestJson(client, L"api/getTunnelStat", L"GET", reply);

    // Anything but a readable state means the service isn't there for the user.
    TunnelOutcome outcome = NoServiceAnswer;
    if (reply.Answered()) {
        switch (ReadTunnelReply(reply.body)) {
        case TunnelReply::Closed:
            outcome = TunnelClosed;
            break;
        case TunnelReply::Open:
            outcome = TunnelOpened;
            break;
        case TunnelReply::Unreadable:
            break;
        }
    }
    if (const char* line = FindTunnelOutcome(outcome)->diagnostic)
        WriteDiagnostic(line);
    // The window thread fills the balloon: the tray record is its alone.
    PostMessageW(recipient.window, recipient.message, outcome, 0);
}

DWORD WINAPI TunnelStatusThread(LPVOID recipient) {
    Sleep(TunnelCheckDelay);
    CheckTunnelOnce(*static_cast<const TunnelOutcomeRecipient*>(recipient));
    return 0;
}
