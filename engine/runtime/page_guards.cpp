// The page's guard script: what the browser would do by itself and a setting turns off,
// stopped in the page before the browser sees it. Both views add it.
#include "page.h"

namespace quorvex_engine {

namespace {

// The browser's own keys. A key the page's first listener cancels never reaches the
// browser's accelerators, and the page's own listeners still see it. Text editing and
// movement (Ctrl+C/V/X/A/Z, arrows, Home/End, Tab, Return) stay the page's.
const char kBrowserKeys[] =
    R"(  const plain = ['F3', 'F5', 'F6', 'F7', 'F10', 'F11', 'F12', 'BrowserBack',
    'BrowserForward', 'BrowserRefresh', 'BrowserHome', 'BrowserSearch', 'BrowserFavorites'];
  const ctrl = ['R', 'P', 'F', 'G', 'S', 'U', 'O', 'H', 'J', 'D', 'N', 'T', 'W', 'L', 'E', 'K',
    'Q', 'F4', 'F5', 'TAB', 'PAGEUP', 'PAGEDOWN', '1', '2', '3', '4', '5', '6', '7', '8', '9',
    '+', '=', '-', '_', '0'];
  const ctrlShift = ['I', 'J', 'C', 'B', 'M', 'O', 'DELETE'];
  const alt = ['ArrowLeft', 'ArrowRight', 'Home'];
  addEventListener('keydown', e => {
    const key = e.key.length === 1 || /^(Tab|Page|Delete)/.test(e.key) ? e.key.toUpperCase()
      : e.key;
    const browser = e.ctrlKey && !e.altKey
      ? ctrl.includes(key) || e.shiftKey && ctrlShift.includes(key)
      : e.altKey && !e.ctrlKey ? alt.includes(key)
      : e.shiftKey && key === 'Escape' || plain.includes(key);
    if (browser) e.preventDefault();
  }, true);
)";

} // namespace

std::string GuardScript(const PageSettings& settings) {
    std::string script = "(() => {\n";
    if (!settings.context_menus)
        script += "  addEventListener('contextmenu', e => e.preventDefault(), true);\n";
    // A touchpad's pinch comes as a wheel with the control key.
    if (!settings.zoom_control || !settings.pinch_zoom)
        script += "  addEventListener('wheel', e => { if (e.ctrlKey) e.preventDefault(); },"
                  " {capture: true, passive: false});\n";
    if (!settings.zoom_control)
        script += "  addEventListener('keydown', e => { if ((e.ctrlKey || e.metaKey) &&"
                  " ['+', '=', '-', '_', '0'].includes(e.key)) e.preventDefault(); }, true);\n";
    if (!settings.pinch_zoom)
        script += "  addEventListener('touchmove', e => { if (e.touches.length > 1)"
                  " e.preventDefault(); }, {capture: true, passive: false});\n";
    if (!settings.dev_tools)
        script += "  addEventListener('keydown', e => { if (e.key === 'F12' || (e.ctrlKey &&"
                  " e.shiftKey && 'IJC'.includes(e.key.toUpperCase()))) e.preventDefault(); },"
                  " true);\n";
    if (!settings.accelerator_keys)
        script += kBrowserKeys;
    // Form data the browser would keep and offer again: it neither stores nor suggests a
    // field's entries where the field or its form says autocomplete="off". Passwords are
    // the password manager's, off in the profile (launch.cpp).
    if (!settings.general_autofill)
        script += "  const fields = 'form, input, textarea, select';\n"
                  "  const noAutofill = n => { if (n.nodeType !== 1) return;"
                  " if (n.matches(fields)) n.setAttribute('autocomplete', 'off');"
                  " for (const e of n.querySelectorAll(fields))"
                  " e.setAttribute('autocomplete', 'off'); };\n"
                  "  new MutationObserver(records => { for (const r of records)"
                  " r.addedNodes.forEach(noAutofill); })"
                  ".observe(document, {childList: true, subtree: true});\n";
    // A horizontal overscroll is the browser's back or forward swipe.
    if (!settings.swipe_navigation)
        script += "  try { const sheet = new CSSStyleSheet();"
                  " sheet.replaceSync(':root { overscroll-behavior-x: none; }');"
                  " document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];"
                  " } catch (e) {}\n";
    return script + "})();";
}

bool SameGuards(const PageSettings& a, const PageSettings& b) {
    return !a.context_menus == !b.context_menus && !a.zoom_control == !b.zoom_control &&
           !a.dev_tools == !b.dev_tools && !a.accelerator_keys == !b.accelerator_keys &&
           !a.pinch_zoom == !b.pinch_zoom && !a.swipe_navigation == !b.swipe_navigation &&
           !a.general_autofill == !b.general_autofill;
}

// Added before any script of the page's, so that its listeners run first; made again when
// a setting it holds changes.
void Page::SyncGuards() {
    if (guards_once_ && SameGuards(settings_, guards_for_))
        return;
    guards_once_ = true;
    guards_for_ = settings_;
    if (!guards_identifier_.empty())
        Send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", guards_identifier_}});
    guards_identifier_.clear();
    std::weak_ptr<Page> weak = weak_from_this();
    Send("Page.addScriptToEvaluateOnNewDocument", {{"source", GuardScript(settings_)}},
         [weak](bool ok, const json& result) {
             if (auto self = weak.lock(); self && ok)
                 self->guards_identifier_ = result.value("identifier", std::string());
         });
}

} // namespace quorvex_engine
