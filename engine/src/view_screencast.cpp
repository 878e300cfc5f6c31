// The screencast view: a headless browser's frames, decoded on the reader thread and
// painted into the page's window.
#include "page.h"

#include <wincodec.h>

namespace quorvex_engine {

namespace {

// Turns each alphabet character into 6 bits and emits a byte whenever 8 have gathered. "TWFu"
// gives 19, 22, 5, 46: after W there are 12 bits, 1238, and 1238 >> 4 is 77, the byte 'M'; 'a' and
// 'n' follow. Up to 6 bits left at the end are dropped.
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
        // Characters outside the alphabet, '=' padding and line breaks among them, are skipped
        // rather than reported, so bad input shows up only when the image fails to decode.
        if (v < 0)
            continue;
        // Bits already emitted are not cleared: they shift out at the top, and the cast to uint8_t
        // below strips the rest.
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
    // COM is initialised per thread, so each decoding thread makes its own factory on its first
    // frame and reuses it. After a failure it stays null, and the next frame tries again.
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
    // Each step needs the one before, and the first failure ends the chain. The stream reads
    // `data` in place without a copy, so `data` must outlive the decoding. The converter gives one
    // uint32_t per pixel whatever the source format.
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
            // The outputs are written only after the copy succeeded, so on failure the caller's
            // values stay as they were.
            width = static_cast<int>(w);
            height = static_cast<int>(h);
            pixels.swap(out);
            ok = true;
        }
    }
    return ok;
}

} // namespace

// Decoding happens before the lock is taken, so painting waits only for the swap. A frame that
// fails to decode leaves the previous picture in place.
void TakeFrame(FrameSink& sink, const std::string& base64_png) {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    if (!DecodeFrame(Base64Decode(base64_png), width, height, pixels))
        return;
    {
        // Size and pixels change under one lock, since Paint reads the buffer by that size.
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.width = width;
        sink.height = height;
        sink.pixels.swap(pixels);
    }
    ++sink.frames;
    HWND window = sink.window;
    // Without a window the frame just stays in the sink for a later paint. No background erase is
    // asked for, because Paint covers the whole client area.
    if (window)
        InvalidateRect(window, nullptr, FALSE);
}

// The screencast sends a frame only when the browser draws one after the capture has
// followed the page; a document that is already drawn by then (a navigation into a new
// renderer, on a loaded machine) could stay unseen until it next changes. A screenshot at
// its load event shows it; taken on the reader thread, it keeps its order among the frames.
void Page::CaptureLoadedFrame() {
    auto browser = this->browser();
    if (!browser || !browser->devtools() || session_.empty())
        return;
    // Held weakly, so a reply that arrives after the sink is gone is ignored.
    std::weak_ptr<FrameSink> weak = sink;
    browser->devtools()->SendInOrder("Page.captureScreenshot", {{"format", "png"}}, session_,
                                     [weak](bool ok, const json& result) {
                                         auto target = weak.lock();
                                         if (ok && target)
                                             TakeFrame(*target,
                                                       result.value("data", std::string()));
                                     });
}

void Page::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    int width = 0, height = 0;
    {
        // Held through the drawing call, which reads the sink's buffer directly; a swap meanwhile
        // would take it away.
        std::lock_guard<std::mutex> lock(sink->mutex);
        if (!sink->pixels.empty()) {
            width = sink->width;
            height = sink->height;
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = width;
            // A negative height marks the rows as top-down; a positive one would show the frame
            // upside down.
            info.bmiHeader.biHeight = -height;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0,
                              0, static_cast<UINT>(height), sink->pixels.data(), &info,
                              DIB_RGB_COLORS);
        }
    }
    // The frame is drawn unscaled, so white fills what it leaves open. With an 800x600 frame in a
    // 1000x700 client area, `right` spans x 800 to 1000 at full height and `below` spans y 600 to
    // 700 up to x 800. Before the first frame both sizes are 0 and `right` is the whole area.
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
