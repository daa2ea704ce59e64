#include "app/form.h"

#include <sys/stat.h>

#include <exception>
#include <filesystem>

#include "app/browser_recovery.h"
#include "app/config.h"
#include "app/ports_file.h"
#include "base/log.h"
#include "base/text_file.h"
#include "base/utf_text.h"
#include "base/log_redaction.h"
#include "base/run_outcome.h"
#include "bridge/page_output.h"
#include "cdp/cdp_client.h"
#include "cdp/dispatch.h"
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

TForm1* Form1 = nullptr;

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

template <typename Start>
void ConstructComponent(Start start) {
  try {
    start();
  } catch (const std::exception& e) {
    ReportConstructionError(e.what());
  }
}

}  // namespace

bool InitCDPOnce(std::string* failure) {
  if (!Form1) return false;
  if (Form1->browser.ready) return true;
  if (!StartCdpSession(Form1->browser_launch(), Form1->browser, failure)) return false;
  Form1->runner.post_advance();
  WriteLog("CDP Ready & WM_APP_ADVANCE posted");
  return true;
}

TForm1::TForm1()
    : legacy{home,
             SQLConnection,
             [this](const std::string& name) { IncludeJS(home, TokenList.get(), name); },
             [this] { return TokenList.get(); },
             [this] { return DatabaseSettingsOf(settings); },
             [this] { return ChatSettingsOf(settings); }},
      run_end([this] { return settings.Quit == 1; }),
      bridge({[this](const std::string& name) { execScript(home, TokenList.get(), name); },
              [this] {
                if (!closed) runner.post_step_done();
              },
              [this] { runner.finish_step(); },
              [this](const std::string& request) { ExecuteNative(legacy, request); },
              [this] { return BrowserPid(); },
              [this] { return settings.ProfileDir; },
              [this] { return settings.AllowedOrigins; }},
             home),
      runner({[this] { return settings.Timeout; },
              [this] { run_end.script_done(); },
              [this](const std::string& place, const std::string& message) {
                run_end.fail(lw::ExitStatus::kStepFailed, place, message);
              },
              [this] {
                if (browser.ready) SendSessionCommand("Page.stopLoading", "{}");
              },
              [this] { return closed; },
              [this] { return TokenList.get(); }},
             home),
      page_load(runner, bridge.trusted(),
                {[this] { return TokenList.get(); }, [this] { return settings.LoadEndJS; }}),
      endpoint({[this] { return settings.HttpToken; },
                [this](const std::string& path) {
                  // Whatever the old script waited for (a page load, a pause)
                  // must not advance the new one.
                  LoadCmdFile(script_target(), path);
                  runner.halt();
                  runner.post_advance();
                },
                [this] { return settings.QueueMode; }},
               home) {
  TheCdpClient().set_reader_sink(
      {[](std::string text) { RunReportingErrors([&] { DeliverCdpMessage(std::move(text)); }); },
       [] { RunReportingErrors(DeliverReaderStopped); }});
  TheCdpClient().set_handlers(
      {CheckCaptureResponse, [this](const CdpMessage& event) { bridge.on_binding_event(event); },
       [this](const Json& params) {
         bridge.on_relayed_binding(params,
                                   [this](const std::string& payload) { page_load.on_native_host_payload(payload); });
       },
       [this] { page_load.run(); },
       [this](int contextId, const std::string& origin) { bridge.on_default_context(contextId, origin); },
       [this] { return bridge.new_document_script(); }, CheckCaptureText});
  TheCdpClient().set_shutdown_hooks(
      {[]() -> const lw::ChildProcess* { return Form1 ? Form1->browser.process.get() : nullptr; },
       [] {
         if (Form1) Form1->Close();
       },
       [] { return Form1 && Form1->browser.attached; }});
}

// The handlers reach into this window's parts: none may outlive them.
TForm1::~TForm1() { TheCdpClient().set_handlers({}); }

void TForm1::Construct(const std::string& folder) {
  try {
    home = HomePaths::at(folder);
    for (const std::string& dir : {home.log, home.chat_log, home.include, home.format}) CreateFolder(dir);
    for (const char* file : {"token.txt", "config.ini"}) RemoveStaleTemporaries(home.root + file);

    ini = std::make_unique<IniFile>(home.root + "config.ini");
    ResolveBrowser();

    ReadSettings(*ini, settings, home);
    g_SaveLog = settings.SaveLog;
    lw::ShowTypedText(settings.TypedText == 1);

    TokenList = std::make_unique<TokenStore>();
    if (FileExists(home.root + "token.txt")) {
      TokenList->Lines().clear();
      TokenList->LoadFromFile(home.root + "token.txt");
    }
    if (FileExists(home.root + "cmd.txt")) LoadCmdFile(script_target(), home.root + "cmd.txt");

    OpenDailyLogFile(home.log);
  } catch (const std::exception& e) {
    ReportConstructionError(e.what());
    return;
  }
  // Each component starts in a scope of its own: a database that refuses
  // the password must not also keep the endpoint from listening.
  ConstructComponent([this] {
    if (!settings.DbHostName.empty()) OpenDatabase(legacy);
  });
  ConstructComponent([this] { endpoint.start(settings.HttpBindings, settings.HttpPort); });
}

void TForm1::ResolveBrowser() {
  try {
    settings.ChromeExe = FindChromeExe(*ini);
    WriteLog("Google Chrome: " + settings.ChromeExe);
  } catch (const std::exception& e) {
    // The user sees the English reason once the start-up gives up; a second
    // text on standard error now would only say the same thing twice.
    BrowserProblem = BrowserNotFoundReason(*ini);
    WriteLog(std::string("Google Chrome 設定エラー: ") + e.what());
    WriteLog("Google Chrome が見つからないため、OCR機能は使用できません。");
    lw::EventLoop::instance().process_pending();
    settings.ChromeExe.clear();
  }
}

std::string TForm1::StartSession() {
  std::string reason;
  for (int attempt = 0;; ++attempt) {
    if (InitCDPOnce(&reason)) return "";
    WriteLog("CDP初期化に失敗しました。ログを確認してください。");
    if (!BrowserProblem.empty()) return BrowserProblem;  // no attempt can find it
    if (attempt >= settings.StartRetries || lw::EndingSignal() != 0) return reason;
    WriteLog("Browser start failed (" + reason + "), retry " + std::to_string(attempt + 1) + " of " +
             std::to_string(settings.StartRetries));
  }
}

void TForm1::FormShow() {
  try {
    if (browser.ready) return;
    // Whatever listens there (another host's browser, most likely) would be
    // driven by this host; retrying cannot help.
    if (settings.AttachExisting != 1 && CheckBrowserPort && BrowserPortTaken(settings.Port)) {
      WriteLog("InitCDPOnce Error: " + BrowserPortTakenReason(settings.Port));
      run_end.fail(lw::ExitStatus::kHostInUse, "", BrowserPortTakenReason(settings.Port));
      return;
    }
    InstallBrowserRecovery();
    const std::string reason = StartSession();
    if (!reason.empty()) run_end.fail(lw::ExitStatus::kBrowserStart, "", reason);
    else WritePortsFile(home, browser.port, endpoint.port());
  } catch (const std::exception& e) {
    WriteLog(std::string("FormShow - Error ") + e.what());
  }
}

void TForm1::SaveWindowPosition() {
  ini->WriteString("Position", "Top", std::to_string(settings.Top));
  ini->WriteString("Position", "Left", std::to_string(settings.Left));
  ini->WriteString("Position", "Width", std::to_string(settings.Width));
  ini->WriteString("Position", "Height", std::to_string(settings.Height));
}

BrowserLaunch TForm1::browser_launch() const {
  return {settings.ChromeExe, settings.ProfileDir, settings.Port, settings.AttachExisting == 1,
          ChromeLaunchOptions{settings.ExtraArgs, settings.Headless, home.log, CheckBrowserPort}};
}

int TForm1::BrowserPid() const { return browser.process ? browser.process->pid() : 0; }

void TForm1::FormClose() {
  try {
    if (TokenList) TokenList->SaveToFile(home.root + "token.txt");
    TokenList.reset();
    if (ini) SaveWindowPosition();
    ini.reset();
  } catch (const std::exception& e) {
    // The application ends either way; say why the close was cut short.
    WriteLog(std::string("FormClose - Error ") + e.what());
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "", std::string("save at close failed: ") + e.what());
  }
  // Also after a failed save (a full disk): the browser must not outlive the host.
  SendBrowserClose();
}

void TForm1::Close() {
  if (closed) return;
  closed = true;
  FormClose();
  lw::EventLoop::instance().quit();
}
