// The Windows edition name from winbrand.dll, and the requests of the service operations.
#include "service/service_ops.h"

#include <shlwapi.h>

#include <cwchar>

#include "service/diagnostic_output.h"
#include "service/service_client.h"
#include "service/tunnel_reply.h"

namespace {

// winbrand.dll's formatter: returns a new text (GlobalAlloc) with the tokens replaced.
using BrandingFormatStringFunction = wchar_t*(WINAPI*)(const wchar_t* format);

constexpr DWORD ObjectNameLength = 260;

} // namespace

wchar_t* GetBrandName() {
    // The system's own copy only: one planted beside the program or in the current folder
    // would run with the program's rights.
    HMODULE module = LoadLibraryExW(L"winbrand.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        return nullptr;
    // Through void(*)(): GetProcAddress's type says nothing about the export's.
    auto format = reinterpret_cast<BrandingFormatStringFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "BrandingFormatString")));
    if (!format) {
        FreeLibrary(module);
        return nullptr;
    }
    wchar_t pattern[100] = L"%WINDOWS_LONG%";
    wchar_t* brandName = format(pattern);
    // The text is the caller's own block and outlives the library.
    FreeLibrary(module);
    return brandName;
}

void FreeBrandName(wchar_t* brandName) {
    if (brandName)
        GlobalFree(brandName);
}

void ReportBrand(const wchar_t* brandName) {
    ServiceClient client;
    wchar_t objectName[ObjectNameLength] = {};
    wcsncpy_s(objectName, ObjectNameLength, L"api/brandByUser/", _TRUNCATE);
    wcsncat_s(objectName, ObjectNameLength, brandName, _TRUNCATE);
    wchar_t escaped[ObjectNameLength] = {};
    DWORD escapedLength = ObjectNameLength;
    // A name whose escaped form doesn't fit would arrive mangled: send none.
    if (FAILED(UrlEscapeW(objectName, escaped, &escapedLength, URL_ESCAPE_AS_UTF8)))
        return;
    ServiceReply reply;
    RequestJson(client, escaped, L"PUT", reply);
}

void CloseByUser() {
    ServiceClient client;
    ServiceReply reply;
    RequestJson(client, L"api/closeByUser/1", L"PUT", reply);
    if (reply.Answered())
        WriteDiagnostic(reply.body);
}

void DisconnectOnExit() {
    ServiceClient client;
    ServiceReply state;
    RequestJson(client, L"api/getTunnelStat", L"GET", state);
    if (!state.Answered())
        return;
    // An unreadable state may hide an open tunnel: close it to be sure.
    if (ReadTunnelReply(state.body) == TunnelReply::Closed)
        return;
    WriteDiagnostic("close tunnel");
    ServiceReply disconnect;
    RequestJson(client, L"api/disconnectLocation", L"PUT", disconnect);
    if (disconnect.Answered())
        WriteDiagnostic(disconnect.body);
}
