#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdp/cdp_connection.h"
#include "cdp/cdp_request.h"
#include "cdp/launch.h"

class CdpClient;

namespace lw {
class ChildProcess;
}

// How a session's browser is found or started; made from the settings at
// each start.
struct BrowserLaunch {
  std::string exe;               // [Browser] ChromeExe
  std::string profile_dir;       // [Browser] ProfileDir
  int port = 0;                  // [Browser] Port; 0: the browser picks one
  bool attach_existing = false;  // [Browser] AttachExisting=1
  ChromeLaunchOptions options;
  // How long a profile lock held by a live process on this machine is
  // waited for before the profile counts as in use by another browser.
  int profile_wait_ms = 0;
};

// The browser under the session as start-up leaves it. The host owns it;
// window thread only.
struct BrowserProcess {
  std::shared_ptr<lw::ChildProcess> process;  // the browser this host started; null when none
  bool attached = false;  // driving a browser already running ([Browser] AttachExisting=1)
  int port = 0;           // the port the browser answers on; [Browser] Port, or the one it chose for 0
  bool ready = false;     // the session is up
};

// Launches the browser, connects, attaches to a page and starts the reader:
// a new browser process, connection and page session, watched for their
// loss. Runs again after a loss has dropped the old session. On failure
// `failure` (when given) gets one English sentence saying why, and a browser
// this call started is stopped, so a retry starts afresh.
bool StartCdpSession(CdpClient& client, const BrowserLaunch& launch, BrowserProcess& browser,
                     std::string* failure = nullptr);
// Start-up only (before the reader starts), on the client's connection: the
// page target to drive, found, made or waited for; "" when none came.
std::string FindPageTarget(CdpClient& client, int timeout_ms);
// A new tab of the host's own (for a browser it did not start); its target id.
std::string CreatePageTarget(CdpClient& client);
std::string AttachPageTarget(CdpClient& client, const std::string& targetId);
// Start-up only (before the reader starts): reads until every id of
// `pending` (id -> method, for the error text) has its reply, handing every
// message read to the dispatcher. Throws when one is refused, or when the
// connection ends or `timeout_ms` passes first.
void AwaitSetupReplies(CdpClient& client, std::map<int, std::string> pending, int timeout_ms);
// What makes an attached page (the client's page session) the host's: page
// and runtime events, the bridge script for every new document, and the
// nativeHost binding (its request carrying the fixed `bindingId` when given),
// in the order they must be sent. Every page the host drives gets the same.
std::vector<CdpRequest> PageSetupRequests(CdpClient& client, std::optional<int> bindingId = std::nullopt);
// The bridge script as JSON string content for Page.addScriptToEvaluateOnNewDocument:
// backslash and quote escaped, CR dropped, LF and tab as \n and \t.
std::string EscapeBridgeScriptForSource(const std::string& script);
