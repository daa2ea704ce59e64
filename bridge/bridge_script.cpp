#include "bridge/bridge_script.h"

extern const char kBridgeScriptSource[];

const std::string& BridgeScript() {
  static const std::string script(kBridgeScriptSource);
  return script;
}
