#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cdp/cdp_connection.h"
#include "cdp/launch.h"
#include "cdp/request_ids.h"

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
std::string FindPageTarget(const CdpConnection& conn, RequestIds& ids, int timeout_ms);
// A new tab of the host's own (for a browser it did not start); its target id.
std::string CreatePageTarget(const CdpConnection& conn, RequestIds& ids);
std::string AttachPageTarget(const CdpConnection& conn, RequestIds& ids, const std::string& targetId);
// Start-up only (before the reader starts): reads until every id of
// `pending` (id -> method, for the error text) has its reply, handing every
// message read to the dispatcher. Throws when one is refused, or when the
// connection ends or `timeout_ms` passes first.
void AwaitSetupReplies(CdpClient& client, std::map<int, std::string> pending, int timeout_ms);
// One request of a page's set-up, with its id and method for the error text.
struct SetupRequest {
  int id;
  std::string method;
  std::string text;
};
// What makes an attached page (the client's page session) the host's: page
// and runtime events, the bridge script for every new document, and the
// nativeHost binding (its request carrying `bindingId`), in the order they
// must be sent. Every page the host drives gets the same.
std::vector<SetupRequest> PageSetupRequests(CdpClient& client, int bindingId);
// The bridge script as JSON string content for Page.addScriptToEvaluateOnNewDocument:
// backslash and quote escaped, CR dropped, LF and tab as \n and \t.
std::string EscapeBridgeScriptForSource(const std::string& script);
