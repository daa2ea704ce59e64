#pragma once
// Host: the owner of all long-lived state of a run (home folders, settings,
// tokens, the database connection, the browser under the session, the step
// runner, the bridge, the command endpoint) and the one place that connects
// them. A local of main; tests build one on a temporary home. Window thread
// only, unless a member says otherwise.
#include <memory>
#include <string>

#include "app/settings.h"
#include "base/home_paths.h"
#include "base/ini_file.h"
#include "bridge/dispatcher.h"
#include "cdp/relaunch.h"
#include "cdp/session_startup.h"
#include "http/command_endpoint.h"
#include "legacy/legacy_host.h"
#include "legacy/tokens.h"
#include "steps/cmd_file.h"
#include "steps/script_files.h"
#include "steps/page_load.h"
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
  // Saves tokens and position, asks the browser to close.
  void save_and_close_browser();
  // Closes once (save_and_close_browser) and ends the event loop.
  void close();
  void save_window_position();
  // Releases what the close leaves running (reader thread, socket, command
  // endpoint, database, browser) so the process ends cleanly instead of by
  // tearing threads down.
  void release_at_exit();

  // Where command files load to.
  ScriptTarget script_target() { return {runner, bridge, home.root, settings.DefaultSleep}; }
  // How the browser of the next session is found or started.
  BrowserLaunch browser_launch() const;
  // The pid of the browser this host launched; 0 when none runs for it.
  int browser_pid() const;

  // First: the parts below hold references to it.
  HomePaths home;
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
  std::shared_ptr<lw::Database> database;  // open when [database] HostName is set
  CommandEndpoint endpoint;  // after the runner it starts scripts in: stops serving first
  std::unique_ptr<BrowserRelaunch> relaunch;  // made when the session is first shown
  bool closed = false;
  // Why no browser executable was found, in English; empty when one was.
  std::string browser_problem;

 private:
  // Registers what the browser sends with the parts that answer it.
  void wire();
  void resolve_browser();  // construction step with its own error scope
  // Starts the session, retrying [Browser] StartRetries times; "" or why not.
  std::string start_with_retries();
  // Wires the browser's loss to its relaunch: [Browser] Relaunch and
  // RelaunchLimit decide, the step runner is held and resumed, and a loss
  // that is not recovered ends the run as a failure.
  void install_recovery();
  void drop_session();
  void session_restored();
  void give_up(const std::string& why);
};
