#pragma once
// DownloadFile of the bridge: fetches a URL into a file as the page itself
// would ask for it (the browser's cookies for the URL, its User-Agent).
// Blocks the window thread for the transfer.
#include <functional>
#include <string>
#include <vector>

#include "base/home_paths.h"
#include "base/run_outcome.h"
#include "platform/http_download.h"

class CdpClient;

// A download that did not end in its file: logged and reported as a run
// failure already; what() is the reason the page is given.
struct DownloadFailed : lw::ReportedFailure {
  using lw::ReportedFailure::ReportedFailure;
};

// Who the server is to see asking: the page's browser.
struct DownloadIdentity {
  std::string userAgent;
  std::vector<lw::HttpCookie> cookies;
};

// Downloads `url` to `path` (relative paths below out/, as the captures'),
// asked for `identity()` only once url and target are known to be usable.
// The target is replaced only by a whole body with a status below 400; an
// older file of its name stays as it was otherwise. Throws
// OutputPathRefused for a target outside out/ and DownloadFailed for an
// empty url or path, a transfer that failed or an HTTP status of 400 or
// more: each logged and reported first.
void DownloadFile(const HomePaths& home, const std::string& url, const std::string& path,
                  const std::function<DownloadIdentity()>& identity = {});

// The identity of the page in `client`'s browser for `url`: the cookies
// the browser holds for it, and `configuredAgent` ([Browser] UserAgent)
// when set, else the browser's own User-Agent. What the browser cannot
// tell is left out (logged); cookie values are never logged.
DownloadIdentity BrowserIdentity(CdpClient& client, const std::string& url, const std::string& configuredAgent);
