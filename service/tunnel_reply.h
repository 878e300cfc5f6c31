// What a tunnel status reply says: closed, open or unreadable.
#pragma once

// What a body of "api/getTunnelStat" says about the tunnel.
enum class TunnelReply {
    Closed,     // member "status" equals the number 0 (0, 0.0, -0)
    Open,       // any other "status", none at all, or the JSON literal null
    Unreadable, // not JSON, or a top level that can have no members
};

// Reads a zero-terminated reply body. Never throws.
TunnelReply ReadTunnelReply(const char* body);
