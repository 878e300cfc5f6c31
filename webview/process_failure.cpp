// OnProcessFailed and RecoverBrowser: the browser back after it exited or failed to come up,
// the page reloaded after its renderer exited or hung long enough, a bound on how often, and
// the way back once the front end has given up.
#include "webview/process_failure.h"

#include "webview/runtime_notice.h"
#include "webview/webview_host.h"

ULONGLONG(WINAPI* FailureClock)() = GetTickCount64;

namespace {

// When the last failures happened, oldest first.
ULONGLONG FailureTimes[MaxFailuresPerWindow] = {};
int FailureCount = 0;
bool GaveUp = false;

// The hang under way: when it was first and last reported.
bool Hanging = false;
ULONGLONG HangStarted = 0;
ULONGLONG HangLastReport = 0;

// Records a failure now; true when it is one too many for the last minute.
bool OneFailureTooMany() {
    const ULONGLONG now = FailureClock();
    int kept = 0;
    for (int i = 0; i < FailureCount; ++i)
        if (now - FailureTimes[i] < FailureWindowMs)
            FailureTimes[kept++] = FailureTimes[i];
    FailureCount = kept;
    if (FailureCount == MaxFailuresPerWindow) {
        for (int i = 1; i < FailureCount; ++i)
            FailureTimes[i - 1] = FailureTimes[i];
        --FailureCount;
    }
    FailureTimes[FailureCount++] = now;
    return FailureCount >= MaxFailuresPerWindow;
}

// The browser is installed and did start: the user reads that the page stopped responding
// and how to try again, not that a runtime is missing.
void GiveUp() {
    const HWND window = WebViewWindow();
    CloseWebView();
    GaveUp = true;
    ShowStoppedNotice(window);
}

void ReloadAfterRendererFailure() {
    if (OneFailureTooMany())
        GiveUp();
    // While the service can't be reached its page is loaded again anyway: a reload
    // of our own would run a second loop beside that one.
    else if (!PageRetryPending())
        MainWebView->Reload();
}

// One report of a renderer that does not answer. A busy system (a resume, a scan) stalls a
// page for a while; only a hang that outlasts HangFailureAfterMs is a failure, counted
// once. Its reload ends it: reports after that are of a new hang.
void OnRendererHung() {
    const ULONGLONG now = FailureClock();
    if (!Hanging || now - HangLastReport >= HangEndedAfterMs) {
        Hanging = true;
        HangStarted = now;
    }
    HangLastReport = now;
    if (now - HangStarted + HangReportSlackMs < HangFailureAfterMs)
        return;
    Hanging = false;
    ReloadAfterRendererFailure();
}

} // namespace

HRESULT OnProcessFailed(unsigned generation, ICoreWebView2ProcessFailedEventArgs* args) {
    // A view that has been replaced or closed reports nothing that concerns the window.
    if (!args || !MainWebView || generation != WebViewGeneration())
        return S_OK;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (FAILED(args->get_ProcessFailedKind(&kind)))
        return S_OK;
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // The view is closed for good: only a new browser shows the page again.
        Hanging = false;
        RecoverBrowser();
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        Hanging = false;
        ReloadAfterRendererFailure();
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        OnRendererHung();
        break;
    default:
        // Frames, the GPU and helpers: the browser starts those again itself.
        break;
    }
    return S_OK;
}

void RecoverBrowser() {
    if (OneFailureTooMany())
        GiveUp();
    else
        RestartWebView();
}

void PageAnswered() {
    Hanging = false;
}

void ForgetFailures() {
    FailureCount = 0;
    Hanging = false;
    GaveUp = false;
}

bool GaveUpOnBrowser() {
    return GaveUp;
}

void BringPageBack() {
    if (!GaveUp)
        return;
    ForgetFailures();
    HideNotice();
    RestartWebView();
}
