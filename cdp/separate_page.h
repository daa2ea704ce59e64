#pragma once
// A page of its own beside the one start-up attached to, for work that must
// find nothing an earlier piece of work left in the browser (a queued job):
// a new tab, in a browser context of its own when asked (cookies, storage
// and cache of its own, gone with the context), set up as the first page
// was (page and runtime events, the bridge script, the binding) and made
// the client's page session. Closing it goes back to the page that was
// there before. Window thread only, once the reader runs.
#include <string>

#include "cdp/page_session.h"

class CdpClient;

struct SeparatePage {
  PageSession page;                // the new tab's session and target
  PageSession previous;            // the page session it took over from
  std::string browser_context_id;  // its own context; "" = the browser's default one
};

// Opens the page and switches the client's page session to it. Throws
// std::runtime_error naming the request the browser refused or left
// unanswered, BrowserLostError when the browser goes meanwhile; what was
// made before the failure is closed again.
SeparatePage OpenSeparatePage(CdpClient& client, bool ownContext);
// Switches the page session back to `page.previous` and closes the page, its
// context with it. Nothing waits for the browser; never throws.
void CloseSeparatePage(CdpClient& client, const SeparatePage& page);
