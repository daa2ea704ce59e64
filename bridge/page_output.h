#pragma once
// Page captures (PDF/PNG), downloads, programs and developer tools.
#include <string>

#include "cdp/message_text.h"

// Called by the dispatch with every parsed message: completes a pending
// capture whose id matches. True when the message needs no further handling.
bool CheckCaptureResponse(const Json& msg);
