// A page's life: its target and session, settings, navigation, bounds and zoom.
#include "event_args.h"
#include "page.h"

namespace quorvex_engine {

// The page's side of web messages: a DevTools binding that the document-created bootstrap
// takes away from the page and wraps as window.chrome.webview.
const char kBindingName[] = "__quorvexEngineHost";

namespace {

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

Page::Page(std::shared_ptr<Browser> browser, HWND parent_window, bool popup, std::string url)
    : url_(std::move(url)), parent_(parent_window), keep_browser_(popup ? nullptr : browser),
      weak_browser_(browser), popup_(popup) {
    window_ = MakeViewWindow(this, parent_, popup_);
    if (popup_)
        GetClientRect(window_, &bounds_);
    view_ = browser && browser->native_view() ? MakeNativeView(*this) : MakeScreencastView(*this);
}

Page::~Page() {
    if (window_)
        DestroyWindow(window_);
}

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
    auto attach = [weak, done](const std::string& target, bool existing) {
        auto self = weak.lock();
        if (!self || self->closed_) {
            done(E_ABORT);
            return;
        }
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
    if (view_->TakesSpare() && browser->HasSpare()) {
        Browser::Spare spare = browser->TakeSpare();
        view_->UseWindow(spare.window);
        attach(spare.target, true);
        return;
    }
    // A real window when the browser has them: the spare one is in use.
    browser->devtools()->Send("Target.createTarget",
                              {{"url", "about:blank"}, {"newWindow", view_->RealWindow()}}, {},
                              [attach, done](bool ok, const json& result) {
                                  if (!ok) {
                                      done(kBrowserFailed);
                                      return;
                                  }
                                  attach(result.value("targetId", std::string()), false);
                              });
}

void Page::SetUp(std::function<void(HRESULT)> done) {
    // Everything is pipelined in order; the last reply finishes the set-up. The controller
    // waits for it: a navigation sent before the page's renderer has answered can commit a
    // document without the set-up's scripts and bindings.
    auto failed = std::make_shared<bool>(false);
    DevTools::Reply note = [failed](bool ok, const json&) {
        if (!ok)
            *failed = true;
    };
    Send("Page.enable", json::object(), note);
    Send("Runtime.enable", json::object(), note);
    view_->BeginSetUp(note);
    if (!popup_) {
        json pattern = {
            {"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}};
        Send("Fetch.enable", {{"patterns", json::array({pattern})}}, note);
        Send("Runtime.addBinding", {{"name", std::string(kNavigationBindingName)}}, note);
        Send("Page.addScriptToEvaluateOnNewDocument", {{"source", NavigationHoldScript()}}, note);
        Send("Page.addScriptToEvaluateOnNewDocument", {{"source", kBootstrap}}, note);
        SyncSettings();
    }
    dpi_scale_ = ViewDpi(popup_ ? window_ : parent_, window_) / 96.0;
    view_->EndSetUp(note);
    Send("Runtime.runIfWaitingForDebugger", json::object());
    std::weak_ptr<Page> weak = weak_from_this();
    Send("Runtime.evaluate", {{"expression", "1"}}, [weak, done, failed](bool ok, const json&) {
        auto self = weak.lock();
        if (!self || !ok || *failed) {
            done(kBrowserFailed);
            return;
        }
        self->view_->Ready([weak, done](HRESULT error) {
            if (auto self = weak.lock(); self && SUCCEEDED(error))
                self->SchedulePing();
            done(error);
        });
    });
}

void Page::Close() {
    if (closed_)
        return;
    if (auto browser = this->browser()) {
        const XWindow spare = view_->SpareWindow();
        bool keep = spare && browser->alive() && !browser->HasSpare() && !target_.empty() &&
                    !session_.empty();
        if (keep) {
            // A real window is slow to make and the browser ends with its last one: it
            // waits, empty and out of sight, for the next controller.
            view_->Park();
            Send("Page.navigate", {{"url", "about:blank"}});
            browser->devtools()->Send("Target.detachFromTarget", {{"sessionId", session_}});
            browser->KeepSpare({target_, spare});
        } else if (!target_.empty() && browser->devtools()) {
            view_->Park();
            browser->devtools()->Send("Target.closeTarget", {{"targetId", target_}});
        }
        if (!session_.empty())
            browser->RemoveSession(session_);
    }
    closed_ = true;
    if (window_) {
        HWND view = std::exchange(window_, nullptr);
        DestroyWindow(view);
    }
    navigation_handlers_.clear();
    completed_handlers_.clear();
    new_window_handlers_.clear();
    message_handlers_.clear();
    failed_handlers_.clear();
    auto last = std::move(keep_browser_); // may end the browser: last thing done here
}

void Page::OnTargetGone() {
    auto browser = this->browser();
    if (popup_ && browser) {
        auto keep = shared_from_this();
        browser->ClosePopup(this);
    }
}

void Page::SetSettings(const PageSettings& settings) {
    settings_ = settings;
    // Dialogs are answered by the I/O thread, so that a page never waits on them.
    share_->dialogs_enabled = settings_.dialogs != FALSE;
}

void Page::AddScript(const std::string& source, std::function<void(bool ok, int id)> done) {
    int id = next_script_++;
    scripts_.push_back({id, source, {}});
    std::weak_ptr<Page> weak = weak_from_this();
    Send("Page.addScriptToEvaluateOnNewDocument", {{"source", source}},
         [weak, id, done](bool ok, const json& result) {
             if (auto page = weak.lock()) {
                 for (auto& entry : page->scripts_)
                     if (entry.id == id)
                         entry.identifier = result.value("identifier", std::string());
             }
             done(ok, id);
         });
}

void Page::RemoveScript(int id) {
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
        if (it->id == id) {
            if (!it->identifier.empty())
                Send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", it->identifier}});
            scripts_.erase(it);
            break;
        }
    }
}

void Page::SyncSettings() {
    share_->dialogs_enabled = settings_.dialogs != FALSE;
    bool first = !settings_applied_once_;
    settings_applied_once_ = true;
    if (first || !settings_.script != !applied_.script)
        Send("Emulation.setScriptExecutionDisabled", {{"value", !settings_.script}});
    if (first ? settings_.web_message != FALSE : !settings_.web_message != !applied_.web_message)
        Send(settings_.web_message ? "Runtime.addBinding" : "Runtime.removeBinding",
             {{"name", kBindingName}});
    applied_ = settings_;
    SyncGuards();
    view_->SettingsApplied();
}

void Page::SetBounds(const RECT& new_bounds) {
    bool resized = new_bounds.right - new_bounds.left != bounds_.right - bounds_.left ||
                   new_bounds.bottom - new_bounds.top != bounds_.bottom - bounds_.top;
    bounds_ = new_bounds;
    FollowDpi();
    if (window_ && !popup_)
        MoveWindow(window_, bounds_.left, bounds_.top, bounds_.right - bounds_.left,
                   bounds_.bottom - bounds_.top, TRUE);
    view_->Moved(resized);
}

void Page::SetBoundsAndZoom(const RECT& new_bounds, double new_zoom) {
    zoom_ = new_zoom;
    SetBounds(new_bounds);
    SetZoom(new_zoom);
}

void Page::SetVisible(bool show) {
    visible_ = show;
    if (show)
        Resume();
    if (window_)
        ShowWindow(window_, show ? SW_SHOWNA : SW_HIDE);
    view_->Moved(false);
    // A hidden page is the moment a host can take a new browser unnoticed.
    if (!show && !popup_)
        if (auto browser = this->browser())
            browser->CheckVersion();
}

void Page::Suspend(std::function<void(bool)> done) {
    suspending_ = true;
    std::weak_ptr<Page> weak = weak_from_this();
    Send("Page.setWebLifecycleState", {{"state", "frozen"}}, [weak, done](bool ok, const json&) {
        auto self = weak.lock();
        ok = ok && self && !self->closed_;
        // Resumed, shown or navigated while the browser froze it: "active" went after
        // "frozen" on the same pipe, so it runs again.
        if (ok && !self->suspending_)
            ok = false;
        if (self)
            self->suspending_ = false;
        if (ok)
            self->suspended_ = true;
        done(ok);
    });
}

void Page::Resume() {
    if (!suspended_ && !suspending_)
        return;
    suspended_ = suspending_ = false;
    Send("Page.setWebLifecycleState", {{"state", "active"}});
}

void Page::SetParent(HWND new_parent) {
    parent_ = new_parent;
    if (window_ && !popup_)
        ::SetParent(window_, new_parent);
    FollowDpi();
    view_->Moved(false);
}

void Page::ParentMoved() {
    if (!closed_)
        view_->Moved(false);
}

void Page::Focus() {
    // Our window's WM_SETFOCUS passes the focus on to the browser's; one that has it already
    // gets no WM_SETFOCUS.
    if (window_ && GetFocus() != window_)
        SetFocus(window_);
    else
        view_->Focus();
}

void Page::SetZoom(double new_zoom) {
    zoom_ = std::min(5.0, std::max(0.25, new_zoom));
    if (session_.empty())
        return;
    view_->Rescale();
}

void Page::FollowDpi() {
    double scale = ViewDpi(popup_ ? window_ : parent_, window_) / 96.0;
    if (scale == dpi_scale_)
        return;
    dpi_scale_ = scale;
    if (session_.empty() || closed_)
        return;
    view_->Rescale();
}

} // namespace quorvex_engine
