#include "service/service_ops.h"

wchar_t* GetBrandName() {
    return nullptr;
}

void FreeBrandName(wchar_t*) {}

void ReportBrand(const wchar_t*) {}

void CloseByUser() {}

void DisconnectOnExit() {}
