// The screencast view: a headless browser's frames, decoded on the I/O thread and
// painted into the page's window.
#include "page.h"

#include <wincodec.h>

#include <cmath>

namespace quorvex_engine {

namespace {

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

// Decodes a PNG or JPEG frame to top-down BGRA with WIC (the I/O thread).
bool DecodeFrame(const std::vector<uint8_t>& data, int& width, int& height,
                 std::vector<uint32_t>& pixels) {
    thread_local IWICImagingFactory* factory = nullptr;
    if (!factory) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
            return false;
    }
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    bool ok = false;
    UINT w = 0, h = 0;
    if (SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(data.data()),
                                               static_cast<DWORD>(data.size()))) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream.Get(), nullptr,
                                                   WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) &&
        SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA,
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
    return ok;
}

} // namespace

void TakeFrame(FrameSink& sink, const std::string& base64_png) {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    if (!DecodeFrame(Base64Decode(base64_png), width, height, pixels))
        return;
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.width = width;
        sink.height = height;
        sink.pixels.swap(pixels);
    }
    ++sink.frames;
    HWND window = sink.window;
    if (window)
        InvalidateRect(window, nullptr, FALSE);
}

class ScreencastView final : public View {
  public:
    explicit ScreencastView(Page& page) : page_(page) {
        sink_->window = page.window_;
        page.share_->frames = sink_;
    }
    ~ScreencastView() override { sink_->window = nullptr; }

    // A headless window per page: a page's visibility is its window's (tabs sharing one
    // window would hide each other).
    bool RealWindow() const override { return true; }
    bool TakesSpare() const override { return false; }
    void UseWindow(XWindow) override {}
    void BeginSetUp(const DevTools::Reply& note) override {
        page_.Send("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, note);
    }
    void EndSetUp(const DevTools::Reply& note) override {
        ApplyMetrics();
        page_.Send("Page.startScreencast", {{"format", "png"}, {"everyNthFrame", 1}}, note);
        FollowVisibility();
    }
    void Ready(std::function<void(HRESULT)> done) override { done(S_OK); }
    XWindow SpareWindow() const override { return 0; }
    // The window is going: the I/O thread no longer repaints it.
    void Park() override { sink_->window = nullptr; }
    void Moved(bool resized) override {
        if (resized && !page_.session_.empty())
            ApplyMetrics();
        FollowVisibility();
    }
    void Rescale() override { ApplyMetrics(); }
    void Focus() override {}
    void SettingsApplied() override {}
    void Loaded() override;
    void DialogOpening(const json& params) override;
    void Paint() override;
    bool Timer(WPARAM) override { return false; }
    void TopLevelMessage(const CWPSTRUCT&) override {}

  private:
    // The page at its size and scale (the device metrics).
    void ApplyMetrics();
    // A hidden page's headless window is minimised, and its emulated focus (which keeps a
    // page visible) is off: the browser then hides the page (document.visibilityState
    // "hidden", no animation frames, no screencast frames), as a hidden WebView2 does.
    void FollowVisibility();
    void SetWindowState(bool shown);

    Page& page_;
    std::shared_ptr<FrameSink> sink_ = std::make_shared<FrameSink>();
    bool shown_ = true; // as the browser was last told; a new window is shown
    int window_id_ = 0; // the page's headless window, once asked for
};

std::unique_ptr<View> MakeScreencastView(Page& page) {
    return std::make_unique<ScreencastView>(page);
}

void ScreencastView::ApplyMetrics() {
    const RECT& bounds = page_.bounds_;
    int width = std::max<LONG>(1, bounds.right - bounds.left);
    int height = std::max<LONG>(1, bounds.bottom - bounds.top);
    double scale = page_.Scale();
    page_.Send("Emulation.setDeviceMetricsOverride",
               {{"width", static_cast<int>(std::lround(width / scale))},
                {"height", static_cast<int>(std::lround(height / scale))},
                {"deviceScaleFactor", scale},
                {"mobile", false}});
}

void ScreencastView::FollowVisibility() {
    if (page_.session_.empty() || page_.closed_ || page_.visible_ == shown_)
        return;
    shown_ = page_.visible_;
    auto browser = page_.browser();
    if (!browser || !browser->devtools())
        return;
    if (window_id_) {
        SetWindowState(shown_);
        return;
    }
    std::weak_ptr<Page> weak = page_.weak_from_this();
    browser->devtools()->Send("Browser.getWindowForTarget", {{"targetId", page_.target_}}, {},
                              [weak](bool ok, const json& result) {
                                  auto self = weak.lock();
                                  if (!self || !ok || self->closed_)
                                      return;
                                  auto* view = static_cast<ScreencastView*>(self->view_.get());
                                  view->window_id_ = result.value("windowId", 0);
                                  // The latest wish, which may have changed meanwhile.
                                  if (view->window_id_)
                                      view->SetWindowState(view->shown_);
                              });
}

void ScreencastView::SetWindowState(bool shown) {
    auto browser = page_.browser();
    if (!browser || !browser->devtools())
        return;
    // Emulated focus keeps a page visible, minimised or not: off while hidden.
    if (!shown)
        page_.Send("Emulation.setFocusEmulationEnabled", {{"enabled", false}});
    std::weak_ptr<Page> weak = page_.weak_from_this();
    browser->devtools()->Send(
        "Browser.setWindowBounds",
        {{"windowId", window_id_}, {"bounds", {{"windowState", shown ? "normal" : "minimized"}}}},
        {}, [weak, shown](bool ok, const json&) {
            auto self = weak.lock();
            // Not if the page was hidden again meanwhile.
            if (!shown || !self || self->closed_ ||
                !static_cast<ScreencastView*>(self->view_.get())->shown_)
                return;
            self->Send("Emulation.setFocusEmulationEnabled", {{"enabled", true}});
            // The picture of the moment, as after a load: our window still has the one from
            // before the page was hidden.
            if (ok)
                self->view_->Loaded();
        });
}

// The screencast sends a frame only when the browser draws one after the capture has
// followed the page; a document that is already drawn by then (a navigation into a new
// renderer, on a loaded machine) could stay unseen until it next changes. A screenshot at
// its load event shows it; taken on the I/O thread, it keeps its order among the frames.
void ScreencastView::Loaded() {
    auto browser = page_.browser();
    // A hidden page gets its picture when shown: a screenshot would draw it, animation
    // frames and all.
    if (!browser || !browser->devtools() || page_.session_.empty() || !shown_)
        return;
    std::weak_ptr<FrameSink> weak = sink_;
    browser->devtools()->SendInOrder("Page.captureScreenshot", {{"format", "png"}}, page_.session_,
                                     [weak](bool ok, const json& result) {
                                         auto target = weak.lock();
                                         if (ok && target)
                                             TakeFrame(*target,
                                                       result.value("data", std::string()));
                                     });
}

// Default dialogs on (the I/O thread answers them when off): a message box answered with
// the user's choice.
void ScreencastView::DialogOpening(const json& params) {
    std::string type = params.value("type", std::string());
    std::wstring text = ToWide(params.value("message", std::string()));
    UINT style = type == "alert" ? MB_OK : MB_OKCANCEL;
    int answer = MessageBoxW(page_.parent_ ? page_.parent_ : page_.window_, text.c_str(),
                             ToWide(page_.url_).c_str(), style | MB_ICONINFORMATION);
    json reply = {{"accept", answer == IDOK}};
    if (type == "prompt")
        reply["promptText"] = params.value("defaultPrompt", std::string());
    page_.Send("Page.handleJavaScriptDialog", reply);
}

void ScreencastView::Paint() {
    HWND window = page_.window_;
    FrameSink* sink = sink_.get();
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

} // namespace quorvex_engine
