#pragma once
// Finding Chromium's built-in PDF viewer among the browser's targets and
// talking to it through a flat session of its own. Window thread only; every
// wait goes through CdpClient::call, so the loop keeps running meanwhile. Send
// failures (no connection) propagate as std::runtime_error.
#include <optional>
#include <string>
#include <vector>

#include "cdp/cdp_message.h"

class CdpClient;

// Viewer targets are of type "iframe" and their url starts with this.
inline constexpr const char* kPdfViewerUrlPrefix = "chrome-extension://mhjfbmdgcfjbbpaeojofohoefgiehjai/";

// One Target.getTargets listing is answered within this many ms, whoever asks.
inline constexpr int kPdfTargetListTimeoutMs = 300;
inline constexpr int kPdfAttachTimeoutMs = 3000;
inline constexpr int kPdfTargetPollPauseMs = 100;
// How long a page that shows a PDF may take to list its viewer.
inline constexpr int kPdfViewerShowTimeoutMs = 10000;

struct PdfViewerTarget {
  std::string targetId;
  std::string url;
  std::string parentId;  // the page showing the document
};
// The viewers of one Target.getTargets listing in the browser's order;
// nullopt when the listing failed or cannot be read.
std::optional<std::vector<PdfViewerTarget>> ListPdfViewerTargets(CdpClient& client, int timeout_ms);
// Ids of the viewers listed now; empty when none or the listing failed.
std::vector<std::string> PdfViewerTargetIds(CdpClient& client);

// Target id of the first viewer in the browser's list, or "" (one listing).
// Viewers in `previousViewers` (listed before a navigation) are passed over,
// and while one of them is still listed for the page of the first new
// viewer, nothing counts as found: a document's viewer is only gone some
// time after the navigation that replaced it has been answered.
std::string FindPdfViewerTargetId(CdpClient& client, int timeout_ms, const std::vector<std::string>& previousViewers = {});
// Session id of a new flat session on the target, or "".
std::string AttachPdfViewerTarget(CdpClient& client, const std::string& targetId);
// True when the attached page's document is a PDF (one evaluation).
bool PageShowsPdf(CdpClient& client);
// One listing with kPdfTargetListTimeoutMs, then an attach; "" on failure.
// When no viewer is listed but the page shows a PDF, the viewer is waited
// for up to kPdfViewerShowTimeoutMs first.
std::string FindAndAttachPdfViewer(CdpClient& client);
// Lists the targets every kPdfTargetPollPauseMs until a viewer shows up or
// `timeout_ms` has passed; the window's loop runs between listings.
bool WaitForPdfViewerTarget(CdpClient& client, int timeout_ms, std::string& targetId,
                            const std::vector<std::string>& previousViewers = {});
// Runtime.evaluate (returnByValue, awaitPromise) in `sessionId`: the whole
// response text, kTimeoutResponse, or {"ok":false,"error":"empty sessionId"}.
std::string CDP_Eval(CdpClient& client, const std::string& sessionId, const std::string& expression, int timeout_ms);
// The same response as parsed on arrival.
CdpMessage CDP_EvalReply(CdpClient& client, const std::string& sessionId, const std::string& expression, int timeout_ms);
