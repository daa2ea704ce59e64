#pragma once
// The page side of the bridge (bridge_script.js, embedded at build time):
// window.external, window.excmd, window.__external_resolve, window.__GV.
#include <string>

const std::string& BridgeScript();
