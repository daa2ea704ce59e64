#pragma once
// TForm1: the main window's stand-in and the owner of all long-lived state
// (settings, step script, runner flags, tokens, timers, platform components).
// Window thread only, unless a member says otherwise.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/home_paths.h"
#include "base/ini_file.h"
#include "app/settings.h"
#include "bridge/dispatcher.h"
#include "cdp/relaunch.h"
#include "cdp/session_startup.h"
#include "http/command_endpoint.h"
#include "legacy/legacy_host.h"
#include "legacy/tokens.h"
#include "platform/event_loop.h"
#include "steps/page_load.h"
#include "steps/run_end.h"
#include "steps/step_runner.h"

namespace lw {
class ChildProcess;
class Database;
}  // namespace lw

class TForm1 {
 public:
  // Initialises the fields only (no files, no components started); tests
  // use this form directly.
  TForm1();
  ~TForm1();

  // Construction steps 3 to 13 for the home folder `folder`.
  void Construct(const std::string& folder);
  void FormShow();
  void FormClose();  // saves tokens and position, asks the browser to close
  // Closes the window once (FormClose) and ends the event loop.
  void Close();
  void SaveWindowPosition();
  // Where command files load to.
  ScriptTarget script_target() { return {runner, bridge, home.root, settings.DefaultSleep}; }
  // How the browser of the next session is found or started.
  BrowserLaunch browser_launch() const;
  // The pid of the browser this host launched; 0 when none runs for it.
  int BrowserPid() const;

  // First: the parts below hold references to it.
  HomePaths home;
  LegacyHost legacy;
  BrowserProcess browser;
  // Whether a fixed [Browser] Port already in use stops the start; off only
  // where a loopback stub stands in for the browser's endpoint.
  bool CheckBrowserPort = true;
  std::unique_ptr<IniFile> ini;
  std::unique_ptr<TokenStore> TokenList;  // null after close
  Settings settings;

  RunEnd run_end;
  Bridge bridge;  // before the page load, which reads its trusted origins
  StepRunner runner;
  PageLoad page_load;
  std::shared_ptr<lw::Database> SQLConnection;     // open when [database] HostName is set
  CommandEndpoint endpoint;  // after the runner it starts scripts in: stops serving first

  std::unique_ptr<BrowserRelaunch> relaunch;  // made when the session is first shown
  bool closed = false;
  // Why no browser executable was found, in English; empty when one was.
  std::string BrowserProblem;

 private:
  void ResolveBrowser();  // construction step with its own error scope
  // Starts the session, retrying [Browser] StartRetries times; "" or why not.
  std::string StartSession();
};

extern TForm1* Form1;

// Starts the browser session (cdp/session_startup.h), then posts the
// runner's first advance. Does nothing once ready; `failure` as there.
bool InitCDPOnce(std::string* failure = nullptr);
