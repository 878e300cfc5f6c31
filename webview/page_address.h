// ServicePageAddress: the service's page, "http://" ServiceHost ":" ServicePort, put
// together by the compiler so that the host and the port are written once.
#pragma once
#include "service/service_address.h"

#include <cstddef>

struct PageAddressText {
    wchar_t text[32] = {};
};

// A text that does not fit fails to compile: it is written past the array at compile time.
constexpr PageAddressText MakeServicePageAddress() {
    PageAddressText address;
    std::size_t length = 0;
    for (const wchar_t* scheme = L"http://"; *scheme; ++scheme)
        address.text[length++] = *scheme;
    for (const wchar_t* host = ServiceHost; *host; ++host)
        address.text[length++] = *host;
    address.text[length++] = L':';
    wchar_t digits[5] = {};
    int count = 0;
    for (unsigned port = ServicePort; port; port /= 10)
        digits[count++] = static_cast<wchar_t>(L'0' + port % 10);
    while (count)
        address.text[length++] = digits[--count];
    return address;
}

inline constexpr PageAddressText ServicePageAddressText = MakeServicePageAddress();
constexpr const wchar_t* ServicePageAddress = ServicePageAddressText.text;
