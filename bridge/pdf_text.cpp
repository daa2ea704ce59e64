/*
 * Reads a PDF's text by evaluating a script in the viewer's session, then returns it as JSON or
 * writes it to a file. The save functions pass their extraction step to SaveExtractedText; both
 * ways of getting text end in TextForSession, which unwraps the evaluation reply down to the
 * script's own result object. Failures travel upward as objects with `ok` false, so a caller tests
 * one member. The exception guards sit in TextForSession, GetPDFText and SaveExtractedText;
 * functions beneath them may throw.
 */
#include "bridge/pdf_text.h"

#include <exception>

#include "base/json_text.h"
#include "base/log.h"
#include "base/run_outcome.h"
#include "base/text_file.h"
#include "base/utf_text.h"
#include "bridge/page_output.h"
#include "bridge/pdf_viewer_target.h"

// The size is not known here, so the uses below rely on a terminating zero byte.
extern const char kPdfViewerScript[];

namespace {

std::string ErrorAnswer(const std::string& error) { return "{\"ok\":false,\"error\":" + JsonQuote(error) + "}"; }

// `path` is the one the caller gave, while a successful save names the resolved target.
std::string ErrorAnswerWithPath(const std::string& error, const std::string& path) {
  return "{\"ok\":false,\"error\":" + JsonQuote(error) + ",\"path\":" + JsonQuote(path) + "}";
}

constexpr const char* kEmptyPdfSession = "{\"ok\":false,\"error\":\"empty pdfSessionId\"}";

}  // namespace

std::string ExtractionResultFromEval(const std::string& response) {
  return ExtractionResultFromEval(ReadCdpMessage(response));
}

// Example: {"id":7,"result":{"result":{"type":"object","value":{"ok":true}}}} gives {"ok":true}.
// The outer `result` belongs to the protocol reply, the inner one describes the evaluated value.
std::string ExtractionResultFromEval(const CdpMessage& response) {
  if (!response.json || !response.json->is_object()) return "{\"ok\":false,\"error\":\"invalid cdp json\"}";
  const Json* msg = &*response.json;
  const auto result = msg->find("result");
  // A time-out or a protocol error (for example a session that is gone) has no result.
  if (result == msg->end() || !result->is_object()) return "{\"ok\":false,\"error\":\"cdp result missing\"}";
  const auto remote = result->find("result");
  if (remote == result->end() || !remote->is_object()) return "{\"ok\":false,\"error\":\"eval result missing\"}";
  const auto value = remote->find("value");
  // A string, number or undefined is refused here. A script result of null also has type "object"
  // and passes as the text "null", which SaveExtractedText then rejects as not an object.
  if (MemberText(*remote, "type") != "object" || value == remote->end())
    return "{\"ok\":false,\"error\":\"eval value missing\"}";
  // Invalid UTF-8 is replaced by U+FFFD; the default handler would throw instead.
  return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

std::string TextForSession(CdpClient& client, const std::string& pdfSessionId) {
  try {
    return ExtractionResultFromEval(GetPdfTextViaViewerController(client, pdfSessionId, kPdfEvalTimeoutMs));
  } catch (const std::exception& e) {
    WriteLog(std::string("GetPDFText error: ") + e.what());
    return ErrorAnswer(e.what());
  }
}

// Saves the text of an extraction answer; `extract` runs inside the guard so
// that its failures too become an answer naming the path.
template <typename Extract>
std::string SaveExtractedText(const HomePaths& home, const std::string& path, Extract extract) {
  try {
    // A text file is page output like a capture: relative names land in out/.
    const std::string target = ResolveOutputPath(home, path, "pdf.txt");
    // The path is resolved before this runs, so a refused path ends the save before the browser is
    // asked for anything.
    const auto answer = ParseJson(extract());
    if (!answer || !answer->is_object()) return "{\"ok\":false,\"error\":\"invalid GetPDFText json\"}";
    // Compared as text and without regard to case, so true and "True" both pass.
    const bool ok = AsciiLower(MemberText(*answer, "ok")) == "true";
    if (!ok) return ErrorAnswerWithPath("GetPDFText failed", path);
    // Goes into the answer unquoted, so it has to be number text. It is the script's figure, not a
    // count of the bytes written.
    const std::string textLen = answer->contains("textLen") ? MemberText(*answer, "textLen") : "0";
    WritePdfTextFile(target, MemberText(*answer, "text"));
    return "{\"ok\":true,\"path\":" + JsonQuote(target) + ",\"textLen\":" + textLen + "}";
  } catch (const OutputPathRefused& e) {
    // Unlike the failures caught below, a refused output path is also reported to the run's
    // outcome.
    WriteLog(std::string("SavePDFText error: ") + e.what());
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "SavePDFText", e.what());
    return ErrorAnswerWithPath(e.what(), path);
  } catch (const std::exception& e) {
    WriteLog(std::string("SavePDFText error: ") + e.what());
    return ErrorAnswerWithPath(e.what(), path);
  }
}

}  // namespace

const char* PdfViewerScript() { return kPdfViewerScript; }

CdpMessage GetPdfTextViaViewerController(CdpClient& client, const std::string& sessionId, int timeout_ms) {
  // This message has no `result`, so ExtractionResultFromEval would turn it into "cdp result
  // missing". GetPdfTextForSession therefore checks for an empty id itself and gives the plainer
  // answer.
  if (sessionId.empty()) return ReadCdpMessage("{\"ok\":false,\"error\":\"empty sessionId\"}");
  WriteLog(std::string("GetPdfTextViaViewerController js = ") + kPdfViewerScript);
  CdpMessage res = CDP_EvalReply(client, sessionId, kPdfViewerScript, timeout_ms);
  WriteLog("GetPdfTextViaViewerController res = " + res.text);
  return res;
}

std::string GetPdfTextForSession(CdpClient& client, const std::string& pdfSessionId) {
  if (pdfSessionId.empty()) return kEmptyPdfSession;
  return TextForSession(client, pdfSessionId);
}

std::string GetPDFText(CdpClient& client) {
  std::string pdfSessionId;
  try {
    pdfSessionId = FindAndAttachPdfViewer(client);
  } catch (const std::exception& e) {
    WriteLog(std::string("GetPDFText error: ") + e.what());
    return ErrorAnswer(e.what());
  }
  // Covers both no viewer found and an attach that failed; the log tells them apart.
  if (pdfSessionId.empty()) return "{\"ok\":false,\"error\":\"attach failed\"}";
  return TextForSession(client, pdfSessionId);
}

std::string SavePdfTextForSession(CdpClient& client, const HomePaths& home, const std::string& path, const std::string& pdfSessionId) {
  if (path.empty()) return "{\"ok\":false,\"error\":\"empty path\"}";
  if (pdfSessionId.empty()) return ErrorAnswerWithPath("empty pdfSessionId", path);
  // Capturing by reference is fine because the lambda runs before SaveExtractedText returns.
  return SaveExtractedText(home, path, [&] { return GetPdfTextForSession(client, pdfSessionId); });
}

std::string SavePDFText(CdpClient& client, const HomePaths& home, const std::string& path) {
  if (path.empty()) return "{\"ok\":false,\"error\":\"empty path\"}";
  return SaveExtractedText(home, path, [&client] { return GetPDFText(client); });
}

void WritePdfTextFile(const std::string& path, const std::string& text) {
  std::string bytes;
  // One byte in sixteen is room for the added CRs: 1600 bytes in 100 lines of 16, line feed
  // included, grow to exactly 1700. Shorter lines only cost a reallocation.
  bytes.reserve(text.size() + text.size() / 16);
  // "a\nb" is written as "a\r\nb\r\n": the last line gets an ending too.
  for (const std::string& line : SplitLines(text)) {
    bytes += line;
    bytes += "\r\n";
  }
  WriteFileAtomically(path, bytes);
  // Reached only after the write succeeded, as a failed one throws.
  lw::NoteFileWritten(path);
}
