// The browser of one environment: its start and end, and the router that hands DevTools
// messages to its pages (screencast frames and dialogs on the I/O thread, the rest on the UI
// thread).
#include "page.h"
#include "io_loop.h"
#include "thread.h"
#include "window_agent.h"

namespace quorvex_engine {

// What the I/O thread needs: frames are decoded and acknowledged there, dialogs that
// must not block are answered there; everything else goes to the UI thread.
struct Browser::Router {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<ReaderShare>> shares;
    std::weak_ptr<Browser> browser;
    std::shared_ptr<UiQueue> ui;
    std::weak_ptr<DevTools> devtools;

    std::shared_ptr<ReaderShare> Share(const std::string& session) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = shares.find(session);
        return it == shares.end() ? nullptr : it->second;
    }

    void OnEvent(const std::string& method, const json& params, const std::string& session) {
        if (method == "Page.screencastFrame") {
            auto tools = devtools.lock();
            if (tools)
                tools->Send("Page.screencastFrameAck",
                            {{"sessionId", params.value("sessionId", 0)}}, session);
            auto share = Share(session);
            if (share && share->frames)
                TakeFrame(*share->frames, params.value("data", std::string()));
            return;
        }
        if (method == "Page.javascriptDialogOpening") {
            auto share = Share(session);
            if (share && !share->dialogs_enabled) {
                // Answered at once so that the page never waits on a dialog nobody sees.
                std::string type = params.value("type", std::string());
                bool accept = type == "alert" || type == "beforeunload";
                if (auto tools = devtools.lock())
                    tools->Send("Page.handleJavaScriptDialog", {{"accept", accept}}, session);
                return;
            }
        }
        std::weak_ptr<Browser> weak = browser;
        ui->Post([weak, method, params, session] {
            if (auto self = weak.lock())
                self->Dispatch(method, params, session);
        });
    }
};

Browser::Browser() : ui_(UiQueue::ForCurrentThread()) {}

Browser::~Browser() {
    Shutdown();
}

void Browser::Start(std::wstring browser_folder, std::wstring user_data_folder,
                    std::wstring arguments, std::function<void(HRESULT)> done) {
    browser_folder_ = browser_folder;
    router_ = std::make_shared<Router>();
    router_->browser = weak_from_this();
    router_->ui = ui_;
    devtools_ = std::make_shared<DevTools>(ui_);
    router_->devtools = devtools_;
    std::weak_ptr<Browser> weak = weak_from_this();
    auto router = router_;
    auto devtools = devtools_;
    auto ui = ui_;
    // The launcher goes on as the browser's I/O thread: under Wine each thread that ends
    // leaves its stack behind until the next ends, and each that lives keeps one.
    const bool started = StartThread([=]() mutable {
        auto launch = std::make_shared<LaunchResult>(
            LaunchBrowser(browser_folder, user_data_folder, arguments));
        HRESULT error = launch->error;
        auto loop = std::make_shared<IoLoop>();
        std::shared_ptr<WindowAgent> agent;
        if (SUCCEEDED(error)) {
            devtools->Open(
                loop, launch->to_browser, launch->from_browser,
                [router](const std::string& m, const json& p, const std::string& s) {
                    router->OnEvent(m, p, s);
                },
                [weak, ui] {
                    ui->Post([weak] {
                        if (auto self = weak.lock())
                            self->OnDropped();
                    });
                });
            launch->to_browser = launch->from_browser = nullptr; // the connection's now
            if (launch->control) {
                agent = std::make_shared<WindowAgent>(ui, launch->control, launch->status);
                launch->control = launch->status = nullptr; // the agent's now
                agent->Start(*loop);
            }
        }
        devtools.reset();
        router.reset();
        // Moved: the host's handler and the browser are let go on the UI thread only.
        ui->Post([weak, launch, agent, error, done = std::move(done)] {
            auto self = weak.lock();
            if (!self) {
                if (agent)
                    agent->Close();
                EndBrowser(*launch);
                return;
            }
            self->Started(launch, agent, error, std::move(done));
        });
        // Until the browser's pipes and the helper's have closed.
        loop->Run();
    });
    if (!started)
        ui->Post([done = std::move(done)] { done(E_OUTOFMEMORY); });
}

void Browser::Started(std::shared_ptr<LaunchResult> launch, std::shared_ptr<WindowAgent> agent,
                      HRESULT error, std::function<void(HRESULT)> done) {
    launch_ = *launch;
    launch->control = launch->status = launch->job = launch->lock = nullptr;
    agent_ = std::move(agent);
    if (FAILED(error)) {
        Shutdown();
        done(error);
        return;
    }
    // New pages (ours and the windows pages open) are attached by the browser and wait
    // until set up, so that a new window runs nothing before the host decides.
    devtools_->Send("Target.setDiscoverTargets", {{"discover", true}});
    devtools_->Send("Target.setAutoAttach",
                    {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    std::weak_ptr<Browser> weak = weak_from_this();
    devtools_->Send("Browser.getVersion", json::object(), {}, [weak](bool ok, const json& result) {
        auto self = weak.lock();
        if (self && ok)
            self->version_ = result.value("product", std::string());
    });
    CheckVersion(); // the version started, for the later checks
    CheckVersionHourly();
    // A browser with real windows starts with one: the first controller's page.
    devtools_->Send("Target.getTargets", json::object(), {},
                    [weak, done](bool ok, const json& result) {
                        auto self = weak.lock();
                        if (!self)
                            return;
                        if (ok && self->native_view()) {
                            for (const auto& info : result.value("targetInfos", json::array()))
                                if (info.value("type", std::string()) == "page") {
                                    self->spare_.target = info.value("targetId", std::string());
                                    break;
                                }
                        }
                        done(ok && !self->version_.empty() ? S_OK : kBrowserFailed);
                    });
}

void Browser::Shutdown() {
    if (ended_ && !agent_ && !launch_.job && !launch_.lock)
        return;
    ended_ = true;
    popups_.clear();
    if (devtools_ && devtools_->alive())
        devtools_->Send("Browser.close");
    // Closing our end of the pipe ends the browser; the helper ends whatever is left.
    if (devtools_)
        devtools_->Close();
    if (agent_)
        agent_->Close();
    agent_.reset();
    EndBrowser(launch_);
}

Browser::Spare Browser::TakeSpare() {
    return std::exchange(spare_, Spare{});
}

void Browser::KeepSpare(Spare spare) {
    spare_ = std::move(spare);
}

std::pair<int, int> Browser::NextFindSize() {
    // Widths 40 px apart, so that a window manager's frame never makes two alike, and
    // above the browser's smallest window.
    int k = finds_++ % 16;
    return {520 + 40 * k, 360};
}

void Browser::ClaimSession(const std::string& target, bool existing,
                           std::function<void(const std::string&)> done) {
    auto it = attached_.find(target);
    if (it != attached_.end()) {
        std::string session = it->second;
        attached_.erase(it);
        done(session);
        return;
    }
    claims_[target] = done;
    // Should the browser not attach it, attach it ourselves: at once when it existed before
    // (the browser attached it to nobody, or to a controller that has gone), else after a
    // while.
    std::weak_ptr<Browser> weak = weak_from_this();
    auto attach = [weak, target] {
        auto self = weak.lock();
        if (!self || !self->claims_.count(target))
            return;
        self->devtools_->Send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}},
                              {}, [weak, target](bool ok, const json& result) {
                                  auto self = weak.lock();
                                  if (!self)
                                      return;
                                  auto claim = self->claims_.find(target);
                                  if (claim == self->claims_.end())
                                      return;
                                  auto done = std::move(claim->second);
                                  self->claims_.erase(claim);
                                  done(ok ? result.value("sessionId", std::string())
                                          : std::string());
                              });
    };
    if (existing)
        ui_->Post(attach);
    else
        ui_->PostAfter(5000, attach);
}

void Browser::AddSession(const std::string& session, const std::shared_ptr<Page>& page) {
    sessions_[session] = page;
    std::lock_guard<std::mutex> lock(router_->mutex);
    router_->shares[session] = page->reader_share();
}

void Browser::RemoveSession(const std::string& session) {
    sessions_.erase(session);
    std::lock_guard<std::mutex> lock(router_->mutex);
    router_->shares.erase(session);
}

void Browser::Dispatch(const std::string& method, const json& params, const std::string& session) {
    if (session.empty()) {
        if (method == "Target.attachedToTarget") {
            OnTargetAttached(params);
        } else if (method == "Target.targetCreated" || method == "Target.targetInfoChanged") {
            CloseDevToolsTarget(params.value("targetInfo", json::object()));
        } else if (method == "Target.targetDestroyed" || method == "Target.targetCrashed") {
            std::string target = params.value("targetId", std::string());
            attached_.erase(target);
            if (spare_.target == target)
                spare_ = Spare{};
            bool crashed = method == "Target.targetCrashed";
            for (auto& entry : std::map<std::string, std::weak_ptr<Page>>(sessions_)) {
                auto page = entry.second.lock();
                if (page && page->target() == target) {
                    if (crashed)
                        page->OnRendererCrashed();
                    page->OnTargetGone();
                }
            }
        }
        return;
    }
    auto it = sessions_.find(session);
    if (it == sessions_.end())
        return;
    if (auto page = it->second.lock())
        page->OnEvent(method, params);
}

void Browser::OnTargetAttached(const json& params) {
    const json& info = params.value("targetInfo", json::object());
    std::string session = params.value("sessionId", std::string());
    std::string target = info.value("targetId", std::string());
    if (info.value("type", std::string()) != "page") {
        devtools_->Send("Runtime.runIfWaitingForDebugger", json::object(), session);
        return;
    }
    auto claim = claims_.find(target);
    if (claim != claims_.end()) {
        auto done = std::move(claim->second);
        claims_.erase(claim);
        done(session);
        return;
    }
    attached_[target] = session;
    std::string opener = info.value("openerId", std::string());
    for (auto& entry : sessions_) {
        auto page = entry.second.lock();
        if (!opener.empty() && page && page->target() == opener) {
            page->OnPopupTarget(target);
            return;
        }
    }
    // Left waiting: a page of ours that is being created is claimed in a moment.
    CloseDevToolsTarget(info);
}

// A real browser window has its own keys for DevTools; they open nothing unless a page of
// ours allows DevTools.
void Browser::CloseDevToolsTarget(const json& info) {
    if (info.value("url", std::string()).rfind("devtools://", 0) != 0)
        return;
    for (auto& entry : sessions_) {
        auto page = entry.second.lock();
        if (page && page->settings().dev_tools)
            return;
    }
    devtools_->Send("Target.closeTarget", {{"targetId", info.value("targetId", std::string())}});
}

void Browser::OnDropped() {
    bool unasked = !ended_;
    ended_ = true;
    if (agent_)
        agent_->Close();
    EndBrowser(launch_);
    // A page being made waits for its session no longer: its controller request fails now,
    // from the queue as any answer, not inside this.
    for (auto& claim : std::exchange(claims_, {}))
        ui_->Post([done = std::move(claim.second)] { done(std::string()); });
    if (!unasked)
        return;
    // Every page is told, after the browser is counted gone: a handler's calls fail at once.
    std::vector<std::shared_ptr<Page>> pages;
    for (auto& entry : sessions_)
        if (auto page = entry.second.lock())
            pages.push_back(page);
    auto keep = shared_from_this();
    for (auto& page : pages)
        page->OnBrowserExited();
}

void Browser::OpenPopup(const std::string& target, const std::string& url) {
    auto popup = std::make_shared<Page>(shared_from_this(), nullptr, true, url);
    popups_.push_back(popup);
    std::weak_ptr<Page> weak = popup;
    std::weak_ptr<Browser> self = weak_from_this();
    popup->Create(target, [weak, self](HRESULT error) {
        auto page = weak.lock();
        auto browser = self.lock();
        if (FAILED(error) && page && browser)
            browser->ClosePopup(page.get());
    });
}

void Browser::DiscardPopup(const std::string& target) {
    // Closed while it waits, it would leave its opener unable to open more windows; so it
    // runs first, once every request it makes is held back, and is closed right after.
    auto it = attached_.find(target);
    if (it == attached_.end()) {
        devtools_->Send("Target.closeTarget", {{"targetId", target}});
        return;
    }
    std::string session = it->second;
    attached_.erase(it);
    json everything = {{"urlPattern", "*"}};
    std::weak_ptr<Browser> weak = weak_from_this();
    devtools_->Send("Fetch.enable", {{"patterns", json::array({everything})}}, session,
                    [weak, session, target](bool, const json&) {
                        auto self = weak.lock();
                        if (!self)
                            return;
                        self->devtools_->Send("Runtime.runIfWaitingForDebugger", json::object(),
                                              session);
                        self->devtools_->Send("Target.closeTarget", {{"targetId", target}});
                    });
}

void Browser::ClosePopup(Page* popup) {
    for (auto it = popups_.begin(); it != popups_.end(); ++it) {
        if (it->get() == popup) {
            auto keep = *it;
            popups_.erase(it);
            keep->Close();
            return;
        }
    }
}

} // namespace quorvex_engine
