#pragma once
// What the host reads out of a few events, for the client's own bookkeeping
// and for the handlers registered on it.
#include <optional>
#include <string>

#include "cdp/cdp_message.h"
#include "cdp/page.h"

// The event's params object; null when it has none.
const Json* EventParams(const CdpMessage& event);

// A context Runtime.executionContextCreated announces.
struct AnnouncedContext {
  int id = 0;
  std::string origin;
  bool is_default = false;  // the main world of a frame's document
};
// nullopt when the params name no context.
std::optional<AnnouncedContext> AnnouncedContextOf(const Json& params);
// The announced context when it is a document's default one (id not 0).
std::optional<AnnouncedContext> DefaultContextOf(const CdpMessage& event);

// The dialog of Page.javascriptDialogOpening; empty texts where it has none.
JavaScriptDialog JavaScriptDialogOf(const CdpMessage& event);

// The address Page.frameNavigated gives the main frame (for an error page,
// the address that could not be reached); nullopt for a child frame.
std::optional<std::string> MainFrameUrl(const CdpMessage& event);
