// A page's DevTools events, each turned into what its WebView2 handlers see.
#include "event_args.h"
#include "page.h"

namespace quorvex_engine {

namespace {

const char kBlankPage[] = "<!DOCTYPE html><html><head></head><body></body></html>";
// The Linux helper's first window starts on this page (browser_host.py's FIRST_PAGE); a
// page that takes that window over starts there.
const char kFirstPage[] = "data:text/html,";

// Snapshot first: a handler may add or remove handlers while it runs.
template <class H> std::vector<ComPtr<H>> Snapshot(const std::map<__int64, ComPtr<H>>& handlers) {
    std::vector<ComPtr<H>> out;
    for (const auto& entry : handlers)
        out.push_back(entry.second);
    return out;
}

} // namespace

void Page::OnEvent(const std::string& method, const json& params) {
    using Handler = void (Page::*)(const json&);
    static const std::map<std::string, Handler> handlers = {
        {"Fetch.requestPaused", &Page::OnRequestPaused},
        {"Page.frameNavigated", &Page::OnFrameNavigated},
        {"Page.loadEventFired", &Page::OnLoadEvent},
        {"Page.windowOpen", &Page::OnWindowOpen},
        {"Runtime.bindingCalled", &Page::OnBindingCalled},
        {"Page.javascriptDialogOpening", &Page::OnDialogOpening},
        {"Inspector.detached", &Page::OnInspectorGone},
        {"Inspector.targetCrashed", &Page::OnInspectorCrashed},
    };
    auto it = handlers.find(method);
    if (it == handlers.end())
        return;
    auto keep = shared_from_this();
    (this->*(it->second))(params);
}

// A top-level document request, held until the navigation handlers have had their say.
void Page::OnRequestPaused(const json& params) {
    std::string request = params.value("requestId", std::string());
    bool top = params.value("frameId", std::string()) == target_ && !popup_;
    if (!top) {
        Send("Fetch.continueRequest", {{"requestId", request}});
        return;
    }
    std::string uri = params.value("request", json::object()).value("url", std::string());
    bool cancel = NavigationCancelled(uri);
    if (closed_)
        return;
    if (cancel) {
        Send("Fetch.failRequest", {{"requestId", request}, {"errorReason", "Aborted"}});
    } else {
        // The settings given so far take effect for the document this request brings.
        SyncSettings();
        Send("Fetch.continueRequest", {{"requestId", request}});
    }
}

void Page::OnFrameNavigated(const json& params) {
    const json& frame = params.value("frame", json::object());
    if (frame.contains("parentId"))
        return;
    url_ = frame.value("url", std::string());
    renderer_gone_ = false; // a new document: a renderer runs it
    std::string unreachable = frame.value("unreachableUrl", std::string());
    unreachable_ = !unreachable.empty();
    if (!unreachable_)
        navigation_error_ = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (!unreachable.empty()) {
        url_ = unreachable;
        if (!applied_.error_page)
            Send("Page.setDocumentContent",
                 {{"frameId", frame.value("id", std::string())}, {"html", kBlankPage}});
    }
    if (popup_ && window_)
        SetWindowTextW(window_, ToWide(url_).c_str());
}

void Page::OnLoadEvent(const json&) {
    // The blank page a page starts on (or a spare page's past) is no history of the
    // host's: as in a new WebView2, its first document has nothing to go back to. Pruned
    // once loaded: while the navigation still ends, the browser keeps its entries.
    if (start_in_history_ && !popup_ && url_ != "about:blank" && url_ != kFirstPage) {
        start_in_history_ = false;
        Send("Page.resetNavigationHistory", json::object());
    }
    view_->Loaded();
    if (!popup_)
        NavigationCompleted(!unreachable_, unreachable_ ? navigation_error_
                                                        : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
}

void Page::NavigationCompleted(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
    ComPtr<ICoreWebView2> sender(owner_);
    auto args = Adopt(new NavigationCompletedArgs(success, status, navigation_id_));
    for (auto& handler : Snapshot(completed_handlers_))
        handler->Invoke(sender.Get(), args.Get());
}

void Page::OnWindowOpen(const json& params) {
    ComPtr<ICoreWebView2> sender(owner_);
    std::string uri = params.value("url", std::string());
    auto args = Adopt(new NewWindowRequestedArgs(ToWide(uri), params.value("userGesture", false)));
    for (auto& handler : Snapshot(new_window_handlers_))
        handler->Invoke(sender.Get(), args.Get());
    popup_decisions_.push_back({args->handled_ != FALSE, args->new_window_, uri});
    MatchPopups();
}

void Page::OnPopupTarget(const std::string& target) {
    popup_targets_.push_back(target);
    MatchPopups();
}

// A page's new-window requests and the targets the browser creates for them come in two
// streams; they pair up in order.
void Page::MatchPopups() {
    while (!popup_decisions_.empty() && !popup_targets_.empty()) {
        PopupDecision decision = popup_decisions_.front();
        popup_decisions_.pop_front();
        std::string target = popup_targets_.front();
        popup_targets_.pop_front();
        auto browser = this->browser();
        if (!browser)
            return;
        if (decision.new_window) {
            browser->DiscardPopup(target);
            decision.new_window->Navigate(ToWide(decision.url).c_str());
        } else if (decision.handled) {
            browser->DiscardPopup(target);
        } else {
            browser->OpenPopup(target, decision.url);
        }
    }
}

void Page::OnBindingCalled(const json& params) {
    if (params.value("name", std::string()) == kNavigationBindingName) {
        OnNavigationAsked(params);
        return;
    }
    if (params.value("name", std::string()) != kBindingName || !applied_.web_message)
        return;
    json payload = json::parse(params.value("payload", std::string()), nullptr, false);
    if (!payload.is_object())
        return;
    ComPtr<ICoreWebView2> sender(owner_);
    auto args = Adopt(new WebMessageArgs(ToWide(payload.value("s", std::string())),
                                         payload.value("m", std::string("null"))));
    for (auto& handler : Snapshot(message_handlers_))
        handler->Invoke(sender.Get(), args.Get());
}

// Default dialogs on (the I/O thread answers them when off): the view shows them.
void Page::OnDialogOpening(const json& params) {
    view_->DialogOpening(params);
}

void Page::OnInspectorGone(const json&) {
    if (popup_)
        OnTargetGone();
}

void Page::OnInspectorCrashed(const json& params) {
    if (popup_)
        OnInspectorGone(params);
    else
        OnRendererCrashed();
}

void Page::OnRendererCrashed() {
    // Told on the page's session and on the browser's: reported once.
    if (popup_ || closed_ || renderer_gone_)
        return;
    renderer_gone_ = true;
    suspended_ = false; // the next renderer starts active
    hung_ = false;
    if (asking_) {
        // A gone renderer answers nothing: the question is dropped, the pings go on.
        asking_ = pinging_ = false;
        ++ping_;
        SchedulePing();
    }
    RaiseProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
}

void Page::OnBrowserExited() {
    if (popup_ || closed_)
        return;
    RaiseProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
}

void Page::RaiseProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto keep = shared_from_this();
    ComPtr<ICoreWebView2> sender(owner_);
    auto args = Adopt(new ProcessFailedArgs(kind));
    for (auto& handler : Snapshot(failed_handlers_)) {
        if (closed_)
            break;
        handler->Invoke(sender.Get(), args.Get());
    }
}

namespace {
constexpr DWORD kPingEvery = 2000;
// Longer than any pause of a busy but healthy page between two tasks.
constexpr DWORD kAnswerWithin = 4000;
// WebView2 reports a renderer that stays unresponsive again and again, for example every
// 15 s: the host decides how long a hang it waits out.
constexpr DWORD kReportHangEvery = 15000;
} // namespace

void Page::SchedulePing() {
    if (closed_ || popup_ || pinging_)
        return;
    auto browser = this->browser();
    if (!browser || !browser->alive())
        return;
    pinging_ = true;
    std::weak_ptr<Page> weak = weak_from_this();
    browser->ui()->PostAfter(kPingEvery, [weak] {
        if (auto self = weak.lock()) {
            self->pinging_ = false;
            self->Ping();
        }
    });
}

void Page::Ping() {
    auto browser = this->browser();
    if (closed_ || !browser || !browser->alive())
        return;
    if (renderer_gone_ || session_.empty() || suspended_) {
        SchedulePing(); // nothing to ask until a new renderer runs the page, or it is resumed
        return;
    }
    pinging_ = asking_ = true;
    unsigned question = ++ping_;
    std::weak_ptr<Page> weak = weak_from_this();
    Send("Runtime.evaluate", {{"expression", "0"}, {"silent", true}},
         [weak, question](bool, const json&) {
             auto self = weak.lock();
             if (!self || self->ping_ != question)
                 return;
             ++self->ping_; // answered: the timer below finds nothing to report
             self->hung_ = false;
             self->pinging_ = self->asking_ = false;
             self->SchedulePing();
         });
    browser->ui()->PostAfter(kAnswerWithin, [weak, question] {
        if (auto self = weak.lock())
            self->ReportHang(question);
    });
}

// The question stays open: its answer ends the hang and starts the pings again. Until then
// the hang is reported now and again every kReportHangEvery.
void Page::ReportHang(unsigned question) {
    auto browser = this->browser();
    if (ping_ != question || closed_ || renderer_gone_ || !browser || !browser->alive())
        return;
    hung_ = true;
    RaiseProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    std::weak_ptr<Page> weak = weak_from_this();
    browser->ui()->PostAfter(kReportHangEvery, [weak, question] {
        if (auto self = weak.lock())
            self->ReportHang(question);
    });
}

} // namespace quorvex_engine
