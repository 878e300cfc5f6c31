// ReadTunnelReply: the member "status" of a reply body, read without exceptions.
#include "service/tunnel_reply.h"

#include <nlohmann/json.hpp>

TunnelReply ReadTunnelReply(const char* body) {
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded())
        return TunnelReply::Unreadable;
    // A null document has no members, so no "status": the tunnel may be open.
    if (document.is_null())
        return TunnelReply::Open;
    if (!document.is_object())
        return TunnelReply::Unreadable;
    const auto status = document.find("status");
    if (status != document.end() && *status == 0)
        return TunnelReply::Closed;
    return TunnelReply::Open;
}
