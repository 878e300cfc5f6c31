// Random service replies for the stand-in's scripting, each with what the
// front end must make of it, worked out from how the reply was built.
#pragma once
#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace replies {

using Rng = std::mt19937;

// What the text of a body (up to its first zero byte) says about the tunnel.
enum class Meaning { Closed, Open, Unreadable };

struct Payload {
    std::string bytes;
    Meaning meaning = Meaning::Unreadable;
    std::string what;
    bool objectText = false; // one JSON object, nothing after its closing brace
};

// How the exchange ends for Request.
enum class Kind {
    NoReply,            // closed, reset or hung: no status at all
    Junk,               // bytes that are no HTTP reply: no answer, however it is read
    Answer,             // 200, 201, 400: body handed over, status not reported
    Redirect,           // 301, 302 with a Location: status reported, body handed over
    RedirectNoLocation, // 301, 302 without one: result 500, nothing handed over
    OtherStatus,        // status reported, body not read
};

struct Reply {
    nlohmann::json script;
    std::string what;
    Kind kind = Kind::NoReply;
    int status = 0;
    std::string delivered;                 // the body bytes Request hands over (Answer, Redirect)
    Meaning meaning = Meaning::Unreadable; // of `delivered`
    std::string location;
    bool hangs = false;

    // The front end takes it as an answer: an accepted status and a body.
    bool Answered() const { return kind == Kind::Answer && !delivered.empty(); }
    // (Junk: `delivered` holds the raw bytes.)
    // The delivered body as the program's text: up to the first zero byte.
    std::string Text() const { return delivered.substr(0, delivered.find('\0')); }
};

Payload RandomPayload(Rng& rng, bool allowHuge);
// One reply to `method path`; `allowHang` lets it hang until the time-outs,
// `allowJunk` lets it be bytes that are no HTTP reply.
Reply RandomReply(Rng& rng, const std::string& method, const std::string& path, bool allowHang,
                  bool allowJunk = false);

} // namespace replies
