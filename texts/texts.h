// The interface language and every text the front end shows, in Chinese and English.
#pragma once
#include <windows.h>

// The user's default interface language, read once at start-up.
extern LANGID UiLanguage;

constexpr LANGID ChineseLanguageId = 2052;

struct LocalizedText {
    const wchar_t* chinese;
    const wchar_t* english;
};

// The text of the entry in the interface language.
const wchar_t* SelectText(const LocalizedText& text);

extern const LocalizedText TextWindowTitle;
extern const LocalizedText TextProductName;
extern const LocalizedText TextConnected;
extern const LocalizedText TextDisconnected;
extern const LocalizedText TextServiceNotLoaded;
extern const LocalizedText TextMenuDisconnect;
extern const LocalizedText TextMenuConnect;
extern const LocalizedText TextMenuExit;
extern const LocalizedText TextWebViewRuntimeNeeded;
extern const LocalizedText TextMenuShowPageAgain;
extern const LocalizedText TextPageStoppedResponding;
