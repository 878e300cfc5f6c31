// UiLanguage, the choice of text by language, and the texts themselves.
#include "texts/texts.h"

LANGID UiLanguage = 0;

const wchar_t* SelectText(const LocalizedText& text) {
    return UiLanguage == ChineseLanguageId ? text.chinese : text.english;
}

const LocalizedText TextWindowTitle = {L"Quorvex", L"Quorvex"};
const LocalizedText TextProductName = {L"Quorvex", L"Quorvex"};
const LocalizedText TextConnected = {L"Quorvex\u5df2\u8fde\u63a5", L"Quorvex Connected"};
const LocalizedText TextDisconnected = {L"Quorvex\u672a\u8fde\u63a5", L"Quorvex Disconnected"};
const LocalizedText TextServiceNotLoaded = {
    L"Quorvex\u670d\u52a1\u672a\u542f\u52a8\uff0c\u8bf7\u91cd\u65b0\u5b89\u88c5",
    L"Quorvex service not loaded, please reinstall"};
const LocalizedText TextMenuDisconnect = {L"\u65ad\u5f00\u8fde\u63a5", L"Disconnect"};
const LocalizedText TextMenuConnect = {L"\u8fde\u63a5", L"Connect"};
const LocalizedText TextMenuExit = {L"\u9000\u51fa", L"Exit"};
const LocalizedText TextMenuShowPageAgain = {L"\u91cd\u65b0\u663e\u793a\u9875\u9762",
                                             L"Show the page again"};
// Shown in the window when the browser kept failing although it is installed: the tray
// menu's first item then tries again.
const LocalizedText TextPageStoppedResponding = {
    L"\u9875\u9762\u505c\u6b62\u54cd\u5e94\u3002\u8bf7\u5728 Quorvex "
    L"\u6258\u76d8\u56fe\u6807\u7684\u83dc\u5355\u4e2d\u9009\u62e9\u201c\u91cd\u65b0\u663e\u793a"
    L"\u9875\u9762\u201d\u518d\u8bd5\u4e00\u6b21\uff1b\u5982\u679c\u4ecd\u7136\u4e0d\u884c\uff0c"
    L"\u8bf7\u9009\u62e9\u201c\u9000\u51fa\u201d\uff0c\u7136\u540e\u91cd\u65b0\u542f\u52a8 "
    L"Quorvex\u3002",
    L"The page stopped responding. Choose \"Show the page again\" in the menu of the Quorvex tray "
    L"icon to try once more; if that does not help, choose Exit and start Quorvex again."};
// Shown in the window when no browser can be started. The address is Microsoft's
// download of the Evergreen runtime.
const LocalizedText TextWebViewRuntimeNeeded = {
    L"Quorvex \u9700\u8981 Microsoft Edge WebView2 Runtime\u3002\u8bf7\u4ece "
    L"https://go.microsoft.com/fwlink/p/?LinkId=2124703 "
    L"\u4e0b\u8f7d\u5e76\u5b89\u88c5\uff0c\u7136\u540e\u91cd\u65b0\u542f\u52a8 Quorvex\u3002",
    L"Quorvex needs the Microsoft Edge WebView2 Runtime. Download it from "
    L"https://go.microsoft.com/fwlink/p/?LinkId=2124703 and install it, then start Quorvex "
    L"again."};
