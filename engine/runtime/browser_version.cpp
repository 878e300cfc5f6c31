// Whether the browser an environment would start now is the one running: after a package
// upgrade it is not, and the environment raises NewBrowserVersionAvailable (once).
#include "page.h"

#include "../loader/versions.h"

namespace quorvex_engine {

namespace {

// An upgrade is rare: looked for hourly, and whenever the host hides a page (a moment when
// a new browser would go unnoticed), but not more often than this.
constexpr DWORD kVersionCheckEvery = 60 * 60 * 1000;
constexpr ULONGLONG kVersionCheckGap = 10000;

// The four numbers of a version reading ("120.0.6099.224").
bool VersionParts(const std::string& text, unsigned (&parts)[4]) {
    return ParseVersion(ToWide(text).c_str(), parts) == 4;
}

} // namespace

void Browser::SetNewVersionHandler(std::function<void()> handler) {
    on_new_version_ = std::move(handler);
}

void Browser::CheckVersionHourly() {
    std::weak_ptr<Browser> weak = weak_from_this();
    ui_->PostAfter(kVersionCheckEvery, [weak] {
        if (auto self = weak.lock()) {
            self->CheckVersion();
            self->CheckVersionHourly();
        }
    });
}

void Browser::CheckVersion() {
    if (!alive() || new_version_seen_)
        return;
    // A hide while the version is read is looked at once that reading is in.
    if (version_check_running_) {
        check_again_ = true;
        return;
    }
    // The first reading is of the browser just started: what later ones are compared with.
    const bool baseline = launched_version_.empty();
    const ULONGLONG now = GetTickCount64();
    if (!baseline && last_version_check_ && now - last_version_check_ < kVersionCheckGap)
        return;
    if (!baseline)
        last_version_check_ = now;
    version_check_running_ = true;
    const std::wstring browser = FindEngineBrowser(browser_folder_);
    if (browser.empty() || !RunningUnderWine()) {
        // A file's version resource is read at once.
        const std::string version = browser.empty() ? std::string() : ToUtf8(FileVersion(browser));
        std::weak_ptr<Browser> weak = weak_from_this();
        ui_->Post([weak, version] {
            if (auto self = weak.lock())
                self->VersionRead(version);
        });
        return;
    }
    // A Unix program is asked, and its answer looked for on the queue's timer: no thread of
    // its own, which under Wine would leave its stack behind.
    const std::wstring file = StartUnixProgramVersion(browser);
    AwaitVersion(weak_from_this(), ui_, file, GetTickCount());
}

void Browser::AwaitVersion(std::weak_ptr<Browser> weak, std::shared_ptr<UiQueue> ui,
                           std::wstring file, DWORD started) {
    std::wstring version;
    auto self = weak.lock();
    const bool in = file.empty() || ReadUnixProgramVersion(file, version);
    if (!self || in || GetTickCount() - started >= kUnixVersionWait) {
        if (!file.empty())
            DeleteFileW(file.c_str());
        if (self)
            self->VersionRead(ToUtf8(version));
        return;
    }
    self.reset();
    // The queue gone, the host is too.
    if (!ui->PostAfter(kUnixVersionPoll,
                       [weak, ui, file, started] { AwaitVersion(weak, ui, file, started); }))
        DeleteFileW(file.c_str());
}

// The same reading as at the start, not the browser's own word for its version (its
// DevTools product may be written otherwise): a browser that says one thing there and
// another on its command line is never taken for a new one.
void Browser::VersionRead(const std::string& version) {
    version_check_running_ = false;
    unsigned launched[4] = {}, found[4] = {};
    // No browser there now (an upgrade half done) or no version to tell: nothing to say yet.
    if (!alive() || new_version_seen_ || !VersionParts(version, found))
        return;
    if (launched_version_.empty()) {
        launched_version_ = version;
        if (check_again_) {
            check_again_ = false;
            CheckVersion();
        }
        return;
    }
    if (!VersionParts(launched_version_, launched) || CompareVersions(launched, found) == 0)
        return;
    new_version_seen_ = true;
    if (on_new_version_)
        on_new_version_();
}

} // namespace quorvex_engine
