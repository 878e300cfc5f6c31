// WebView2.h and mingw-w64's <eventtoken.h> define the same token: either order compiles.
#include <eventtoken.h>
#include <WebView2.h>

static_assert(COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED == 17, "");
static_assert(COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED == 18, "");
static_assert(sizeof(EventRegistrationToken) == 8, "");
