#include "bridge/bridge_script.h"

#include <exception>

#include "base/json_text.h"
#include "cdp/cdp_client.h"
#include "cdp/page_session.h"
#include "base/log.h"
#include "bridge/bridge.h"
#include "cdp/waits.h"

extern const char kBridgeScriptSource[];

const std::string& BridgeScript() {
  static const std::string script(kBridgeScriptSource);
  return script;
}

std::string Bridge::new_document_script() const {
  if (trusted_.everything())
    WriteLog("Warning: [Bridge] AllowedOrigins=* gives every document the bridge: any site the page "
             "visits can run programs, write files and read the tokens");
  return trusted_.guarded(BridgeScript());
}

void Bridge::trust_navigated(const std::vector<std::string>& urls) {
  if (!trusted_.trust_urls(urls)) return;
  if (client().session().session_id.empty()) return;  // start-up registers it with the set of its time
  // The earlier registration stays: it only ever installs into documents
  // the new one trusts too, and a second run of the script is harmless.
  try {
    client().command("Page.addScriptToEvaluateOnNewDocument",
                     "{\"source\":" + JsonQuote(trusted_.guarded(BridgeScript())) + "}");
  } catch (const std::exception& e) {
    WriteLog(std::string("RegisterBridgeForNewDocuments: ") + e.what());
  }
}
