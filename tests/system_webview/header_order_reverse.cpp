// WebView2.h first, then mingw-w64's <eventtoken.h>.
#include <WebView2.h>
#include <eventtoken.h>

static_assert(sizeof(EventRegistrationToken::value) == 8, "");
