#include "bridge/bridge_script.h"

#include <exception>

#include "cdp/page_session.h"
#include "base/log.h"
#include "bridge/trusted_origins.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"

extern const char kBridgeScriptSource[];

const std::string& BridgeScript() {
  static const std::string script(kBridgeScriptSource);
  return script;
}

std::string TrustedBridgeScript() { return GuardedForTrustedDocuments(BridgeScript()); }

void RegisterBridgeForNewDocuments() {
  if (StrGSession1.empty()) return;  // start-up registers it with the set of its time
  // The earlier registration stays: it only ever installs into documents
  // the new one trusts too, and a second run of the script is harmless.
  try {
    SendSessionCommand("Page.addScriptToEvaluateOnNewDocument", "{\"source\":" + JsonQuote(TrustedBridgeScript()) + "}");
  } catch (const std::exception& e) {
    WriteLog(std::string("RegisterBridgeForNewDocuments: ") + e.what());
  }
}
