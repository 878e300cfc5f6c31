// The operations on the local service: the brand report, CloseByUser and DisconnectOnExit.
#pragma once
#include <windows.h>

// The long name of the installed Windows edition, or null. Release it with FreeBrandName.
wchar_t* GetBrandName();
void FreeBrandName(wchar_t* brandName);
// Tells the service the edition name.
void ReportBrand(const wchar_t* brandName);
// Tells the service that the user ends the front end.
void CloseByUser();
// Closes the tunnel if it is open; run when the main window is destroyed.
void DisconnectOnExit();
