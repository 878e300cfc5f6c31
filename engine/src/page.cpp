// A page's life: its target and session, settings, navigation, bounds and zoom.
#include "event_args.h"
#include "page.h"

#include <cmath>

namespace quorvex_engine {

// The page's side of web messages: a DevTools binding that the document-created bootstrap
// takes away from the page and wraps as window.chrome.webview.
const char kBindingName[] = "__quorvexEngineHost";

namespace {

// Runs in each new document before the page's own scripts. It keeps the binding and the JSON
// functions in local variables, so the page cannot replace them later. Subframes lose the binding
// but get no webview object, and without the binding nothing is installed. A posted message
// travels as an object with the page's address in s and the message's JSON text in m.
const char kBootstrap[] = R"((() => {
  const post = window.__quorvexEngineHost;
  if (typeof post !== 'function') return;
  try { delete window.__quorvexEngineHost; } catch (e) {}
  if (window !== window.top) return;
  const stringify = JSON.stringify, parse = JSON.parse, events = new EventTarget();
  const webview = {
    postMessage(message) {
      const json = stringify(message);
      if (json === undefined) throw new TypeError('postMessage: the message is not serializable');
      post(stringify({s: String(location.href), m: json}));
    },
    addEventListener: events.addEventListener.bind(events),
    removeEventListener: events.removeEventListener.bind(events),
  };
  Object.defineProperty(webview, '__quorvexEngineDeliver', {
    value: (json) => events.dispatchEvent(new MessageEvent('message', {data: parse(json)})),
  });
  if (typeof window.chrome !== 'object' || window.chrome === null) window.chrome = {};
  window.chrome.webview = webview;
})();)";

} // namespace

// A popup takes no owning reference, because the browser owns its popups and the two would keep
// each other alive. A main page holds one until Close.
Page::Page(std::shared_ptr<Browser> browser, HWND parent_window, bool popup)
    : parent(parent_window), keep_browser_(popup ? nullptr : browser), weak_browser_(browser),
      popup_(popup) {
    native_ = browser && browser->native_view();
    window = MakeViewWindow(this, parent, popup_);
    // A popup's window has a size of its own from the start, while a main page gets its bounds
    // through SetBounds.
    if (popup_)
        GetClientRect(window, &bounds);
    sink->window = window;
}

Page::~Page() {
    // Still set only if Close did not run. The sink is shared and may outlive the page, so its
    // window is cleared before the window is destroyed.
    if (window) {
        sink->window = nullptr;
        DestroyWindow(window);
    }
}

// When the page is closed or the browser is gone, the reply runs at once with ok false, before
// Send returns. Callers must be ready for that.
void Page::Send(const std::string& method, json params, DevTools::Reply reply) {
    auto browser = this->browser();
    if (!browser || !browser->devtools()) {
        if (reply)
            reply(false, json{{"message", "closed"}});
        return;
    }
    browser->devtools()->Send(method, std::move(params), session_, std::move(reply));
}

void Page::Create(const std::string& existing_target, std::function<void(HRESULT)> done) {
    std::weak_ptr<Page> weak = weak_from_this();
    // The shared end of all three ways to get a target. The flag is true only for a spare, which
    // is already running and must be attached at once; new targets and popups are attached by the
    // browser itself. Replies may arrive after the page is gone, hence the weak pointer.
    auto attach = [weak, done](const std::string& target, bool existing) {
        auto self = weak.lock();
        if (!self || self->closed_) {
            done(E_ABORT);
            return;
        }
        // Stored before a session exists, so that a Close during the wait can still close the
        // target.
        self->target_ = target;
        auto browser = self->browser();
        if (!browser) {
            done(E_ABORT);
            return;
        }
        browser->ClaimSession(target, existing, [weak, done](const std::string& session) {
            auto self = weak.lock();
            if (!self || session.empty() || self->closed_) {
                done(session.empty() ? kBrowserFailed : E_ABORT);
                return;
            }
            // The session is registered before SetUp sends anything, so events those commands
            // cause already find their page.
            self->session_ = session;
            if (auto browser = self->browser())
                browser->AddSession(self->session_, self);
            self->SetUp(done);
        });
    };
    auto browser = this->browser();
    if (!existing_target.empty()) {
        attach(existing_target, false);
        return;
    }
    if (native_ && !popup_ && browser->HasSpare()) {
        Browser::Spare spare = browser->TakeSpare();
        native_window_ = spare.window;
        attach(spare.target, true);
        return;
    }
    // A real window when the browser has them: the spare one is in use.
    browser->devtools()->Send("Target.createTarget",
                              {{"url", "about:blank"}, {"newWindow", native_}}, {},
                              [attach, done](bool ok, const json& result) {
                                  if (!ok) {
                                      done(kBrowserFailed);
                                      return;
                                  }
                                  attach(result.value("targetId", std::string()), false);
                              });
}

void Page::SetUp(std::function<void(HRESULT)> done) {
    // Everything is pipelined in order; the last reply finishes the set-up.
    auto failed = std::make_shared<bool>(false);
    // The flag is shared because the replies arrive after this function has returned.
    auto note = [failed](bool ok, const json&) {
        if (!ok)
            *failed = true;
    };
    Send("Page.enable", json::object(), note);
    Send("Runtime.enable", json::object(), note);
    if (!native_)
        Send("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, note);
    if (!popup_) {
        // Pauses only document requests, and before they are sent; images, scripts and other
        // resources are not held up.
        json pattern = {
            {"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}};
        Send("Fetch.enable", {{"patterns", json::array({pattern})}}, note);
        Send("Page.addScriptToEvaluateOnNewDocument", {{"source", kBootstrap}}, note);
        SyncSettings();
    }
    // Windows counts 96 DPI as a scale of 1, so 144 DPI gives 1.5.
    dpi_scale_ = ViewDpi(popup_ ? window : parent, window) / 96.0;
    if (native_ && Scale() != LaunchScale())
        ApplyNativeScale();
    if (!native_) {
        ApplyMetrics();
        Send("Page.startScreencast", {{"format", "png"}, {"everyNthFrame", 1}}, note);
    }
    // The new target is held paused until here. Resuming it any earlier could let a document load
    // without the bootstrap, the settings or the request filter.
    Send("Runtime.runIfWaitingForDebugger", json::object());
    std::weak_ptr<Page> weak = weak_from_this();
    // A harmless expression used as a marker: its reply comes after those of the commands above,
    // so by then the flag holds every failure noted.
    Send("Runtime.evaluate", {{"expression", "1"}}, [weak, done, failed](bool ok, const json&) {
        auto self = weak.lock();
        if (!self || !ok || *failed) {
            done(kBrowserFailed);
            return;
        }
        if (!self->native_) {
            done(S_OK);
        } else if (self->native_window_) {
            // A spare came with its window known and only needs placing; otherwise the window must
            // first be found, and done is passed on to that search.
            self->PlaceNativeWindow();
            done(S_OK);
        } else {
            self->FindNativeWindow(done);
        }
    });
}

void Page::Close() {
    if (closed_)
        return;
    if (auto browser = this->browser()) {
        // Only one spare is kept, so a second page closed while one is waiting has its target
        // closed instead.
        bool keep = native_ && !popup_ && native_window_ && browser->alive() &&
                    !browser->HasSpare() && !target_.empty() && !session_.empty();
        if (keep) {
            // A real window is slow to make and the browser ends with its last one: it
            // waits, empty and out of sight, for the next controller.
            ParkNativeWindow();
            // Navigation needs the session, so it goes out before the detach. Both must be sent
            // before closed_ is set, because browser() returns null from then on.
            Send("Page.navigate", {{"url", "about:blank"}});
            browser->devtools()->Send("Target.detachFromTarget", {{"sessionId", session_}});
            browser->KeepSpare({target_, native_window_});
        } else if (!target_.empty() && browser->devtools()) {
            ParkNativeWindow();
            browser->devtools()->Send("Target.closeTarget", {{"targetId", target_}});
        }
        if (!session_.empty())
            browser->RemoveSession(session_);
    }
    closed_ = true;
    if (window) {
        sink->window = nullptr;
        // The member is cleared first, so that messages arriving during DestroyWindow find a page
        // without a window.
        HWND view = std::exchange(window, nullptr);
        DestroyWindow(view);
    }
    // Host handlers may refer back to the web view; dropping them here breaks such a cycle.
    navigation_handlers.clear();
    completed_handlers.clear();
    new_window_handlers.clear();
    message_handlers.clear();
    auto last = std::move(keep_browser_); // may end the browser: last thing done here
}

void Page::OnTargetGone() {
    auto browser = this->browser();
    if (popup_ && browser) {
        // The browser's list may hold the last reference to this popup, so one is kept until the
        // call returns. Main pages do nothing here.
        auto keep = shared_from_this();
        browser->ClosePopup(this);
    }
}

void Page::SyncSettings() {
    sink->dialogs_enabled = settings.dialogs != FALSE;
    bool first = !settings_applied_once_;
    settings_applied_once_ = true;
    // Sends only what changed since the last call. The negations reduce each BOOL to on or off, so
    // a change from 1 to 2 is no change.
    if (first || !settings.script != !applied_.script)
        Send("Emulation.setScriptExecutionDisabled", {{"value", !settings.script}});
    // On the first call there is no binding to remove, so a setting that is off sends nothing.
    if (first ? settings.web_message != FALSE : !settings.web_message != !applied_.web_message)
        Send(settings.web_message ? "Runtime.addBinding" : "Runtime.removeBinding",
             {{"name", kBindingName}});
    applied_ = settings;
    SyncGuards();
}

void Page::Navigate(const std::string& target_url) {
    // Changed settings are sent ahead of the navigation, so the new document starts with them.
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

void Page::ApplyMetrics() {
    // Zero would mean no override to this command, so an empty rectangle is sent as at least one
    // pixel.
    int width = std::max<LONG>(1, bounds.right - bounds.left);
    int height = std::max<LONG>(1, bounds.bottom - bounds.top);
    double scale = Scale();
    Send("Emulation.setDeviceMetricsOverride",
         {{"width", static_cast<int>(std::lround(width / scale))},
          {"height", static_cast<int>(std::lround(height / scale))},
          {"deviceScaleFactor", scale},
          {"mobile", false}});
}

void Page::SetBounds(const RECT& new_bounds) {
    // Compared before the old bounds are overwritten. A mere move needs no new metrics in the
    // screencast view, but a native window must follow it.
    bool resized = new_bounds.right - new_bounds.left != bounds.right - bounds.left ||
                   new_bounds.bottom - new_bounds.top != bounds.bottom - bounds.top;
    bounds = new_bounds;
    FollowDpi();
    if (window && !popup_)
        MoveWindow(window, bounds.left, bounds.top, bounds.right - bounds.left,
                   bounds.bottom - bounds.top, TRUE);
    if (native_)
        PlaceNativeWindow();
    else if (resized && !session_.empty())
        ApplyMetrics();
}

void Page::SetVisible(bool show) {
    visible = show;
    // SW_SHOWNA shows the window without activating it, so the focus stays where it was.
    if (window)
        ShowWindow(window, show ? SW_SHOWNA : SW_HIDE);
    PlaceNativeWindow();
}

void Page::SetParent(HWND new_parent) {
    parent = new_parent;
    if (window && !popup_)
        ::SetParent(window, new_parent);
    FollowDpi();
    PlaceNativeWindow();
}

void Page::Focus() {
    // Our window's WM_SETFOCUS passes the focus on to the browser's; one that has it already
    // gets no WM_SETFOCUS.
    if (window && GetFocus() != window)
        SetFocus(window);
    else
        FocusNativeWindow();
}

void Page::SetZoom(double new_zoom) {
    // Limits the zoom to 0.25 through 5: 10 becomes 5 and 0.1 becomes 0.25. Before there is a
    // session the value is only stored, and SetUp applies it through Scale.
    zoom = std::min(5.0, std::max(0.25, new_zoom));
    if (session_.empty())
        return;
    if (!native_)
        ApplyMetrics();
    else
        ApplyNativeScale();
}

void Page::ApplyNativeScale() {
    // The browser draws its window at the system's scale (it is started so); a real window
    // keeps its size and the page is drawn larger or smaller in it.
    const double relative = Scale() / LaunchScale();
    // With zoom 1.5, display scale 1.5 and launch scale 1.5, Scale is 2.25 and the ratio 1.5, so
    // an override is sent. At zoom 1 the ratio is 1 and the override is removed. Zero width and
    // height leave the window's own size in force.
    if (relative == 1.0)
        Send("Emulation.clearDeviceMetricsOverride", json::object());
    else
        Send("Emulation.setDeviceMetricsOverride",
             {{"width", 0}, {"height", 0}, {"deviceScaleFactor", Scale()}, {"mobile", false}});
}

void Page::FollowDpi() {
    double scale = ViewDpi(popup_ ? window : parent, window) / 96.0;
    if (scale == dpi_scale_)
        return;
    // Recorded even when there is no session yet; only the redraw is skipped.
    dpi_scale_ = scale;
    if (session_.empty() || closed_)
        return;
    if (native_)
        ApplyNativeScale();
    else
        ApplyMetrics();
}

} // namespace quorvex_engine
