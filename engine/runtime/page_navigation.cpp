// Top-level navigations that never reach the network (about:blank, data:, history entries of
// them): held before they start so that NavigationStarting can cancel them, as the
// document requests the browser pauses (Fetch) are for the network's.
#include "event_args.h"
#include "page.h"

namespace quorvex_engine {

const char kNavigationBindingName[] = "__quorvexEngineNavigation";

namespace {

// Added before every other document script. A navigation the page starts to an about:
// document is cancelled in the page and handed to the host, which raises NavigationStarting
// and, unless cancelled, makes it itself. Only about: is taken over: the browser refuses a
// page's own top-level data:, file: and chrome: navigations, and a navigation the host
// makes would not be refused, so those stay the browser's to judge; history moves are always the
// host's (a traversal to another document cannot be cancelled in the page), and the network
// ones among them are then paused as any other document request.
const char kNavigationHold[] = R"((() => {
  const ask = window.__quorvexEngineNavigation;
  if (typeof ask !== 'function') return;
  try { delete window.__quorvexEngineNavigation; } catch (e) {}
  if (window !== window.top) return;
  const stringify = JSON.stringify;
  if (window.navigation) navigation.addEventListener('navigate', e => {
    if (!e.cancelable || e.destination.sameDocument || e.downloadRequest !== null ||
        e.formData || (e.navigationType !== 'push' && e.navigationType !== 'replace') ||
        !/^about:/i.test(e.destination.url)) return;
    e.preventDefault();
    ask(stringify({u: e.destination.url}));
  }, true);
  const go = delta => { delta = Math.trunc(Number(delta)) || 0; if (delta) ask(stringify({d: delta})); };
  const history = History.prototype;
  Object.defineProperty(history, 'back', {value: function back() { go(-1); }});
  Object.defineProperty(history, 'forward', {value: function forward() { go(1); }});
  Object.defineProperty(history, 'go', {value: function go_(delta) { go(delta); }});
})();)";

bool ReachesNetwork(const std::string& url) {
    auto starts = [&](const char* scheme) {
        return _strnicmp(url.c_str(), scheme, strlen(scheme)) == 0;
    };
    return starts("http:") || starts("https:");
}

std::string WithoutFragment(const std::string& url) {
    return url.substr(0, url.find('#'));
}

} // namespace

const char* NavigationHoldScript() {
    return kNavigationHold;
}

bool Page::NavigationCancelled(const std::string& uri) {
    ComPtr<ICoreWebView2> sender(owner_);
    auto args = Adopt(new NavigationStartingArgs(ToWide(uri), ++navigation_id_));
    auto handlers = navigation_handlers_;
    for (auto& entry : handlers)
        entry.second->Invoke(sender.Get(), args.Get());
    return args->cancel_ != FALSE || closed_;
}

void Page::Navigate(const std::string& target_url) {
    // The network's navigations are raised when the browser pauses their request.
    if (!ReachesNetwork(target_url) && NavigationCancelled(target_url))
        return;
    StartNavigation(target_url);
}

void Page::StartNavigation(const std::string& target_url) {
    Resume();
    SyncSettings();
    std::weak_ptr<Page> weak = weak_from_this();
    // The reply names the net error of a navigation that failed; its (error) document's
    // load then completes the navigation.
    Send("Page.navigate", {{"url", target_url}}, [weak](bool ok, const json& result) {
        auto self = weak.lock();
        if (!self || !ok)
            return;
        std::string error = result.value("errorText", std::string());
        if (!error.empty())
            self->navigation_error_ = WebErrorStatus(error);
    });
}

void Page::GoInHistory(int delta) {
    std::weak_ptr<Page> weak = weak_from_this();
    Send("Page.getNavigationHistory", json::object(), [weak, delta](bool ok, const json& result) {
        auto self = weak.lock();
        if (!self || !ok || self->closed_)
            return;
        const json& entries = result.value("entries", json::array());
        int current = result.value("currentIndex", -1);
        long long target = static_cast<long long>(current) + delta;
        if (current < 0 || target < 0 || target >= static_cast<long long>(entries.size()))
            return;
        const json& entry = entries[static_cast<size_t>(target)];
        std::string url = entry.value("url", std::string());
        const std::string here = entries[static_cast<size_t>(current)].value("url", std::string());
        // Another entry of the same document raises nothing, as a fragment's move does not.
        bool announced = ReachesNetwork(url) || WithoutFragment(url) == WithoutFragment(here);
        if (!announced && self->NavigationCancelled(url))
            return;
        self->Resume();
        self->SyncSettings();
        self->Send("Page.navigateToHistoryEntry", {{"entryId", entry.value("id", 0)}});
    });
}

// The hold script's request: a navigation the page started, or a move in its history.
void Page::OnNavigationAsked(const json& params) {
    json payload = json::parse(params.value("payload", std::string()), nullptr, false);
    if (!payload.is_object() || popup_)
        return;
    if (payload.contains("d") && payload["d"].is_number_integer()) {
        GoInHistory(payload["d"].get<int>());
        return;
    }
    // Only what the hold script takes over: the page cannot have the host navigate it
    // anywhere the browser would not let it go by itself.
    std::string url = payload.value("u", std::string());
    if (_strnicmp(url.c_str(), "about:", 6) != 0 || NavigationCancelled(url))
        return;
    StartNavigation(url);
}

} // namespace quorvex_engine
