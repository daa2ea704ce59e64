#include "app/host.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>

#include "app/config.h"
#include "app/log_retention.h"
#include "app/ports_file.h"
#include "base/log.h"
#include "base/text_file.h"
#include "base/utf_text.h"
#include "base/log_redaction.h"
#include "base/run_outcome.h"
#include "base/step_record.h"
#include "bridge/page_output.h"
#include "cdp/browser_loss.h"
#include "cdp/cdp_client.h"
#include "cdp/cdp_connection.h"
#include "cdp/event_contents.h"
#include "cdp/execution_contexts.h"
#include "cdp/launch.h"
#include "cdp/session_startup.h"
#include "cdp/shutdown.h"
#include "cdp/waits.h"
#include "http/command_endpoint.h"
#include "legacy/execute_native.h"
#include "legacy/sql_script.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/window_task.h"
#include "steps/page_load.h"
#include "steps/run_end.h"
#include "steps/step_runner.h"

namespace {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only the last level is created; a folder that cannot be made is passed over.
void CreateFolder(const std::string& path) { ::mkdir(path.c_str(), 0755); }

void ReportConstructionError(const std::string& message) {
  WriteLog("TForm1 - Error " + message);
  // Before the log file is open the status line is the only other witness,
  // and it is not shown when standard output is no terminal. What failed
  // here is the home folder, its config.ini or the machine around them.
  lw::ReportFailure(lw::ExitStatus::kUsage, "", "set-up stopped: " + message);
}

// The English form of a failed browser resolution; the Japanese one stays
// in the log for those who read it there.
std::string BrowserNotFoundReason(const IniFile& ini) {
  const std::string configured(TrimControl(ini.ReadString("Browser", "ChromeExe", "")));
  if (!configured.empty()) return "ChromeExe not found: " + ExpandEnvPath(configured);
  std::string looked;
  for (const std::string& path : StandardChromeLocations()) looked += (looked.empty() ? "" : ", ") + path;
  return "no browser found (looked for " + looked + "); install chromium or set [Browser] ChromeExe in config.ini";
}

// A browser that still runs (its renderer crashed, or only the connection
// went) holds the profile and the port the next one needs.
constexpr int kBrowserStopGraceMs = 5000;

// The browser was asked to close while the socket still carried requests
// and has normally gone by now; this stop is only the fallback for one that
// did not hear or did not act, which would otherwise keep running without
// an owner.
constexpr int kBrowserExitGraceMs = 5000;

void StopLostBrowser(const std::shared_ptr<lw::ChildProcess>& browser) {
  if (!browser || !browser->is_running()) return;
  browser->terminate();
  if (browser->wait_for_exit(kBrowserStopGraceMs)) return;
  browser->kill();
  if (!browser->wait_for_exit(kBrowserStopGraceMs))
    WriteLog("Browser relaunch: the lost browser (pid " + std::to_string(browser->pid()) + ") did not end");
}

void StopLaunchedBrowser(lw::ChildProcess* browser) {
  if (!browser || browser->wait_for_exit(kBrowserExitGraceMs)) return;
  WriteLog("Browser still running at exit: stopping it");
  browser->terminate();
  if (!browser->wait_for_exit(3000)) browser->kill();
}

// What makes a start fail is often gone a moment later (a browser of the
// previous run still exiting, a machine busy starting others): the retries
// are spread over a few seconds, 0.5 s, 1 s, 2 s, then 4 s each.
int StartRetryPauseMs(int attempt) { return 500 << std::min(attempt, 3); }

// False when a signal asked the host to end meanwhile.
bool PauseUnlessEnding(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (lw::EndingSignal() == 0) {
    if (std::chrono::steady_clock::now() >= end) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

bool Host::try_start_session(std::string* failure) { return try_start_session(browser_launch(), failure); }

bool Host::try_start_session(const BrowserLaunch& launch, std::string* failure) {
  if (browser.ready) return true;
  if (!StartCdpSession(cdp(), launch, browser, failure)) return false;
  evidence.page_ready();
  runner.post_advance();
  WriteLog("CDP Ready & WM_APP_ADVANCE posted");
  return true;
}

Host::Host()
    : legacy{.home = home,
             .database = database,
             .run_include =
                 [this](const std::string& name) {
                   if (std::string failure = IncludeJS(page, home, tokens.get(), name); !failure.empty())
                     throw lw::ReportedFailure(failure);
                 },
             .tokens = [this] { return tokens.get(); },
             .database_settings = [this] { return DatabaseSettingsOf(settings); },
             .chat_settings = [this] { return ChatSettingsOf(settings); },
             .chat_timeouts = ChatTimeouts{},
             .cdp = *cdp_client},
      run_end([this] { return settings.Quit == 1; }, [this] { quit(); }),
      bridge({.run_include = [this](const std::string& name) { RunInclude(page, home, tokens.get(), name); },
              .step_done =
                  [this] {
                    if (!closed) runner.post_step_done();
                  },
              .finish_step = [this] { runner.finish_step(); },
              .execute_native = [this](const std::string& request) { ExecuteNative(legacy, request); },
              .browser_pid = [this] { return browser_pid(); },
              .profile_dir = [this] { return settings.ProfileDir; },
              .allowed_origins = [this] { return settings.AllowedOrigins; },
              .quit = [this] { run_end.quit(); },
              .user_agent = [this] { return settings.UserAgent; },
              .legacy_request_arrived = HideValuesOfUnknownCommands},
             *cdp_client, home),
      runner({.load_timeout_ms = [this] { return settings.Timeout; },
              .end_of_script =
                  [this] {
                    if (!requested.start_next()) run_end.script_done();
                  },
              .step_failed =
                  [this](const std::string& place, const std::string& message) {
                    // A stopped script has ended too: a file queued after it
                    // runs, rather than the host closing on it unrun.
                    if (!requested.waiting()) {
                      run_end.fail(lw::ExitStatus::kStepFailed, place, message);
                      return;
                    }
                    lw::ReportFailure(lw::ExitStatus::kStepFailed, place, message);
                    requested.start_next();
                  },
              .stop_loading =
                  [this] {
                    if (browser.ready) page.stop_loading();
                  },
              .host_closed = [this] { return closed; },
              .tokens = [this] { return tokens.get(); },
              .navigating = [this](const std::string& url) { bridge.trust_navigated({url}); },
              .load_limit_ms = [this] { return settings.LoadLimit; },
              .accept_dialogs = [this] { return settings.AcceptDialogs; },
              .step_ended = [this] { evidence.step_ended(); }},
             home, page),
      page_load(runner, {.tokens = [this] { return tokens.get(); },
                         .load_end_js = [this] { return settings.LoadEndJS; },
                         .guarded = [this](const std::string& script) { return bridge.trusted().guarded(script); }}),
      endpoint({.token = [this] { return settings.HttpToken; },
                .start_command_file = [this](const std::string& path,
                                             const std::string& runId) { requested.start(path, runId); },
                .queue_command_file = [this](const std::string& path,
                                             const std::string& runId) { requested.enqueue(path, runId); },
                .busy_with = [this] { return requested.busy_with(); },
                .when_busy = [this] { return settings.HttpWhenBusy; },
                .runs_queued_jobs = [this] { return settings.QueueMode; }},
               home) {
  wire();
}

// The client's handlers reach into this host's parts, and a reader may
// still post: neither may reach them once they are gone.
Host::~Host() {
  lw::SetFailureListener(nullptr);
  cdp().loss().set_handler(nullptr, nullptr);
  cdp().clear_handlers();
  cdp().set_shutdown_hooks({});
}

void Host::wire() {
  CdpClient& client = cdp();
  client.set_text_interceptor([this](const std::string& text) { return bridge.captures().take_reply_text(text); });
  client.set_reply_interceptor([this](const Json& message) { return bridge.captures().take_reply(message); });
  client.set_new_document_script([this] { return bridge.new_document_script(); });
  client.on("Runtime.bindingCalled", [this](const CdpMessage& event) {
    if (!event.relayed) return bridge.on_binding_event(event);
    if (const Json* params = EventParams(event))
      bridge.on_relayed_binding(*params, [this](const std::string& payload) { page_load.on_native_host_payload(payload); });
  });
  client.on("Page.loadEventFired", [this](const CdpMessage&) { page_load.run(); });
  client.on("Runtime.executionContextCreated", [this](const CdpMessage& event) {
    if (const std::optional<AnnouncedContext> context = DefaultContextOf(event))
      bridge.on_default_context(context->id, context->origin);
  });
  client.on("Page.javascriptDialogOpening",
            [this](const CdpMessage& event) { runner.on_dialog(JavaScriptDialogOf(event)); });
  client.on("Page.frameNavigated", [this](const CdpMessage& event) {
    if (event.relayed || (!event.session_id.empty() && event.session_id != cdp().session().session_id)) return;
    if (const std::optional<std::string> url = MainFrameUrl(event)) lw::NotePageUrl(*url);
  });
  // Any thread: evidence is taken on the window thread, never here.
  lw::SetFailureListener([this](const lw::Failure& failure) { evidence.on_failure(failure); });
  client.set_shutdown_hooks({.browser = [this]() -> const lw::ChildProcess* { return browser.process.get(); },
                             .close_window = [this] { close(); },
                             .leave_browser_open = [this] { return browser.attached; }});
}

void Host::construct(const std::string& folder) {
  try {
    home = HomePaths::at(folder);
    for (const std::string& dir : {home.log, home.chat_log, home.include, home.format}) CreateFolder(dir);
    for (const char* file : {"token.txt", "config.ini"}) RemoveStaleTemporaries(home.root + file);

    ini = std::make_unique<IniFile>(home.root + "config.ini");
    resolve_browser();

    ReadSettings(*ini, settings, home);
    evidence.set_mode(settings.Evidence);
    ReportUnknownSettings(*ini);
    SetSaveLog(settings.SaveLog);
    lw::ShowTypedText(settings.TypedText == 1);

    tokens = std::make_unique<TokenStore>();
    if (FileExists(home.root + "token.txt")) {
      tokens->lines().clear();
      tokens->load_from_file(home.root + "token.txt");
    }
    if (FileExists(home.root + "cmd.txt")) LoadCmdFile(script_target(), home.root + "cmd.txt");

    OpenDailyLogFile(home.log);
    lw::LogEarlyWarnings();
    RemoveExpiredLogFiles(home.log, settings.LogKeepDays);
  } catch (const std::exception& e) {
    ReportConstructionError(e.what());
    setup_stopped = true;
    return;
  }
  // Each component starts in a scope of its own: a database that refuses
  // the password must not also keep the endpoint from listening.
  if (!settings.DbHostName.empty()) open_database();
  start_endpoint();
}

// The run goes on without the endpoint, as it does without the database:
// a failure on the way, not a set-up that stopped.
void Host::start_endpoint() {
  const auto failed = [](const std::exception& e, const std::string& why) {
    WriteLog(std::string("TForm1 - Error ") + e.what());
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "config.ini [HTTPServer]", why + "; the endpoint did not start");
  };
  try {
    endpoint.start(settings.HttpBindings, settings.HttpPort);
  } catch (const lw::AddressInUse& e) {
    failed(e, "port " + std::to_string(settings.HttpPort) + " is in use");
  } catch (const std::exception& e) {
    failed(e, e.what());
  }
}

// The run goes on without the database, which each SQL script tries again:
// a failure on the way, not a set-up that stopped.
void Host::open_database() {
  try {
    OpenDatabase(legacy);
  } catch (const std::exception& e) {
    WriteLog(std::string("TForm1 - Error ") + e.what());
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "config.ini [database]",
                      "cannot connect to " + settings.DbHostName + ":" + std::to_string(settings.DbPort) + ": " +
                          e.what() + " (each SQL script tries again)");
  }
}

void Host::resolve_browser() {
  try {
    settings.ChromeExe = FindChromeExe(*ini);
    WriteLog("Google Chrome: " + settings.ChromeExe);
  } catch (const std::exception& e) {
    // The user sees the English reason once the start-up gives up; a second
    // text on standard error now would only say the same thing twice.
    browser_problem = BrowserNotFoundReason(*ini);
    WriteLog(std::string("Google Chrome 設定エラー: ") + e.what());
    WriteLog("Google Chrome が見つからないため、OCR機能は使用できません。");
    lw::EventLoop::instance().process_pending();
    settings.ChromeExe.clear();
  }
}

std::string Host::start_with_retries() {
  using Clock = std::chrono::steady_clock;
  // One wait for a profile lock across all attempts: a browser that does
  // not let go within it is in use, and each retry would only wait again.
  const Clock::time_point lockDeadline = Clock::now() + std::chrono::milliseconds(kProfileReleaseWaitMs);
  std::string reason;
  for (int attempt = 0;; ++attempt) {
    const auto lockWait = std::chrono::duration_cast<std::chrono::milliseconds>(lockDeadline - Clock::now());
    if (try_start_session(browser_launch(static_cast<int>(std::max<long long>(0, lockWait.count()))), &reason))
      return "";
    WriteLog("CDP初期化に失敗しました。ログを確認してください。");
    if (!browser_problem.empty()) return browser_problem;  // no attempt can find it
    if (attempt >= settings.StartRetries || lw::EndingSignal() != 0) return reason;
    const int pause = StartRetryPauseMs(attempt);
    WriteLog("Browser start failed (" + reason + "), retry " + std::to_string(attempt + 1) + " of " +
             std::to_string(settings.StartRetries) + " in " + std::to_string(pause) + " ms");
    if (!PauseUnlessEnding(pause)) return reason;
  }
}

void Host::start_session() {
  try {
    if (browser.ready) return;
    // Whatever listens there (another host's browser, most likely) would be
    // driven by this host; retrying cannot help.
    if (settings.AttachExisting != 1 && check_browser_port && BrowserPortTaken(settings.Port)) {
      WriteLog("InitCDPOnce Error: " + BrowserPortTakenReason(settings.Port));
      run_end.fail(lw::ExitStatus::kHostInUse, "", BrowserPortTakenReason(settings.Port));
      return;
    }
    install_recovery();
    const std::string reason = start_with_retries();
    if (!reason.empty()) run_end.fail(lw::ExitStatus::kBrowserStart, "", reason);
    else WritePortsFile(home, browser.port, endpoint.port());
  } catch (const std::exception& e) {
    WriteLog(std::string("FormShow - Error ") + e.what());
  }
}

void Host::save_window_position() {
  ini->WriteString("Position", "Top", std::to_string(settings.Top));
  ini->WriteString("Position", "Left", std::to_string(settings.Left));
  ini->WriteString("Position", "Width", std::to_string(settings.Width));
  ini->WriteString("Position", "Height", std::to_string(settings.Height));
}

BrowserLaunch Host::browser_launch(int profile_wait_ms) const {
  return {settings.ChromeExe, settings.ProfileDir, settings.Port, settings.AttachExisting == 1,
          ChromeLaunchOptions{settings.ExtraArgs, settings.Headless, home.log, check_browser_port}, profile_wait_ms};
}

int Host::browser_pid() const { return browser.process ? browser.process->pid() : 0; }

void Host::save_and_close_browser() {
  try {
    if (tokens) tokens->save_to_file(home.root + "token.txt");
    tokens.reset();
    if (ini) save_window_position();
    ini.reset();
  } catch (const std::exception& e) {
    // The application ends either way; say why the close was cut short.
    WriteLog(std::string("FormClose - Error ") + e.what());
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "", std::string("save at close failed: ") + e.what());
  }
  // Also after a failed save (a full disk): the browser must not outlive the host.
  SendBrowserClose(cdp());
}

void Host::close() {
  if (closed) return;
  closed = true;
  // The page still shows what went wrong; after the save nothing is taken.
  evidence.take_queued();
  evidence.stop();
  requested.abandon();
  if (on_close) on_close();
  save_and_close_browser();
  lw::EventLoop::instance().quit();
}

// What a failure just before it showed is taken while the page is still there.
void Host::quit() {
  evidence.take_queued();
  CloseBrowserAndExit(cdp());
}

void Host::install_recovery() {
  relaunch = std::make_unique<BrowserRelaunch>(
      settings.Relaunch == 1, settings.RelaunchLimit,
      RelaunchHooks{[this] { drop_session(); }, [this] { return StartCdpSession(cdp(), browser_launch(), browser); },
                    [this] { session_restored(); }, [this](const std::string& why) { give_up(why); },
                    [this] { return closed || lw::EndingSignal() != 0; }});
  watch_for_loss();
}

void Host::watch_for_loss() {
  cdp().loss().set_handler(
      // A browser that ends while the host closes it, or after the host
      // closed its socket, was not lost.
      [this] { return !closed && cdp().connection().connected(); },
      [this](const std::string& why) {
        if (relaunch) relaunch->on_loss(why);
      });
}

// Everything the lost session left behind, so nothing of it reaches the
// next one: its reader and what it queued, the socket, the session and
// target ids, the pending calls, the execution contexts with their
// bridges, its unanswered captures and the process.
void Host::drop_session() {
  evidence.take_queued_without_page("the browser was lost");
  runner.suspend();
  cdp().renew_session();
  // Their answers would only ever have come from the lost browser.
  bridge.captures().abandon("the browser was lost before the capture was written");
  StopLostBrowser(browser.process);
  browser.process.reset();
  browser.ready = false;
}

void Host::session_restored() {
  // A browser on Port=0 chose a new port.
  WritePortsFile(home, browser.port, endpoint.port());
  if (on_session_restored) on_session_restored();
  // The new page has had no load event yet that would fill window.__GV.
  page.exec(bridge.trusted().guarded(GlobalVarRefillScript(tokens.get())));
  runner.resume();
}

void Host::give_up(const std::string& why) {
  lw::Console::instance().append_line("[CDP] " + why);
  run_end.fail(lw::ExitStatus::kBrowserLost, "browser", why);
}

void Host::release_at_exit() {
  cdp().reader().stop();
  cdp().connection().close();
  endpoint.stop();
  database.reset();
  StopLaunchedBrowser(browser.process.get());
}
