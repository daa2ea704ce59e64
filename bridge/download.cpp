/*
 * Saves a URL into a file: the target path is resolved first, then the caller's identity callback
 * supplies User-Agent and cookies, and only then does the HTTP transfer run. BrowserIdentity can
 * supply that identity from up to two browser calls, both made through CallResult; a reply without
 * a usable result costs only its own part of the identity and a log line. Bad arguments, an
 * unusable target and a failed transfer are logged, reported as a run failure and end in an
 * exception.
 */
#include "bridge/download.h"

#include <cmath>
#include <exception>
#include <optional>

#include "base/log.h"
#include "base/run_outcome.h"
#include "bridge/page_output.h"
#include "cdp/cdp_client.h"
#include "cdp/message_text.h"

namespace {

// Without an answer from the browser the download still goes out, as
// earlier versions sent it.
constexpr const char* kOwnAgent = "Pagewright/1.0";
// Applies to each call by itself: agent and cookies are asked for one after the other, so a silent
// browser can hold up a download for about 20 seconds.
constexpr int kBrowserAnswerMs = 10000;

// Reports before throwing, so the run failure stands even if the caller swallows the exception.
[[noreturn]] void Fail(const std::string& reason) {
  lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "DownloadFile", reason);
  throw DownloadFailed(reason);
}

// What the log says for each way a transfer can fail, before the closing
// "DownloadFile failed: " line.
void LogTransferFailure(const lw::HttpDownloadResult& r, const std::string& url) {
  using Stage = lw::HttpDownloadResult::Stage;
  switch (r.stage) {
    case Stage::Session: WriteLog("DownloadFile: InternetOpen failed"); return;
    case Stage::Open:
      WriteLog("DownloadFile: InternetOpenUrl failed: " + url);
      WriteLog("DownloadFile: " + r.error);
      return;
    case Stage::Status: WriteLog("DownloadFile: " + r.error); return;
    case Stage::Read:
      WriteLog("DownloadFile: InternetReadFile failed");
      WriteLog("DownloadFile: " + r.error + " (after " + std::to_string(r.bytes) + " bytes, none kept)");
      return;
    case Stage::Write: WriteLog("DownloadFile: write failed: " + r.error); return;
    case Stage::Ok: return;
  }
}

// The `result` object of the reply to `request`, or nullopt with `why`.
std::optional<Json> CallResult(CdpClient& client, CdpRequest&& request, std::string& why) {
  const std::optional<CdpMessage> reply = client.call(std::move(request), kBrowserAnswerMs);
  // A reply that carries no JSON counts as no answer and gets the same reason text.
  if (!reply || !reply->json) {
    why = "no answer within " + std::to_string(kBrowserAnswerMs) + " ms";
    return std::nullopt;
  }
  const Json& root = *reply->json;
  // Returned as a copy, because the reply that holds it ends with this function.
  if (const auto result = root.find("result"); result != root.end() && result->is_object()) return *result;
  const auto error = root.find("error");
  why = error != root.end() && error->is_object() ? MemberText(*error, "message") : "the answer holds no result";
  return std::nullopt;
}

std::string BrowserAgent(CdpClient& client) {
  std::string why;
  const std::optional<Json> result =
      CallResult(client, client.request_in("", "Browser.getVersion", {.family = IdFamily::Direct}), why);
  const std::string agent = result ? MemberText(*result, "userAgent") : "";
  if (!agent.empty()) return agent;
  // `why` stays empty when a result came but held no userAgent text, so the colon is added only
  // with a reason.
  WriteLog("DownloadFile: the browser's User-Agent could not be read" + (why.empty() ? "" : ": " + why));
  return kOwnAgent;
}

lw::HttpCookie CookieOf(const Json& c) {
  lw::HttpCookie cookie;
  cookie.name = MemberText(c, "name");
  cookie.value = MemberText(c, "value");
  cookie.domain = MemberText(c, "domain");
  cookie.path = MemberText(c, "path");
  const auto secure = c.find("secure");
  // The type is checked first because get<bool>() throws on a value that is not a boolean.
  cookie.secure = secure != c.end() && secure->is_boolean() && secure->get<bool>();
  // A session cookie reads -1; the cookie engine wants 0 for it.
  const auto expires = c.find("expires");
  // Fractions are rounded up so that no cookie ends early: 1700000000.2 becomes 1700000001. A
  // missing, zero or negative value leaves the field at its default.
  if (expires != c.end() && expires->is_number() && expires->get<double>() > 0)
    cookie.expires = static_cast<long long>(std::ceil(expires->get<double>()));
  return cookie;
}

std::vector<lw::HttpCookie> BrowserCookies(CdpClient& client, const std::string& url) {
  const std::string& session = client.session().session_id;
  // Without a page session nothing is asked and nothing is logged; the download goes out without
  // cookies.
  if (session.empty()) return {};
  std::string why;
  const std::optional<Json> result =
      CallResult(client,
                 client.request_in(session, "Network.getCookies", {.family = IdFamily::Direct})
                     .params("{\"urls\":[" + JsonQuote(url) + "]}"),
                 why);
  // Points into `result`, which must therefore outlive the loop below. Null covers both a failed
  // call and a result without a cookie array.
  const Json* list = nullptr;
  if (result)
    if (const auto it = result->find("cookies"); it != result->end() && it->is_array()) list = &*it;
  std::vector<lw::HttpCookie> cookies;
  if (!list) {
    WriteLog("DownloadFile: the browser's cookies could not be read" + (why.empty() ? "" : ": " + why));
    return cookies;
  }
  for (const Json& c : *list)
    if (c.is_object()) cookies.push_back(CookieOf(c));
  // How many, never which: a cookie is often a login.
  WriteLog("DownloadFile: " + std::to_string(cookies.size()) + " cookies of the browser sent");
  return cookies;
}

}  // namespace

DownloadIdentity BrowserIdentity(CdpClient& client, const std::string& url, const std::string& configuredAgent) {
  DownloadIdentity identity;
  // A configured agent spares the Browser.getVersion call.
  identity.userAgent = configuredAgent.empty() ? BrowserAgent(client) : configuredAgent;
  identity.cookies = BrowserCookies(client, url);
  return identity;
}

void DownloadFile(const HomePaths& home, const std::string& url, const std::string& path,
                  const std::function<DownloadIdentity()>& identity) {
  if (url.empty() || path.empty()) {
    WriteLog("DownloadFile: empty url or filename");
    Fail("empty url or filename");
  }
  std::string target;
  try {
    target = ResolveOutputPath(home, path, "");
  } catch (const OutputPathRefused& e) {
    // The page's own doing: nothing is asked of the browser or the server.
    WriteLog(std::string("DownloadFile refused: ") + e.what());
    // Not passed through Fail, which would turn it into DownloadFailed: the caller is to see
    // OutputPathRefused. This handler must precede the std::exception one, which would also catch
    // it.
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "DownloadFile", e.what());
    throw;
  } catch (const std::exception& e) {
    WriteLog(std::string("DownloadFile exception: ") + e.what());
    Fail(e.what());
  }
  lw::HttpDownloadOptions options;
  if (identity) {
    DownloadIdentity as = identity();
    options.userAgent = std::move(as.userAgent);
    options.cookies = std::move(as.cookies);
  }
  // Covers both a call without `identity` and an identity whose agent came back empty.
  if (options.userAgent.empty()) options.userAgent = kOwnAgent;
  const lw::HttpDownloadResult r = lw::HttpDownloadToFile(url, target, options);
  if (r.stage == lw::HttpDownloadResult::Stage::Ok) {
    WriteLog("DownloadFile OK: " + target);
    lw::NoteFileWritten(target);
    return;
  }
  LogTransferFailure(r, url);
  using Stage = lw::HttpDownloadResult::Stage;
  // For Open the URL is in the log already.
  if (r.stage != Stage::Session && r.stage != Stage::Open) WriteLog("DownloadFile failed: " + url);
  Fail("download failed: " + r.error + ": " + url);
}
