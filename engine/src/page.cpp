// The browser of one environment and its pages: DevTools set-up, events, painting, input.
#include "page.h"

#include <wincodec.h>
#include <windowsx.h>

#include <cmath>

namespace quorvex_engine {

namespace {

// The page's side of web messages: a DevTools binding that the document-created bootstrap
// takes away from the page and wraps as window.chrome.webview.
const char kBindingName[] = "__quorvexEngineHost";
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

const char kBlankPage[] = "<!DOCTYPE html><html><head></head><body></body></html>";
const wchar_t kViewClass[] = L"QuorvexEngineView";
const wchar_t kPopupClass[] = L"QuorvexEnginePopup";

std::vector<uint8_t> Base64Decode(const std::string& text) {
    static int8_t table[256];
    static std::once_flag built;
    std::call_once(built, [] {
        memset(table, -1, sizeof table);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    });
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int8_t v = table[static_cast<uint8_t>(c)];
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return out;
}

// Decodes a PNG or JPEG frame to top-down BGRA with WIC (reader thread).
bool DecodeFrame(const std::vector<uint8_t>& data, int& width, int& height,
                 std::vector<uint32_t>& pixels) {
    thread_local IWICImagingFactory* factory = nullptr;
    if (!factory) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
            return false;
    }
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    bool ok = false;
    UINT w = 0, h = 0;
    if (SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(data.data()),
                                               static_cast<DWORD>(data.size()))) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                   &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) &&
        SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA,
                                        WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(converter->GetSize(&w, &h)) && w && h) {
        std::vector<uint32_t> out(static_cast<size_t>(w) * h);
        if (SUCCEEDED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(out.size() * 4),
                                            reinterpret_cast<BYTE*>(out.data())))) {
            width = static_cast<int>(w);
            height = static_cast<int>(h);
            pixels.swap(out);
            ok = true;
        }
    }
    if (converter)
        converter->Release();
    if (frame)
        frame->Release();
    if (decoder)
        decoder->Release();
    if (stream)
        stream->Release();
    return ok;
}

int Modifiers() {
    int m = 0;
    if (GetKeyState(VK_MENU) < 0)
        m |= 1;
    if (GetKeyState(VK_CONTROL) < 0)
        m |= 2;
    if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0)
        m |= 4;
    if (GetKeyState(VK_SHIFT) < 0)
        m |= 8;
    return m;
}

// DOM key values of the keys that have no character of their own.
const char* KeyName(WPARAM vk) {
    switch (vk) {
    case VK_BACK:
        return "Backspace";
    case VK_TAB:
        return "Tab";
    case VK_RETURN:
        return "Enter";
    case VK_ESCAPE:
        return "Escape";
    case VK_SPACE:
        return " ";
    case VK_PRIOR:
        return "PageUp";
    case VK_NEXT:
        return "PageDown";
    case VK_END:
        return "End";
    case VK_HOME:
        return "Home";
    case VK_LEFT:
        return "ArrowLeft";
    case VK_UP:
        return "ArrowUp";
    case VK_RIGHT:
        return "ArrowRight";
    case VK_DOWN:
        return "ArrowDown";
    case VK_INSERT:
        return "Insert";
    case VK_DELETE:
        return "Delete";
    case VK_SHIFT:
        return "Shift";
    case VK_CONTROL:
        return "Control";
    case VK_MENU:
        return "Alt";
    case VK_F5:
        return "F5";
    case VK_F12:
        return "F12";
    default:
        return nullptr;
    }
}

void RegisterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            return DefWindowProcW(w, m, wp, lp);
        };
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kViewClass;
        RegisterClassExW(&wc);
        wc.style = 0;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kPopupClass;
        RegisterClassExW(&wc);
    });
}

} // namespace

// ---- Browser ----

// What the reader thread needs: frames are decoded and acknowledged there, dialogs that
// must not block are answered there; everything else goes to the UI thread.
struct Browser::Router {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<FrameSink>> sinks;
    std::weak_ptr<Browser> browser;
    std::shared_ptr<UiQueue> ui;
    std::weak_ptr<DevTools> devtools;

    std::shared_ptr<FrameSink> Sink(const std::string& session) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sinks.find(session);
        return it == sinks.end() ? nullptr : it->second;
    }

    void OnEvent(const std::string& method, const json& params, const std::string& session) {
        if (method == "Page.screencastFrame") {
            auto tools = devtools.lock();
            if (tools)
                tools->Send("Page.screencastFrameAck",
                            {{"sessionId", params.value("sessionId", 0)}}, session);
            auto sink = Sink(session);
            if (!sink)
                return;
            int width = 0, height = 0;
            std::vector<uint32_t> pixels;
            if (!DecodeFrame(Base64Decode(params.value("data", std::string())), width, height,
                             pixels))
                return;
            {
                std::lock_guard<std::mutex> lock(sink->mutex);
                sink->width = width;
                sink->height = height;
                sink->pixels.swap(pixels);
            }
            ++sink->frames;
            HWND window = sink->window;
            if (window)
                InvalidateRect(window, nullptr, FALSE);
            return;
        }
        if (method == "Page.javascriptDialogOpening") {
            auto sink = Sink(session);
            if (sink && !sink->dialogs_enabled) {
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
                    std::function<void(HRESULT)> done) {
    router_ = std::make_shared<Router>();
    router_->browser = weak_from_this();
    router_->ui = ui_;
    devtools_ = std::make_shared<DevTools>(ui_);
    router_->devtools = devtools_;
    std::weak_ptr<Browser> weak = weak_from_this();
    auto router = router_;
    auto devtools = devtools_;
    auto ui = ui_;
    std::thread([=]() mutable {
        auto launch =
            std::make_shared<LaunchResult>(LaunchBrowser(browser_folder, user_data_folder));
        HRESULT error = launch->error;
        if (SUCCEEDED(error)) {
            bool open = devtools->Open(
                launch->port, launch->path,
                [router](const std::string& m, const json& p, const std::string& s) {
                    router->OnEvent(m, p, s);
                },
                [weak, ui] {
                    ui->Post([weak] {
                        if (auto self = weak.lock())
                            self->OnDropped();
                    });
                });
            if (!open)
                error = kBrowserFailed;
        }
        if (FAILED(error))
            EndBrowser(*launch);
        // Moved: the host's handler and the browser are let go on the UI thread only.
        ui->Post([weak, launch, error, done = std::move(done)] {
            auto self = weak.lock();
            if (!self) {
                EndBrowser(*launch);
                return;
            }
            self->launch_ = *launch;
            if (FAILED(error)) {
                self->ended_ = true;
                done(error);
                return;
            }
            // New pages (ours and the windows pages open) are attached by the browser and
            // wait until set up, so that a new window runs nothing before the host decides.
            self->devtools_->Send("Target.setDiscoverTargets", {{"discover", true}});
            self->devtools_->Send(
                "Target.setAutoAttach",
                {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
            self->devtools_->Send("Browser.getVersion", json::object(), {},
                                  [weak, done](bool ok, const json& result) {
                                      auto self = weak.lock();
                                      if (!self)
                                          return;
                                      if (ok)
                                          self->version_ = result.value("product", std::string());
                                      done(ok ? S_OK : kBrowserFailed);
                                  });
        });
    }).detach();
}

void Browser::Shutdown() {
    if (ended_ && launch_.lifeline == INVALID_SOCKET && !launch_.job)
        return;
    ended_ = true;
    popups_.clear();
    if (devtools_ && devtools_->alive())
        devtools_->Send("Browser.close");
    // The watchdog (or the job) ends whatever Browser.close leaves.
    EndBrowser(launch_);
}

void Browser::ClaimSession(const std::string& target,
                           std::function<void(const std::string&)> done) {
    auto it = attached_.find(target);
    if (it != attached_.end()) {
        std::string session = it->second;
        attached_.erase(it);
        done(session);
        return;
    }
    claims_[target] = done;
    // Should the browser not attach it, attach it ourselves after a while.
    std::weak_ptr<Browser> weak = weak_from_this();
    auto ui = ui_;
    std::thread([weak, ui, target] {
        Sleep(5000);
        ui->Post([weak, target] {
            auto self = weak.lock();
            if (!self || !self->claims_.count(target))
                return;
            self->devtools_->Send(
                "Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {},
                [weak, target](bool ok, const json& result) {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    auto claim = self->claims_.find(target);
                    if (claim == self->claims_.end())
                        return;
                    auto done = std::move(claim->second);
                    self->claims_.erase(claim);
                    done(ok ? result.value("sessionId", std::string()) : std::string());
                });
        });
    }).detach();
}

void Browser::AddSession(const std::string& session, const std::shared_ptr<Page>& page) {
    sessions_[session] = page;
    std::lock_guard<std::mutex> lock(router_->mutex);
    router_->sinks[session] = page->sink;
}

void Browser::RemoveSession(const std::string& session) {
    sessions_.erase(session);
    std::lock_guard<std::mutex> lock(router_->mutex);
    router_->sinks.erase(session);
}

void Browser::Dispatch(const std::string& method, const json& params, const std::string& session) {
    if (session.empty()) {
        if (method == "Target.attachedToTarget") {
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
                if (!opener.empty() && page && page->target_ == opener) {
                    page->OnPopupTarget(target);
                    return;
                }
            }
        } else if (method == "Target.targetDestroyed" || method == "Target.targetCrashed") {
            std::string target = params.value("targetId", std::string());
            attached_.erase(target);
            for (auto& entry : std::map<std::string, std::weak_ptr<Page>>(sessions_)) {
                auto page = entry.second.lock();
                if (page && page->target_ == target)
                    page->OnTargetGone();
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

void Browser::OnDropped() {
    ended_ = true;
    EndBrowser(launch_);
}

void Browser::OpenPopup(const std::string& target, const std::string& url) {
    auto popup = std::make_shared<Page>(shared_from_this(), nullptr, true);
    popup->url = url;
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

void Browser::OpenDevTools(const std::string& target) {
    std::string endpoint = "127.0.0.1:" + std::to_string(launch_.port);
    std::string url = "http://" + endpoint + "/devtools/inspector.html?ws=" + endpoint +
                      "/devtools/page/" + target;
    std::weak_ptr<Browser> weak = weak_from_this();
    devtools_->Send("Target.createTarget", {{"url", url}}, {},
                    [weak, url](bool ok, const json& result) {
                        auto self = weak.lock();
                        if (ok && self)
                            self->OpenPopup(result.value("targetId", std::string()), url);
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

// ---- Page ----

Page::Page(std::shared_ptr<Browser> browser, HWND parent_window, bool popup)
    : parent(parent_window), keep_browser_(popup ? nullptr : browser), weak_browser_(browser),
      popup_(popup) {
    RegisterClasses();
    if (popup_) {
        window = CreateWindowExW(0, kPopupClass, L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        GetClientRect(window, &bounds);
    } else {
        window = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_VISIBLE, 0, 0,
                                 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Page::ViewProc));
    sink->window = window;
}

Page::~Page() {
    if (window) {
        sink->window = nullptr;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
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
    auto attach = [weak, done](const std::string& target) {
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
        browser->ClaimSession(target, [weak, done](const std::string& session) {
            auto self = weak.lock();
            if (!self || session.empty() || self->closed_) {
                done(session.empty() ? kBrowserFailed : E_ABORT);
                return;
            }
            self->session_ = session;
            if (auto browser = self->browser())
                browser->AddSession(self->session_, self);
            // Everything is pipelined in order; the last reply finishes the set-up.
            auto failed = std::make_shared<bool>(false);
            auto note = [failed](bool ok, const json&) {
                if (!ok)
                    *failed = true;
            };
            self->Send("Page.enable", json::object(), note);
            self->Send("Runtime.enable", json::object(), note);
            self->Send("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, note);
            if (!self->popup_) {
                json pattern = {
                    {"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}};
                self->Send("Fetch.enable", {{"patterns", json::array({pattern})}}, note);
                self->Send("Page.addScriptToEvaluateOnNewDocument", {{"source", kBootstrap}}, note);
                self->SyncSettings();
            }
            self->ApplyMetrics();
            self->Send("Page.startScreencast", {{"format", "png"}, {"everyNthFrame", 1}}, note);
            self->Send("Runtime.runIfWaitingForDebugger", json::object());
            self->Send("Runtime.evaluate", {{"expression", "1"}},
                       [done, failed](bool ok, const json&) {
                           done(ok && !*failed ? S_OK : kBrowserFailed);
                       });
        });
    };
    if (!existing_target.empty()) {
        attach(existing_target);
        return;
    }
    browser()->devtools()->Send("Target.createTarget", {{"url", "about:blank"}}, {},
                                [attach, done](bool ok, const json& result) {
                                    if (!ok) {
                                        done(kBrowserFailed);
                                        return;
                                    }
                                    attach(result.value("targetId", std::string()));
                                });
}

void Page::Close() {
    if (closed_)
        return;
    if (auto browser = this->browser()) {
        if (!target_.empty() && browser->devtools())
            browser->devtools()->Send("Target.closeTarget", {{"targetId", target_}});
        if (!session_.empty())
            browser->RemoveSession(session_);
    }
    closed_ = true;
    if (window) {
        sink->window = nullptr;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
        window = nullptr;
    }
    navigation_handlers.clear();
    new_window_handlers.clear();
    message_handlers.clear();
    auto last = std::move(keep_browser_); // may end the browser: last thing done here
}

void Page::OnTargetGone() {
    auto browser = this->browser();
    if (popup_ && browser) {
        auto keep = shared_from_this();
        browser->ClosePopup(this);
    }
}

void Page::SyncSettings() {
    sink->dialogs_enabled = settings.dialogs != FALSE;
    bool first = !settings_applied_once_;
    settings_applied_once_ = true;
    if (first || !settings.script != !applied_.script)
        Send("Emulation.setScriptExecutionDisabled", {{"value", !settings.script}});
    if (first ? settings.web_message != FALSE : !settings.web_message != !applied_.web_message)
        Send(settings.web_message ? "Runtime.addBinding" : "Runtime.removeBinding",
             {{"name", kBindingName}});
    applied_ = settings;
}

namespace {

// The browser's net error names, as the web error statuses of WebView2.
COREWEBVIEW2_WEB_ERROR_STATUS WebErrorStatus(const std::string& error) {
    static const struct {
        const char* name;
        COREWEBVIEW2_WEB_ERROR_STATUS status;
    } table[] = {
        {"net::ERR_CONNECTION_REFUSED", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
        {"net::ERR_CONNECTION_FAILED", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
        {"net::ERR_CONNECTION_RESET", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET},
        {"net::ERR_CONNECTION_CLOSED", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET},
        {"net::ERR_EMPTY_RESPONSE", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET},
        {"net::ERR_CONNECTION_ABORTED", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED},
        {"net::ERR_TIMED_OUT", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT},
        {"net::ERR_CONNECTION_TIMED_OUT", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT},
        {"net::ERR_NAME_NOT_RESOLVED", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED},
        {"net::ERR_ADDRESS_UNREACHABLE", COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE},
        {"net::ERR_INTERNET_DISCONNECTED", COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED},
        {"net::ERR_ABORTED", COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED},
        {"net::ERR_INVALID_HTTP_RESPONSE",
         COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {"net::ERR_TOO_MANY_REDIRECTS", COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED},
    };
    for (const auto& entry : table)
        if (error == entry.name)
            return entry.status;
    return COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
}

class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
  public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
        : success_(success), status_(status), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
        if (!value)
            return E_POINTER;
        *value = success_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
        if (!value)
            return E_POINTER;
        *value = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (!id)
            return E_POINTER;
        *id = id_;
        return S_OK;
    }

  private:
    ~NavigationCompletedArgs() = default;
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    UINT64 id_;
};

} // namespace

void Page::Navigate(const std::string& target_url) {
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
    int width = std::max<LONG>(1, bounds.right - bounds.left);
    int height = std::max<LONG>(1, bounds.bottom - bounds.top);
    double scale = zoom > 0 ? zoom : 1.0;
    Send("Emulation.setDeviceMetricsOverride",
         {{"width", static_cast<int>(std::lround(width / scale))},
          {"height", static_cast<int>(std::lround(height / scale))},
          {"deviceScaleFactor", scale},
          {"mobile", false}});
}

void Page::SetBounds(const RECT& new_bounds) {
    bool resized = new_bounds.right - new_bounds.left != bounds.right - bounds.left ||
                   new_bounds.bottom - new_bounds.top != bounds.bottom - bounds.top;
    bounds = new_bounds;
    if (window && !popup_)
        MoveWindow(window, bounds.left, bounds.top, bounds.right - bounds.left,
                   bounds.bottom - bounds.top, TRUE);
    if (resized && !session_.empty())
        ApplyMetrics();
}

void Page::SetVisible(bool show) {
    visible = show;
    if (window)
        ShowWindow(window, show ? SW_SHOWNA : SW_HIDE);
}

void Page::SetParent(HWND new_parent) {
    parent = new_parent;
    if (window && !popup_)
        ::SetParent(window, new_parent);
}

void Page::OpenDevTools() {
    auto browser = this->browser();
    if (browser && settings.dev_tools && !target_.empty())
        browser->OpenDevTools(target_);
}

void Page::SetZoom(double new_zoom) {
    zoom = std::min(5.0, std::max(0.25, new_zoom));
    if (!session_.empty())
        ApplyMetrics();
}

namespace {

class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
  public:
    NavigationStartingArgs(std::wstring uri, UINT64 id) : uri_(std::move(uri)), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (!uri)
            return E_POINTER;
        *uri = CoTaskCopy(uri_);
        return *uri ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        if (!value)
            return E_POINTER;
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
        if (!value)
            return E_POINTER;
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
        if (headers)
            *headers = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        if (!cancel)
            return E_POINTER;
        *cancel = cancel_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (!id)
            return E_POINTER;
        *id = id_;
        return S_OK;
    }
    BOOL cancel_ = FALSE;

  private:
    ~NavigationStartingArgs() = default;
    std::wstring uri_;
    UINT64 id_;
};

class NewWindowRequestedArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    NewWindowRequestedArgs(std::wstring uri, BOOL user) : uri_(std::move(uri)), user_(user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (!uri)
            return E_POINTER;
        *uri = CoTaskCopy(uri_);
        return *uri ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        new_window_ = Ref<ICoreWebView2>(window);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
        if (!window)
            return E_POINTER;
        *window = new_window_.get();
        if (*window)
            (*window)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        if (!handled)
            return E_POINTER;
        *handled = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        if (!value)
            return E_POINTER;
        *value = user_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        if (deferral)
            *deferral = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override {
        if (features)
            *features = nullptr;
        return E_NOTIMPL;
    }
    BOOL handled_ = FALSE;
    Ref<ICoreWebView2> new_window_;

  private:
    ~NewWindowRequestedArgs() = default;
    std::wstring uri_;
    BOOL user_;
};

class WebMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    WebMessageArgs(std::wstring source, std::string json_text)
        : source_(std::move(source)), json_(std::move(json_text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        if (!source)
            return E_POINTER;
        *source = CoTaskCopy(source_);
        return *source ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* text) override {
        if (!text)
            return E_POINTER;
        *text = CoTaskCopy(ToWide(json_));
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        if (!text)
            return E_POINTER;
        *text = nullptr;
        json parsed = json::parse(json_, nullptr, false);
        if (!parsed.is_string())
            return E_INVALIDARG;
        *text = CoTaskCopy(ToWide(parsed.get<std::string>()));
        return *text ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ~WebMessageArgs() = default;
    std::wstring source_;
    std::string json_;
};

// Snapshot first: a handler may add or remove handlers while it runs.
template <class H> std::vector<Ref<H>> Snapshot(const std::map<__int64, Ref<H>>& handlers) {
    std::vector<Ref<H>> out;
    for (const auto& entry : handlers)
        out.push_back(entry.second);
    return out;
}

} // namespace

void Page::OnEvent(const std::string& method, const json& params) {
    auto keep = shared_from_this();
    Ref<ICoreWebView2> sender(owner);
    if (method == "Fetch.requestPaused") {
        std::string request = params.value("requestId", std::string());
        bool top = params.value("frameId", std::string()) == target_ && !popup_;
        if (!top) {
            Send("Fetch.continueRequest", {{"requestId", request}});
            return;
        }
        std::string uri = params.value("request", json::object()).value("url", std::string());
        auto* args = new NavigationStartingArgs(ToWide(uri), ++navigation_id_);
        for (auto& handler : Snapshot(navigation_handlers))
            handler->Invoke(sender.get(), args);
        bool cancel = args->cancel_ != FALSE;
        args->Release();
        if (closed_)
            return;
        if (cancel) {
            Send("Fetch.failRequest", {{"requestId", request}, {"errorReason", "Aborted"}});
        } else {
            // The settings given so far take effect for the document this request brings.
            SyncSettings();
            Send("Fetch.continueRequest", {{"requestId", request}});
        }
    } else if (method == "Page.frameNavigated") {
        const json& frame = params.value("frame", json::object());
        if (frame.contains("parentId"))
            return;
        url = frame.value("url", std::string());
        std::string unreachable = frame.value("unreachableUrl", std::string());
        unreachable_ = !unreachable.empty();
        if (!unreachable_)
            navigation_error_ = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        if (!unreachable.empty()) {
            url = unreachable;
            if (!applied_.error_page)
                Send("Page.setDocumentContent",
                     {{"frameId", frame.value("id", std::string())}, {"html", kBlankPage}});
        }
        if (popup_ && window)
            SetWindowTextW(window, ToWide(url).c_str());
    } else if (method == "Page.loadEventFired") {
        if (!popup_)
            NavigationCompleted(!unreachable_, unreachable_
                                                   ? navigation_error_
                                                   : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
    } else if (method == "Page.windowOpen") {
        std::string uri = params.value("url", std::string());
        auto* args = new NewWindowRequestedArgs(ToWide(uri), params.value("userGesture", false));
        for (auto& handler : Snapshot(new_window_handlers))
            handler->Invoke(sender.get(), args);
        popup_decisions_.push_back({args->handled_ != FALSE, args->new_window_, uri});
        args->Release();
        MatchPopups();
    } else if (method == "Runtime.bindingCalled") {
        if (params.value("name", std::string()) != kBindingName || !applied_.web_message)
            return;
        json payload = json::parse(params.value("payload", std::string()), nullptr, false);
        if (!payload.is_object())
            return;
        auto* args = new WebMessageArgs(ToWide(payload.value("s", std::string())),
                                        payload.value("m", std::string("null")));
        for (auto& handler : Snapshot(message_handlers))
            handler->Invoke(sender.get(), args);
        args->Release();
    } else if (method == "Page.javascriptDialogOpening") {
        // Default dialogs on: a real message box, answered with the user's choice.
        std::string type = params.value("type", std::string());
        std::wstring text = ToWide(params.value("message", std::string()));
        UINT style = type == "alert" ? MB_OK : MB_OKCANCEL;
        int answer = MessageBoxW(parent ? parent : window, text.c_str(), ToWide(url).c_str(),
                                 style | MB_ICONINFORMATION);
        json reply = {{"accept", answer == IDOK}};
        if (type == "prompt")
            reply["promptText"] = params.value("defaultPrompt", std::string());
        Send("Page.handleJavaScriptDialog", reply);
    } else if (method == "Inspector.detached" || method == "Inspector.targetCrashed") {
        if (popup_)
            OnTargetGone();
    }
}

void Page::NavigationCompleted(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
    Ref<ICoreWebView2> sender(owner);
    auto* args = new NavigationCompletedArgs(success, status, navigation_id_);
    for (auto& handler : Snapshot(completed_handlers))
        handler->Invoke(sender.get(), args);
    args->Release();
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

// ---- the view window ----

void Page::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    int width = 0, height = 0;
    {
        std::lock_guard<std::mutex> lock(sink->mutex);
        if (!sink->pixels.empty()) {
            width = sink->width;
            height = sink->height;
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = width;
            info.bmiHeader.biHeight = -height;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0,
                              0, static_cast<UINT>(height), sink->pixels.data(), &info,
                              DIB_RGB_COLORS);
        }
    }
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RECT right{width, 0, client.right, client.bottom};
    RECT below{0, height, std::min<LONG>(width, client.right), client.bottom};
    if (right.left < right.right)
        FillRect(dc, &right, white);
    if (below.top < below.bottom)
        FillRect(dc, &below, white);
    EndPaint(window, &ps);
}

void Page::ContextMenu(LPARAM lparam) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1, L"Back");
    AppendMenuW(menu, MF_STRING, 2, L"Forward");
    AppendMenuW(menu, MF_STRING, 3, L"Reload");
    POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    if (at.x == -1 && at.y == -1)
        GetCursorPos(&at);
    int chosen =
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
    DestroyMenu(menu);
    if (chosen == 1)
        Send("Runtime.evaluate", {{"expression", "history.back()"}});
    else if (chosen == 2)
        Send("Runtime.evaluate", {{"expression", "history.forward()"}});
    else if (chosen == 3)
        Send("Page.reload", json::object());
}

void Page::Input(UINT message, WPARAM wparam, LPARAM lparam) {
    double scale = zoom > 0 ? zoom : 1.0;
    auto mouse = [&](const char* type, const char* button, int clicks, double x, double y) {
        json event = {{"type", type},
                      {"x", x / scale},
                      {"y", y / scale},
                      {"button", button},
                      {"buttons", mouse_buttons_},
                      {"clickCount", clicks},
                      {"modifiers", Modifiers()}};
        Send("Input.dispatchMouseEvent", event);
    };
    int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
    switch (message) {
    case WM_MOUSEMOVE: {
        const char* button = mouse_buttons_ & 1   ? "left"
                             : mouse_buttons_ & 2 ? "right"
                             : mouse_buttons_ & 4 ? "middle"
                                                  : "none";
        mouse("mouseMoved", button, 0, x, y);
        break;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: {
        bool left = message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK;
        bool right = message == WM_RBUTTONDOWN || message == WM_RBUTTONDBLCLK;
        bool dbl = message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK ||
                   message == WM_MBUTTONDBLCLK;
        mouse_buttons_ |= left ? 1 : right ? 2 : 4;
        SetFocus(window);
        SetCapture(window);
        mouse("mousePressed", left ? "left" : right ? "right" : "middle", dbl ? 2 : 1, x, y);
        break;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
        bool left = message == WM_LBUTTONUP, right = message == WM_RBUTTONUP;
        mouse_buttons_ &= ~(left ? 1 : right ? 2 : 4);
        if (!mouse_buttons_)
            ReleaseCapture();
        mouse("mouseReleased", left ? "left" : right ? "right" : "middle", 1, x, y);
        break;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
        POINT at{x, y};
        ScreenToClient(window, &at);
        int delta = GET_WHEEL_DELTA_WPARAM(wparam);
        if (message == WM_MOUSEWHEEL && (GET_KEYSTATE_WPARAM(wparam) & MK_CONTROL)) {
            if (settings.zoom_control)
                SetZoom(zoom * (delta > 0 ? 1.1 : 1 / 1.1));
            break;
        }
        json event = {{"type", "mouseWheel"},
                      {"x", at.x / scale},
                      {"y", at.y / scale},
                      {"deltaX", message == WM_MOUSEHWHEEL ? delta * 100.0 / WHEEL_DELTA : 0.0},
                      {"deltaY", message == WM_MOUSEWHEEL ? -delta * 100.0 / WHEEL_DELTA : 0.0},
                      {"modifiers", Modifiers()}};
        Send("Input.dispatchMouseEvent", event);
        break;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
        bool zoom_key = ctrl && (wparam == VK_OEM_PLUS || wparam == VK_OEM_MINUS || wparam == '0' ||
                                 wparam == VK_ADD || wparam == VK_SUBTRACT);
        if (zoom_key) {
            // Browser zoom keys belong to the browser, not the page.
            if (down && settings.zoom_control)
                SetZoom(
                    wparam == '0'
                        ? 1.0
                        : zoom * (wparam == VK_OEM_MINUS || wparam == VK_SUBTRACT ? 1 / 1.1 : 1.1));
            break;
        }
        bool devtools_key = wparam == VK_F12 || (ctrl && shift && (wparam == 'I' || wparam == 'J'));
        if (devtools_key) {
            // The browser's keys: they open DevTools when allowed and never reach the page.
            if (down && !popup_)
                OpenDevTools();
            break;
        }
        json event = {{"type", down ? "rawKeyDown" : "keyUp"},
                      {"windowsVirtualKeyCode", static_cast<int>(wparam)},
                      {"nativeVirtualKeyCode", static_cast<int>(wparam)},
                      {"modifiers", Modifiers()},
                      {"isSystemKey", message == WM_SYSKEYDOWN || message == WM_SYSKEYUP}};
        if (const char* name = KeyName(wparam))
            event["key"] = name;
        else if ((wparam >= 'A' && wparam <= 'Z') || (wparam >= '0' && wparam <= '9'))
            event["key"] =
                std::string(1, static_cast<char>(shift || wparam <= '9' ? wparam : wparam + 32));
        Send("Input.dispatchKeyEvent", event);
        break;
    }
    case WM_CHAR:
    case WM_SYSCHAR: {
        wchar_t c = static_cast<wchar_t>(wparam);
        if (c >= 0xD800 && c < 0xDC00) {
            high_surrogate_ = c;
            break;
        }
        std::wstring text;
        if (c >= 0xDC00 && c < 0xE000 && high_surrogate_)
            text = {high_surrogate_, c};
        else if (c == L'\r' || c >= 0x20)
            text = {c};
        high_surrogate_ = 0;
        if (text.empty() || GetKeyState(VK_CONTROL) < 0)
            break;
        std::string utf8 = ToUtf8(text);
        Send("Input.dispatchKeyEvent", {{"type", "char"},
                                        {"text", utf8},
                                        {"unmodifiedText", utf8},
                                        {"modifiers", Modifiers()}});
        break;
    }
    default:
        break;
    }
}

LRESULT CALLBACK Page::ViewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Page*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
    case WM_PAINT:
        self->Paint();
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_MOUSEACTIVATE:
        return MA_ACTIVATE;
    case WM_GETDLGCODE:
        return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
    case WM_CONTEXTMENU:
        if (self->settings.context_menus && !self->popup_)
            self->ContextMenu(lparam);
        return 0;
    case WM_SIZE:
        if (self->popup_) {
            RECT client;
            GetClientRect(window, &client);
            self->SetBounds(client);
        }
        break;
    case WM_CLOSE:
        if (auto browser = self->popup_ ? self->browser() : nullptr) {
            auto keep = self->shared_from_this();
            browser->ClosePopup(self);
            return 0;
        }
        break;
    default:
        if ((message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
            (message >= WM_KEYFIRST && message <= WM_KEYLAST)) {
            self->Input(message, wparam, lparam);
            if (message == WM_RBUTTONUP)
                break; // lets DefWindowProc raise WM_CONTEXTMENU
            if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP || message == WM_SYSCHAR)
                break;
            return 0;
        }
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace quorvex_engine
