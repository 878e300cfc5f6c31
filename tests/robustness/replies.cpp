// Random service replies built piece by piece, each with the outcome the front end must reach.
#include "replies.h"

#include <cstdio>
#include <vector>

#include "tests/service/stand_in.h"

namespace replies {

namespace {

size_t Pick(Rng& rng, size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}
bool Chance(Rng& rng, int percent) {
    return static_cast<int>(Pick(rng, 100)) < percent;
}
template <typename T> const T& OneOf(Rng& rng, const std::vector<T>& items) {
    return items[Pick(rng, items.size())];
}

std::string Blank(Rng& rng) {
    static const std::vector<std::string> blanks = {"", "", "", " ", "\n", "\t", "\r\n", "  "};
    return OneOf(rng, blanks);
}

// Every way of writing the number zero.
const std::vector<std::string> Zeros = {"0",   "-0",   "0.0",      "-0.0",
                                        "0e0", "0E+2", "0.000e-7", "-0E0"};
// Numbers that are not zero.
const std::vector<std::string> NonZeros = {
    "1",  "2",  "-1",    "0.5", "-0.001", "1e3", "1E-3", "3.14", "100000000000000000000000000000",
    "-2", "10", "0.0001"};
// Keys that are not "status", however close.
const std::vector<std::string> OtherKeys = {"code",    "message", "Status",     "status ",
                                            "STATUS",  "tunnel",  "stat",       "statuses",
                                            "\\u4e2d", "",        "s\\u0074atu"};

std::string RandomString(Rng& rng) {
    static const std::vector<std::string> pieces = {"a",
                                                    "0",
                                                    " ",
                                                    "\\n",
                                                    "\\\"",
                                                    "\\\\",
                                                    "\\u4e2d",
                                                    "\xe4\xb8\xad",
                                                    "\\ud83d\\ude00",
                                                    "\xf0\x9f\x98\x80",
                                                    "/",
                                                    "status",
                                                    "%s",
                                                    "\\/"};
    std::string text = "\"";
    for (size_t n = Pick(rng, 8); n > 0; --n)
        text += OneOf(rng, pieces);
    return text + "\"";
}

// Any JSON value; numbers may be zero here.
std::string RandomValue(Rng& rng, int depth) {
    switch (Pick(rng, depth > 0 ? 8 : 6)) {
    case 0:
        return OneOf(rng, NonZeros);
    case 1:
        return OneOf(rng, Zeros);
    case 2:
        return RandomString(rng);
    case 3:
        return OneOf(rng, std::vector<std::string>{"true", "false", "null"});
    case 4:
        return "[]";
    case 5:
        return "{}";
    case 6: {
        std::string text = "[" + Blank(rng);
        for (size_t n = 1 + Pick(rng, 3); n > 0; --n)
            text += RandomValue(rng, depth - 1) + (n > 1 ? "," : "") + Blank(rng);
        return text + "]";
    }
    default: {
        std::string text = "{";
        for (size_t n = 1 + Pick(rng, 3); n > 0; --n)
            text += Blank(rng) + "\"" + OneOf(rng, OtherKeys) + "\"" + Blank(rng) + ":" +
                    Blank(rng) + RandomValue(rng, depth - 1) + (n > 1 ? "," : "");
        return text + "}";
    }
    }
}

// A "status" value that is not a numeric zero.
std::string OpenValue(Rng& rng) {
    static const std::vector<std::string> values = {"\"0\"", "\"\"",           "\"false\"", "true",
                                                    "false", "null",           "[]",        "[0]",
                                                    "{}",    "{\"status\":0}", "\"0.0\""};
    return Chance(rng, 50) ? OneOf(rng, NonZeros) : OneOf(rng, values);
}

// An object with members in random order; `status` empty: no member "status".
std::string Object(Rng& rng, const std::string& status, const std::string& extra = "") {
    std::vector<std::string> members;
    for (size_t n = Pick(rng, 4); n > 0; --n)
        members.push_back("\"" + OneOf(rng, OtherKeys) + "\"" + Blank(rng) + ":" + Blank(rng) +
                          RandomValue(rng, 2));
    if (!extra.empty())
        members.push_back(extra);
    if (!status.empty()) {
        // The key may be written with an escape: it is still "status".
        const std::string key = Chance(rng, 15) ? "\"\\u0073tatus\"" : "\"status\"";
        members.insert(members.begin() + Pick(rng, members.size() + 1),
                       key + Blank(rng) + ":" + Blank(rng) + status);
    }
    // Keys may repeat among the extras; "status" never does.
    std::string text = "{" + Blank(rng);
    for (size_t i = 0; i < members.size(); ++i)
        text += (i ? "," + Blank(rng) : "") + members[i] + Blank(rng);
    return text + "}";
}

Payload Closed(Rng& rng, std::string what) {
    Payload p{Object(rng, OneOf(rng, Zeros)), Meaning::Closed, std::move(what), true};
    return p;
}

std::string Deep(size_t levels, bool closed) {
    return std::string(levels, '[') + (closed ? std::string(levels, ']') : "");
}

} // namespace

Payload RandomPayload(Rng& rng, bool allowHuge) {
    Payload p;
    const size_t kind = Pick(rng, 100);
    if (kind < 25) {
        p = Closed(rng, "closed object");
    } else if (kind < 45) {
        p = {Object(rng, Chance(rng, 25) ? "" : OpenValue(rng)), Meaning::Open, "open object",
             true};
    } else if (kind < 49) {
        p = {Blank(rng) + "null" + Blank(rng), Meaning::Open, "literal null"};
    } else if (kind < 57) {
        // A top level that has no members.
        std::string value;
        do
            value = RandomValue(rng, 2);
        while (value[0] == '{' || value == "null");
        p = {Blank(rng) + value + Blank(rng), Meaning::Unreadable, "non-object top level"};
    } else if (kind < 65) {
        // Cut inside an object: never a whole JSON text.
        const std::string whole = Object(rng, OneOf(rng, Zeros));
        p = {whole.substr(0, 1 + Pick(rng, whole.size() - 1)), Meaning::Unreadable,
             "truncated object"};
    } else if (kind < 75) {
        // Near misses of a closed state, each no JSON text at all.
        static const std::vector<std::string> bad = {"{\"status\":00}",
                                                     "{\"status\":+0}",
                                                     "{\"status\":.0}",
                                                     "{\"status\":0.}",
                                                     "{\"status\":NaN}",
                                                     "{\"status\":0,}",
                                                     "{status:0}",
                                                     "{'status':0}",
                                                     "/**/{\"status\":0}",
                                                     "{\"status\":0}//",
                                                     "{\"status\":0}x",
                                                     "{\"status\":0}{}",
                                                     "{\"status\":0} ]",
                                                     "{\"status\" 0}",
                                                     "{\"status\":0 \"a\":1}",
                                                     "{\"status\":0,\"s\":\"\xff\"}",
                                                     "{\"status\":0,\"s\":\"\xc3\"}",
                                                     "{\"status\":0,\"s\":\"\\ud800\"}",
                                                     "{\"status\":0,\"s\":\"\\x\"}",
                                                     "{\"status\":0,\"s\":\"a\nb\"}",
                                                     "status=0",
                                                     "<html>0</html>",
                                                     "\"status\":0",
                                                     "{\"status\":0",
                                                     "{\"status\":0]",
                                                     "{{\"status\":0}}",
                                                     "{\"status\":-}",
                                                     "{\"status\":0e}",
                                                     "{\"status\":0x0}",
                                                     "{\"status\":\"0}"};
        p = {OneOf(rng, bad), Meaning::Unreadable, "malformed"};
    } else if (kind < 79) {
        const bool closed = Chance(rng, 50);
        p = {Deep(50000 + Pick(rng, 50001), closed), Meaning::Unreadable,
             closed ? "deep array" : "deep unclosed array"};
    } else if (kind < 83) {
        // Deep nesting in another member; the state is still readable.
        const std::string extra = "\"deep\":" + Deep(10000 + Pick(rng, 90001), true);
        if (Chance(rng, 50))
            p = {Object(rng, OneOf(rng, Zeros), extra), Meaning::Closed, "closed, deep member",
                 true};
        else
            p = {Object(rng, OpenValue(rng), extra), Meaning::Open, "open, deep member", true};
    } else if (kind < 87) {
        // Text up to the first zero byte is what counts.
        Payload before = Chance(rng, 50)
                             ? Closed(rng, "")
                             : Payload{Object(rng, OpenValue(rng)), Meaning::Open, "", true};
        p = {before.bytes + std::string(1, '\0') + Object(rng, Chance(rng, 50) ? "1" : "0"),
             before.meaning, "zero byte after the text"};
    } else if (kind < 89) {
        p = {std::string(1 + Pick(rng, 3), '\0') + Object(rng, "0"), Meaning::Unreadable,
             "zero byte first"};
    } else if (kind < 93) {
        p = {"", Meaning::Unreadable, "empty"};
    } else if (kind < 96 || !allowHuge) {
        p = {std::string(1 + Pick(rng, 200), Chance(rng, 50) ? ' ' : '\n') +
                 Object(rng, OneOf(rng, Zeros)),
             Meaning::Closed, "blank lead", true};
    } else {
        // 1 to 4 MB; the state may come after the bulk.
        const std::string pad =
            "\"pad\":\"" + std::string((1 << 20) + Pick(rng, 3 << 20), 'q') + "\"";
        if (Chance(rng, 50))
            p = {Object(rng, OneOf(rng, Zeros), pad), Meaning::Closed, "huge, closed", true};
        else
            p = {Object(rng, OpenValue(rng), pad), Meaning::Open, "huge, open", true};
    }
    return p;
}

namespace {

// Splits bytes into 1..6 pieces, in order.
nlohmann::json Pieces(Rng& rng, const std::string& bytes) {
    nlohmann::json pieces = nlohmann::json::array();
    size_t at = 0;
    for (size_t n = 1 + Pick(rng, 6); n > 1 && at < bytes.size(); --n) {
        const size_t length = Pick(rng, bytes.size() - at + 1);
        pieces.push_back(Base64(bytes.substr(at, length)));
        at += length;
    }
    pieces.push_back(Base64(bytes.substr(at)));
    return pieces;
}

std::string StatusLine(Rng& rng, int status) {
    return std::string(Chance(rng, 20) ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(status) +
           " Whatever\r\n";
}

} // namespace

Reply RandomReply(Rng& rng, const std::string& method, const std::string& path, bool allowHang,
                  bool allowJunk) {
    Reply r;
    r.script = {{"method", method}, {"path", path}};
    const size_t pick = Pick(rng, 100);
    if (pick < 3 && allowJunk) {
        // Bytes that are no HTTP reply at all.
        static const std::vector<std::string> junk = {
            "HTTP/1.1 abc OK\r\n\r\n{\"status\":0}",
            "{\"status\":0}",
            "NOT HTTP\r\n\r\n",
            "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n{}",
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
            "",
            "\r\n\r\n",
            "HTTP/1.1 200"};
        const std::string& raw = OneOf(rng, junk);
        r.script["raw_b64"] = Base64(raw);
        r.kind = Kind::Junk;
        r.delivered = raw; // what a lenient reader could hand over, at most
        r.what = "junk " + nlohmann::json(raw).dump();
        return r;
    }
    if (pick < 10) {
        const size_t action = Pick(rng, allowHang ? 10 : 9);
        const char* name = action < 9 ? (action % 2 ? "close" : "reset") : "hang";
        r.script["action"] = name;
        r.kind = Kind::NoReply;
        r.hangs = action == 9;
        r.what = name;
        return r;
    }
    static const std::vector<int> others = {204, 304, 404, 500, 503, 202, 203, 206, 303,
                                            307, 308, 401, 403, 405, 418, 429, 502, 599};
    if (pick < 68)
        r.status = OneOf(rng, std::vector<int>{200, 201, 400});
    else if (pick < 80)
        r.status = Chance(rng, 50) ? 301 : 302;
    else
        r.status = OneOf(rng, others);
    const bool redirect = r.status == 301 || r.status == 302;
    const bool withLocation = !redirect || Chance(rng, 80);
    r.kind = r.status == 200 || r.status == 201 || r.status == 400 ? Kind::Answer
             : redirect ? (withLocation ? Kind::Redirect : Kind::RedirectNoLocation)
                        : Kind::OtherStatus;
    nlohmann::json headers = nlohmann::json::object();
    if (withLocation && r.status >= 300 && r.status < 400) {
        r.location = Chance(rng, 50) ? "/api/elsewhere" : "http://127.0.0.1:1/x?y=%E4%B8%AD";
        headers["Location"] = r.location;
    }

    Payload payload = RandomPayload(rng, true);
    r.what = std::to_string(r.status) + " " + payload.what;
    r.delivered = payload.bytes;
    r.meaning = payload.meaning;
    r.script["status"] = r.status;
    if (Chance(rng, 10))
        r.script["delay"] = 0.02 * static_cast<double>(1 + Pick(rng, 10));

    const size_t transfer = Pick(rng, 100);
    if (transfer < 35 || r.status == 204 || r.status == 304) {
        r.what += ", with length";
        r.script["body_b64"] = Base64(payload.bytes);
        if (r.status == 204 || r.status == 304)
            r.delivered.clear();
    } else if (transfer < 60) {
        r.what += ", chunked";
        r.script["chunks_b64"] = Pieces(rng, payload.bytes);
        r.script["chunk_mode"] = "chunked";
        if (Chance(rng, 20))
            r.script["chunk_delay"] = Chance(rng, 10) ? 1.2 : 0.03;
    } else if (transfer < 75) {
        r.what += ", in pieces";
        r.script["chunks_b64"] = Pieces(rng, payload.bytes);
        r.script["chunk_mode"] = "raw";
        if (Chance(rng, 20))
            r.script["chunk_delay"] = 0.03;
    } else if (transfer < 88 || !payload.objectText) {
        r.what += ", until the connection closes";
        std::string raw = StatusLine(rng, r.status) + "Content-Type: application/json\r\n";
        if (!r.location.empty())
            raw += "Location: " + r.location + "\r\n";
        raw += "Connection: close\r\n\r\n" + payload.bytes;
        r.script["raw_b64"] = Base64(raw);
    } else if (transfer < 94) {
        // A chunk cut short, then the connection closes.
        const size_t cut = 1 + Pick(rng, payload.bytes.size() - 1);
        r.what +=
            ", chunk cut at " + std::to_string(cut) + " of " + std::to_string(payload.bytes.size());
        char size[16];
        std::snprintf(size, sizeof size, "%zx", payload.bytes.size());
        std::string raw =
            StatusLine(rng, r.status).replace(5, 3, "1.1") + "Content-Type: application/json\r\n";
        if (!r.location.empty())
            raw += "Location: " + r.location + "\r\n";
        raw += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + std::string(size) +
               "\r\n" + payload.bytes.substr(0, cut);
        r.script["raw_b64"] = Base64(raw);
        r.delivered = payload.bytes.substr(0, cut);
        r.meaning = Meaning::Unreadable;
    } else {
        // Fewer bytes than promised, then the connection closes: the cut text is no state.
        const size_t cut = 1 + Pick(rng, payload.bytes.size() - 1);
        r.what += ", cut at " + std::to_string(cut) + " of " + std::to_string(payload.bytes.size());
        std::string raw = StatusLine(rng, r.status) + "Content-Type: application/json\r\n";
        if (!r.location.empty())
            raw += "Location: " + r.location + "\r\n";
        raw += "Content-Length: " + std::to_string(payload.bytes.size()) +
               "\r\nConnection: close\r\n\r\n" + payload.bytes.substr(0, cut);
        r.script["raw_b64"] = Base64(raw);
        r.delivered = payload.bytes.substr(0, cut);
        r.meaning = Meaning::Unreadable;
    }
    if (!headers.empty())
        r.script["headers"] = headers;
    if (r.kind != Kind::Answer && r.kind != Kind::Redirect)
        r.delivered.clear();
    // What the text before a zero byte says was fixed with the payload.
    if (r.delivered.empty())
        r.meaning = Meaning::Unreadable;
    return r;
}

} // namespace replies
