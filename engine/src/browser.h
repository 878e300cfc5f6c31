// The browser of one environment: its start and end, its pages' sessions and the windows
// they open (UI-thread object).
#pragma once

#include "com_types.h"
#include "devtools.h"
#include "launch.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvex_engine {

class Page;
class WindowAgent;

// An X window of the browser's, by id; 0 for none.
using XWindow = UINT64;

class Browser : public std::enable_shared_from_this<Browser> {
  public:
    Browser();
    ~Browser();
    // Starts the browser on a worker; done(error) runs on the UI thread.
    void Start(std::wstring browser_folder, std::wstring user_data_folder,
               std::function<void(HRESULT)> done);
    void Shutdown();
    bool alive() const { return devtools_ && devtools_->alive() && !ended_; }
    DevTools* devtools() const { return devtools_.get(); }
    std::shared_ptr<UiQueue> ui() const { return ui_; }
    const std::string& version() const { return version_; }
    DWORD browser_pid() const { return launch_.browser_pid; }
    bool native_view() const { return launch_.native_view; }
    WindowAgent* agent() const { return agent_.get(); }

    // A page of the browser's own that no controller uses (its first window, or one a
    // closed controller left), with its window once known; or an empty target.
    struct Spare {
        std::string target;
        XWindow window = 0;
    };
    Spare TakeSpare();
    void KeepSpare(Spare spare);
    bool HasSpare() const { return !spare_.target.empty(); }
    // A window size no other page of this browser is being found by.
    std::pair<int, int> NextFindSize();

    // The browser attaches every new page itself and holds it paused until resumed; done gets
    // the target's session once it is attached (an existing target is attached at once).
    void ClaimSession(const std::string& target, bool existing,
                      std::function<void(const std::string&)> done);
    void AddSession(const std::string& session, const std::shared_ptr<Page>& page);
    void RemoveSession(const std::string& session);
    void OpenPopup(const std::string& target, const std::string& url);
    void ClosePopup(Page* popup);
    // Closes a new window the host refused, before it loads anything.
    void DiscardPopup(const std::string& target);

  private:
    struct Router; // shared with the reader thread
    void Dispatch(const std::string& method, const json& params, const std::string& session);
    void OnTargetAttached(const json& params);
    void CloseDevToolsTarget(const json& info);
    void OnDropped();
    void Started(std::shared_ptr<LaunchResult> launch, HRESULT error,
                 std::function<void(HRESULT)> done);
    std::shared_ptr<UiQueue> ui_;
    std::shared_ptr<DevTools> devtools_;
    std::shared_ptr<WindowAgent> agent_;
    std::shared_ptr<Router> router_;
    LaunchResult launch_;
    std::string version_;
    bool ended_ = false;
    Spare spare_;
    int finds_ = 0;
    std::map<std::string, std::weak_ptr<Page>> sessions_;
    std::vector<std::shared_ptr<Page>> popups_;
    std::map<std::string, std::string> attached_; // target -> session, not yet claimed
    std::map<std::string, std::function<void(const std::string&)>> claims_;
};

} // namespace quorvex_engine
