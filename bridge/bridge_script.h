#pragma once
// The page side of the bridge (bridge_script.js, embedded at build time):
// window.external, window.excmd, window.__external_resolve, window.__GV.
#include <string>

const std::string& BridgeScript();

// The script as the host installs it: inert in documents that are not trusted.
std::string TrustedBridgeScript();

// After the trusted set grew while the page is attached: registers the
// script again, with the new set, for the documents still to come.
void RegisterBridgeForNewDocuments();
