#include "cdp/session_startup.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/run_outcome.h"
#include "cdp/browser_loss.h"
#include "cdp/cdp_client.h"
#include "cdp/cdp_message.h"
#include "cdp/launch.h"
#include "cdp/message_text.h"
#include "cdp/startup_reads.h"
#include "cdp/waits.h"
#include "platform/console.h"
#include "platform/port_probe.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDevToolsWaitMs = 15000;
constexpr int kFindTargetPhaseMs = 8000;
constexpr int kAttachProbeMs = 2000;  // a browser that listens answers its discovery at once
constexpr auto kTargetPollPause = std::chrono::milliseconds(100);
constexpr int kSetupReplyMs = 15000;

long long ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// A blocking receive has no time-out of its own. While a phase reads events
// that may never come, this shuts the socket down at the deadline so the
// read returns instead of holding the window thread for ever.
class ReceiveDeadline {
 public:
  ReceiveDeadline(const CdpConnection& conn, int timeout_ms) : conn_(conn) {
    thread_ = std::thread([this, timeout_ms] {
      std::unique_lock<std::mutex> g(lock_);
      if (cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return cancelled_; })) return;
      fired_ = true;
      g.unlock();
      try {
        conn_.shutdown();
      } catch (...) {
        // A socket already gone has ended the read this deadline was for.
      }
    });
  }
  ~ReceiveDeadline() {
    {
      std::lock_guard<std::mutex> g(lock_);
      cancelled_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool fired() {
    std::lock_guard<std::mutex> g(lock_);
    return fired_;
  }

 private:
  const CdpConnection conn_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool cancelled_ = false;  // guarded by lock_
  bool fired_ = false;      // guarded by lock_
  std::thread thread_;
};

// Phase 1 (and the second half of phase 2): poll the target list for a page.
// A request to the browser itself, of the command family, as start-up sends
// it before the reader runs.
CdpRequest BrowserCommand(CdpClient& client, std::string_view method) {
  return client.request_in("", method, {.family = IdFamily::Command});
}

std::string PollForPage(CdpClient& client, int timeout_ms) {
  const CdpConnection& conn = client.connection();
  const auto start = Clock::now();
  while (ElapsedMs(start) < timeout_ms) {
    conn.send(BrowserCommand(client, "Target.getTargets").text());
    std::string id = FirstPageTarget(conn.receive(), "");
    if (!id.empty()) return id;
    std::this_thread::sleep_for(kTargetPollPause);
  }
  return "";
}

// Phase 3: wait for the browser to announce a page.
std::string WaitForAnnouncedPage(CdpClient& client, int timeout_ms) {
  const CdpConnection& conn = client.connection();
  conn.send(BrowserCommand(client, "Target.setDiscoverTargets").params(R"({"discover":true})").text());
  const auto start = Clock::now();
  ReceiveDeadline deadline(conn, timeout_ms);
  while (ElapsedMs(start) < timeout_ms) {
    const std::string msg = conn.receive();
    if (msg.empty()) break;  // connection ended (or the deadline shut it down)
    if (Contains(msg, "\"method\":\"Target.targetCreated\"") && Contains(msg, "\"type\":\"page\"")) {
      if (auto id = ExtractAfter(msg, "\"targetId\":\"")) return *id;
    }
  }
  return "";
}

// A browser that did not become usable must not stay behind: it would hold
// the port and the profile against the next attempt.
void StopUnusableBrowser(std::shared_ptr<lw::ChildProcess>& process) {
  if (!process) return;
  process->terminate();
  if (!process->wait_for_exit(3000)) process->kill();
  process->wait_for_exit(3000);
}

std::string NoAnswerReason(const lw::ChildProcess& process, int port) {
  const std::string within = " within " + std::to_string(kDevToolsWaitMs / 1000) + " s";
  if (process.is_running() && port == 0) return "browser did not report the port it chose" + within;
  if (process.is_running()) return "browser did not answer on port " + std::to_string(port) + within;
  return "browser exited at once (exit status " + std::to_string(process.exit_code()) + ")";
}

}  // namespace

void AwaitSetupReplies(CdpClient& client, std::map<int, std::string> pending, int timeout_ms) {
  const CdpConnection& conn = client.connection();
  ReceiveDeadline deadline(conn, timeout_ms);
  while (!pending.empty()) {
    std::string text = conn.receive();
    if (text.empty())
      throw std::runtime_error("no reply to " + pending.begin()->second + " within " + std::to_string(timeout_ms) +
                               " ms");
    const CdpMessage msg = ReadCdpMessage(text);
    if (msg.has_id) {
      if (const auto it = pending.find(msg.id); it != pending.end()) {
        if (msg.json->contains("error"))
          throw std::runtime_error(it->second + " failed: " + LogExcerpt(JsonText(msg.json->at("error"))));
        pending.erase(it);
      }
    }
    // Events of the page (its existing context above all) are the reader's
    // to hand on; they must reach the dispatcher in order, not be lost here.
    client.post_message(std::move(text));
  }
}

std::string EscapeBridgeScriptForSource(const std::string& script) {
  std::string out;
  out.reserve(script.size() + script.size() / 8);
  for (char c : script) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<CdpRequest> PageSetupRequests(CdpClient& client, std::optional<int> bindingId) {
  constexpr RequestShape kSetup{.family = IdFamily::Command};
  // The binding's id is drawn first: the ids the browser sees stay in the
  // order they always had.
  constexpr RequestShape kBinding{.family = IdFamily::Command, .spacing = RequestSpacing::kSpaceBeforeMethod};
  CdpRequest binding = bindingId ? CdpRequest(*bindingId, "Runtime.addBinding", client.session().session_id,
                                              kBinding.spacing)
                                 : client.request("Runtime.addBinding", kBinding);
  binding.params(R"({"name":"nativeHost"})");
  std::vector<CdpRequest> requests;
  for (const char* method : {"Page.enable", "Runtime.enable"}) requests.push_back(client.request(method, kSetup));
  const std::string script = EscapeBridgeScriptForSource(client.new_document_script());
  CdpRequest& addScript = requests.emplace_back(client.request(
      "Page.addScriptToEvaluateOnNewDocument", {.family = IdFamily::Command, .params_size = script.size() + 16}));
  addScript.params_text() += "{\"source\":\"" + script + "\"}";
  requests.push_back(std::move(binding));
  return requests;
}

std::string FindPageTarget(CdpClient& client, int timeout_ms) {
  if (std::string id = PollForPage(client, timeout_ms); !id.empty()) return id;
  SendAndReadReply(client.connection(),
                   BrowserCommand(client, "Target.createTarget").params(R"({"url":"about:blank"})").text());
  if (std::string id = PollForPage(client, timeout_ms); !id.empty()) return id;
  return WaitForAnnouncedPage(client, timeout_ms);
}

std::string CreatePageTarget(CdpClient& client) {
  const std::string reply = SendAndReadReply(
      client.connection(), BrowserCommand(client, "Target.createTarget").params(R"({"url":"about:blank"})").text());
  auto targetId = ExtractAfter(reply, "\"targetId\":\"");
  if (!targetId) throw std::runtime_error("targetId not found");
  return *targetId;
}

std::string AttachPageTarget(CdpClient& client, const std::string& targetId) {
  const std::string reply = SendAndReadReply(
      client.connection(),
      BrowserCommand(client, "Target.attachToTarget").params("{\"targetId\":" + JsonQuote(targetId) + ",\"flatten\":true}").text());
  auto sessionId = ExtractAfter(reply, "\"sessionId\":\"");
  if (!sessionId) throw std::runtime_error("sessionId not found");
  return *sessionId;
}

bool StartCdpSession(CdpClient& client, const BrowserLaunch& launch, BrowserProcess& browser, std::string* failure) {
  CdpConnection& conn = client.connection();
  PageSession& page = client.session();
  std::string ignored;
  std::string& reason = failure ? *failure : ignored;
  std::shared_ptr<lw::ChildProcess> process;
  try {
    // A browser someone started on purpose, for this host to drive: it keeps
    // running after the host, which opens and closes a tab of its own there.
    int port = 0;
    browser.attached = false;
    if (launch.attach_existing && launch.port != 0 && lw::LoopbackPortTaken(launch.port) &&
        WaitForDevTools(launch.port, kAttachProbeMs)) {
      browser.attached = true;
      port = launch.port;
      WriteLog("Browser: driving the browser already on port " + std::to_string(port) +
               " ([Browser] AttachExisting=1)");
    } else {
      const ChromeLaunchOptions& options = launch.options;
      // A browser that is still exiting (the previous run's, or the one
      // just lost) holds the profile for a moment yet.
      WaitForProfileRelease(launch.profile_dir, launch.profile_wait_ms, [] { return lw::EndingSignal() != 0; });
      // A taken port would not stop the browser (it moves to [::1]) but would
      // leave the host talking to whatever holds 127.0.0.1; a profile in use
      // hands the start to the running browser, which opens no port.
      reason = ChromeStartObstacle(launch.profile_dir, launch.port, options);
      if (!reason.empty()) {
        WriteLog("InitCDPOnce Error: " + reason);
        return false;
      }
      if (launch.port == 0) ForgetActiveDevToolsPort(launch.profile_dir);
      std::string launchError;
      if (!LaunchChrome(launch.exe, launch.profile_dir, launch.port, &process, options, &launchError)) {
        WriteLog("Chrome起動に失敗: " + launchError);
        reason = "browser could not be started: " + launch.exe + ": " + launchError;
        return false;
      }
      browser.process = process;

      const auto gone = [&] { return !process->is_running() || lw::EndingSignal() != 0; };
      port = launch.port != 0 ? launch.port : WaitForActiveDevToolsPort(launch.profile_dir, kDevToolsWaitMs, gone);
      if (port == 0 || !WaitForDevTools(port, kDevToolsWaitMs, gone)) {
        WriteLog("CDP待機タイムアウト（/json/versionに応答なし）");
        reason = NoAnswerReason(*process, port);
        StopUnusableBrowser(process);
        browser.process.reset();
        return false;
      }
    }
    browser.port = port;
    WriteLog("Browser port: " + std::to_string(port));

    const std::string browserUrl = GetBrowserWsUrl(port);
    lw::Console::instance().append_line("CDP WS: " + browserUrl);
    conn = CdpConnection::connect(browserUrl);

    lw::Console::instance().append_line(
        SendAndReadReply(conn, CdpRequest(kBrowserGetVersionId, "Browser.getVersion", "").text()));

    const std::string targetId =
        browser.attached ? CreatePageTarget(client) : FindPageTarget(client, kFindTargetPhaseMs);
    if (targetId.empty()) throw std::runtime_error("page target が取得できませんでした");
    page.target_id = targetId;
    page.session_id = AttachPageTarget(client, page.target_id);

    std::map<int, std::string> setup;
    for (CdpRequest& request : PageSetupRequests(client, kAddBindingId)) {
      setup[request.id()] = std::string(request.method());
      client.send(std::move(request));
    }
    // Until the page has acknowledged these, a navigation can commit in a
    // renderer that does not report its load yet, and the first step would
    // wait for a load event that never comes.
    AwaitSetupReplies(client, std::move(setup), kSetupReplyMs);

    client.start_reader();
    client.loss().watch(browser.process);
    browser.ready = true;
    return true;
  } catch (const std::exception& e) {
    WriteLog(std::string("InitCDPOnce Error: ") + e.what());
    reason = std::string("browser start-up failed: ") + e.what();
    client.reader().stop();
    conn.close();
    StopUnusableBrowser(process);
    if (browser.process == process) browser.process.reset();
    return false;
  }
}
