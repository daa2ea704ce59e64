#pragma once
// Host: the owner of all long-lived state of a run (home folders, settings,
// tokens, the database connection, the browser under the session, the step
// runner, the bridge, the command endpoint) and the one place that connects
// them. A local of main; tests build one on a temporary home. Window thread
// only, unless a member says otherwise.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/home_paths.h"
#include "base/ini_file.h"
#include "base/tokens.h"
#include "bridge/bridge.h"
#include "cdp/cdp_client.h"
#include "cdp/cdp_page.h"
#include "cdp/relaunch.h"
#include "cdp/session_startup.h"
#include "evidence/cdp_evidence_source.h"
#include "evidence/page_evidence.h"
#include "http/command_endpoint.h"
#include "legacy/legacy_host.h"
#include "steps/cmd_file.h"
#include "steps/script_files.h"
#include "steps/page_load.h"
#include "steps/requested_scripts.h"
#include "steps/run_end.h"
#include "steps/step_runner.h"

namespace lw {
class Database;
}  // namespace lw

class Host {
 public:
  // Builds the parts and connects them (no files, no components started);
  // tests use a host in this state directly.
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Construction steps 3 to 13 for the home folder `folder`.
  void construct(const std::string& folder);
  // The first show: starts the browser session (retrying [Browser]
  // StartRetries times) or ends the run saying why it could not.
  void start_session();
  // Starts the browser session (cdp/session_startup.h), then posts the
  // runner's first advance. Does nothing once ready; `failure` as there.
  bool try_start_session(std::string* failure = nullptr);
  bool try_start_session(const BrowserLaunch& launch, std::string* failure);
  // Saves tokens and position, asks the browser to close.
  void save_and_close_browser();
  // The ordered end of a run (Quit): the page and the browser close, the
  // reader and the socket stop, then the host closes.
  void quit();
  // Closes once (save_and_close_browser) and ends the event loop.
  void close();
  void save_window_position();
  // Releases what the close leaves running (the socket and its I/O thread, command
  // endpoint, database, browser) so the process ends cleanly instead of by
  // tearing threads down.
  void release_at_exit();

  // Where command files load to.
  ScriptTarget script_target() {
    return {runner, [this](const std::vector<std::string>& urls) { bridge.trust_navigated(urls); }, home.root,
            settings.DefaultSleep};
  }
  // How the browser of the next session is found or started. A profile lock
  // held by a live process is waited for up to `profile_wait_ms`.
  static constexpr int kProfileReleaseWaitMs = 10000;
  BrowserLaunch browser_launch(int profile_wait_ms = kProfileReleaseWaitMs) const;
  // The pid of the browser this host launched; 0 when none runs for it.
  int browser_pid() const;
  // The browser connection for the host's whole life; a relaunch renews
  // its session inside it.
  CdpClient& cdp() { return *cdp_client; }

  // First: the parts below hold references to it.
  HomePaths home;
  // Shared so that what its reader posts can hold it weakly.
  const std::shared_ptr<CdpClient> cdp_client = std::make_shared<CdpClient>();
  CdpPage page{*cdp_client};
  // What the page looked like at each failure, in the run's folder; main
  // and the queue's jobs set the folder.
  CdpEvidenceSource evidence_source{*cdp_client};
  PageEvidence evidence{evidence_source};
  LegacyHost legacy;
  BrowserProcess browser;
  // Whether a fixed [Browser] Port already in use stops the start; off only
  // where a loopback stub stands in for the browser's endpoint.
  bool check_browser_port = true;
  std::unique_ptr<IniFile> ini;
  std::unique_ptr<TokenStore> tokens;  // null after close
  Settings settings;
  RunEnd run_end;
  Bridge bridge;  // before the page load, which reads its trusted origins
  StepRunner runner;
  PageLoad page_load;
  RequestedScripts requested{[this] { return script_target(); }};  // files asked for through the endpoint
  std::shared_ptr<lw::Database> database;  // open when [database] HostName is set
  CommandEndpoint endpoint;  // after the runner it starts scripts in: stops serving first
  std::unique_ptr<BrowserRelaunch> relaunch;  // made when the session is first shown
  bool closed = false;
  // Set by work that runs in the host in its own way (the queue's jobs):
  // told as the host closes, before token.txt is written, and when a
  // relaunched browser's session is ready, before the interrupted step runs
  // again.
  std::function<void()> on_close;
  std::function<void()> on_session_restored;
  // Why no browser executable was found, in English; empty when one was.
  std::string browser_problem;
  // construct() stopped on a failure it reported (config.ini not written,
  // token.txt not read, ...): nothing may start on what it left half made.
  bool setup_stopped = false;

 private:
  // Registers what the browser sends with the parts that answer it.
  void wire();
  void resolve_browser();  // construction step with its own error scope
  void open_database();    // also its own error scope: the run goes on without it
  void start_endpoint();   // likewise
  // Starts the session, retrying [Browser] StartRetries times; "" or why not.
  std::string start_with_retries();
  // Wires the browser's loss to its relaunch: [Browser] Relaunch and
  // RelaunchLimit decide, the step runner is held and resumed, and a loss
  // that is not recovered ends the run as a failure.
  void install_recovery();
  void watch_for_loss();

  void drop_session();
  void session_restored();
  void give_up(const std::string& why);
};
