// Control of the stand-in service (tools/service/quorvex_service.py) that
// the test's driver started; its port comes in QUORVEX_SERVICE_PORT.
#pragma once
#include <windows.h>
#include <winhttp.h>

#include <string>

#include <nlohmann/json.hpp>

class StandIn {
  public:
    StandIn();
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    INTERNET_PORT port() const { return port_; }
    // Forgets scripts and recorded requests; the tunnel is closed again.
    void Reset();
    // One scripted answer, as the control API takes it.
    void Script(const nlohmann::json& answer);
    // The requests the service got, in order, each with "body" decoded.
    nlohmann::json Requests();
    nlohmann::json State();
    void SetState(const nlohmann::json& values);
    // True when the service answers its control API (checked quietly).
    bool Reachable();

  private:
    nlohmann::json Control(const wchar_t* verb, const wchar_t* route, const std::string& body,
                           bool quiet = false);

    INTERNET_PORT port_;
    HINTERNET session_;
};

std::string Base64(const std::string& bytes);
std::string FromBase64(const std::string& text);
// A recorded request's object name without the leading slash a client may add.
std::string ObjectName(const nlohmann::json& request);
// A recorded request's header value, or "" when it has none.
std::string HeaderValue(const nlohmann::json& request, const std::string& name);
// The test executable's folder, without a trailing backslash.
std::wstring ExecutableFolder();
