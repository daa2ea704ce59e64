/*
 * Points the calling page at a PDF and, in OpenPDF2 and PDFtoText, goes on to save the document's
 * text to a file. A path becomes a file URL, the page is navigated, the new viewer target is
 * awaited, and the extraction code then does the reading and writing. Viewers already open are
 * listed before the navigation so that the wait can tell the new one from the old. Exceptions from
 * the browser exchange are caught here and turned into JSON error answers.
 */
#include <exception>
#include <filesystem>

#include "cdp/cdp_client.h"
#include "base/log.h"
#include "bridge/pdf_text.h"
#include "bridge/pdf_viewer_target.h"
#include "cdp/cdp_connection.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"
#include "platform/console.h"

namespace {

// Serves both as the test for a path that is already a URL and as the prefix for one that is not.
constexpr const char* kFileUrlPrefix = "file:///";

std::string ErrorAnswer(const std::string& error) { return "{\"ok\":false,\"error\":" + JsonQuote(error) + "}"; }

std::string ViewerTimeoutAnswer(const std::string& url) {
  return "{\"ok\":false,\"error\":\"pdf viewer target timeout\",\"url\":" + JsonQuote(url) + "}";
}

// The answer for missing arguments of the operations that open and save, or
// "" when all are there.
std::string MissingArgument(const std::string& sessionId, const std::string& path1, const std::string& path2) {
  // The first empty argument in this order names the error: with all three empty the answer is
  // "empty path1".
  if (path1.empty()) return "{\"ok\":false,\"error\":\"empty path1\"}";
  if (path2.empty()) return "{\"ok\":false,\"error\":\"empty path2\"}";
  if (sessionId.empty()) return "{\"ok\":false,\"error\":\"empty sessionId\"}";
  return "";
}

// Navigates the calling page to `url` and waits for the browser's answer,
// logging the exchange under `reqLabel` and `resLabel`.
std::string NavigatePage(CdpClient& client, const std::string& sessionId, const std::string& url, int timeout_ms,
                         const std::string& reqLabel, const std::string& resLabel) {
  // PathToFileUrl leaves double quotes alone, so the URL still needs JSON quoting here.
  CdpRequest request = client.request_in(sessionId, "Page.navigate").params("{\"url\":" + JsonQuote(url) + "}");
  // Logged before the call, because the request is moved into it.
  WriteLog(reqLabel + request.text());
  // The reply is returned without being judged; of the callers, only PDFtoText looks into it.
  const std::string res = ReplyText(client.call(std::move(request), timeout_ms));
  WriteLog(resLabel + res);
  return res;
}

std::string OcrMissingMessage(const std::string& folder) {
  return "OCR機能に必要な Chrome Screen AI データが見つかりません。\n\n"
         "Chrome profile フォルダ内に screen_ai フォルダが存在しないため、OCR機能を使用できません。\n\n"
         "確認先:\n" +
         folder +
         "\n\n一度ChromeのPDF/OCR関連機能を使用するか、必要なscreen_aiデータが作成されたChrome "
         "profileを指定してください。";
}

}  // namespace

std::string PathToFileUrl(const std::string& path) {
  // A ready URL skips the escaping, otherwise a "%20" in it would turn into "%2520".
  if (path.rfind(kFileUrlPrefix, 0) == 0) return path;
  // Chromium reads '#' and '?' as the end of the path, '%' as an escape and
  // '\' as a separator; in a file name each stands for itself.
  std::string escaped;
  escaped.reserve(path.size());
  for (const char c : path) {
    switch (c) {
      case '%': escaped += "%25"; break;
      case '#': escaped += "%23"; break;
      case '?': escaped += "%3F"; break;
      case '\\': escaped += "%5C"; break;
      default: escaped += c;
    }
  }
  // The path's own leading slash supplies the third one.
  if (!escaped.empty() && escaped.front() == '/') return "file://" + escaped;
  return kFileUrlPrefix + escaped;
}

std::string OcrDataFolder(const std::string& profileDir) {
  std::string folder = profileDir;
  // The empty test must come first, since back() on an empty string is undefined. "/p" and "/p/"
  // both give "/p/screen_ai".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + "screen_ai";
}

// Does not wait for the viewer to appear; a GetPDFText that follows does its own waiting in
// FindAndAttachPdfViewer.
std::string OpenPDF(CdpClient& client, const std::string& sessionId, const std::string& path) {
  if (path.empty()) return "{\"ok\":false,\"error\":\"empty path\"}";
  if (sessionId.empty()) return "{\"ok\":false,\"error\":\"empty sessionId\"}";
  const std::string url = PathToFileUrl(path);
  try {
    NavigatePage(client, sessionId, url, kOpenPdfNavigateTimeoutMs, "OpenPDF req = ", "OpenPDF res = ");
  } catch (const std::exception& e) {
    WriteLog(std::string("OpenPDF error: ") + e.what());
    return ErrorAnswer(e.what());
  }
  return "{\"ok\":true,\"url\":" + JsonQuote(url) + ",\"sessionId\":" + JsonQuote(sessionId) + "}";
}

std::string OpenPDF2(CdpClient& client, const HomePaths& home, const std::string& sessionId, const std::string& path1,
                     const std::string& path2) {
  if (std::string missing = MissingArgument(sessionId, path1, path2); !missing.empty()) return missing;
  const std::string url = PathToFileUrl(path1);
  try {
    // Must be taken before the navigation: a new viewer that got into this list would be passed
    // over until the wait times out.
    const std::vector<std::string> previousViewers = PdfViewerTargetIds(client);
    NavigatePage(client, sessionId, url, kOpenPdfNavigateTimeoutMs, "OpenPDF2 req = ", "OpenPDF2 navigate res = ");
    std::string targetId;
    if (!WaitForPdfViewerTarget(client, kOpenPdf2ViewerTimeoutMs, targetId, previousViewers)) return ViewerTimeoutAnswer(url);
  } catch (const std::exception& e) {
    WriteLog(std::string("OpenPDF2 error: ") + e.what());
    return ErrorAnswer(e.what());
  }
  // The target id found above only shows that the new viewer is up; SavePDFText searches and
  // attaches again. It reports its failures as JSON, so it can stand outside the guard.
  const std::string saveRes = SavePDFText(client, home, path2);
  WriteLog("OpenPDF2 saveRes = " + saveRes);
  return saveRes;
}

std::string PDFtoText(CdpClient& client, const HomePaths& home, const std::string& profileDir, const std::string& sessionId,
                      const std::string& path1, const std::string& path2) {
  const std::string ocrFolder = OcrDataFolder(profileDir);
  std::error_code ec;
  // The error_code overload makes a missing or unreadable folder count as absent instead of
  // throwing. This check comes before the argument checks, so the message box appears even for a
  // call with empty arguments.
  if (!std::filesystem::is_directory(ocrFolder, ec)) {
    ShowMessageBox(OcrMissingMessage(ocrFolder));
    WriteLog("OCR unavailable: screen_ai not found = " + ocrFolder);
    return "{\"ok\":false,\"error\":\"OCR unavailable: screen_ai not found\"}";
  }
  WriteLog("OCR available: screen_ai found = " + ocrFolder);

  if (std::string missing = MissingArgument(sessionId, path1, path2); !missing.empty()) return missing;
  const std::string url = PathToFileUrl(path1);
  std::string pdfSessionId;
  try {
    const std::vector<std::string> previousViewers = PdfViewerTargetIds(client);
    const std::string nav =
        NavigatePage(client, sessionId, url, kPdfToTextNavigateTimeoutMs, "PDFtoText req = ", "PDFtoText navigate res = ");
    // Looks for the quoted word "error" in the raw reply text and hands the whole reply back as
    // the detail.
    if (Contains(nav, "\"error\""))
      return "{\"ok\":false,\"error\":\"navigate failed\",\"detail\":" + JsonQuote(nav) + "}";
    std::string targetId;
    if (!WaitForPdfViewerTarget(client, kPdfToTextViewerTimeoutMs, targetId, previousViewers)) return ViewerTimeoutAnswer(url);
    // Attaches to the very target the wait returned, so the text comes from the viewer this
    // navigation brought up.
    pdfSessionId = AttachPdfViewerTarget(client, targetId);
  } catch (const std::exception& e) {
    WriteLog(std::string("PDFtoText error: ") + e.what());
    return ErrorAnswer(e.what());
  }
  // An attach that the browser refuses gives an empty id rather than an exception.
  if (pdfSessionId.empty())
    return "{\"ok\":false,\"error\":\"attach pdf viewer target failed\",\"url\":" + JsonQuote(url) + "}";
  const std::string saveRes = SavePdfTextForSession(client, home, path2, pdfSessionId);
  WriteLog("PDFtoText saveRes = " + saveRes);
  return saveRes;
}
