#pragma once
// Text of PDF documents through Chromium's built-in viewer. Each operation
// answers a JSON object text with an `ok` member; none throws. Window thread
// only: they wait for the browser while pumping the loop, so other bridge
// calls and CDP events are handled in the middle of one.
#include <string>

#include "base/home_paths.h"
#include "cdp/cdp_message.h"

class CdpClient;

// Answers handed to the page by the bridge methods of the same names.
std::string GetPDFText(CdpClient& client);
std::string SavePDFText(CdpClient& client, const HomePaths& home, const std::string& path);
std::string OpenPDF(CdpClient& client, const std::string& sessionId, const std::string& path);
std::string OpenPDF2(CdpClient& client, const HomePaths& home, const std::string& sessionId, const std::string& path1, const std::string& path2);
std::string PDFtoText(CdpClient& client, const HomePaths& home, const std::string& profileDir, const std::string& sessionId, const std::string& path1, const std::string& path2);

// --- building blocks, for the operations above and for tests ---
inline constexpr int kPdfEvalTimeoutMs = 15000;
inline constexpr int kOpenPdfNavigateTimeoutMs = 10000;
inline constexpr int kOpenPdf2ViewerTimeoutMs = 15000;
inline constexpr int kPdfToTextNavigateTimeoutMs = 3000;
inline constexpr int kPdfToTextViewerTimeoutMs = 3000;

// The viewer script (embedded from bridge/pdf_viewer_script.js).
const char* PdfViewerScript();
// Runs the viewer script in the viewer session: the whole CDP_Eval response.
CdpMessage GetPdfTextViaViewerController(CdpClient& client, const std::string& sessionId, int timeout_ms);
// The viewer script's result object out of a Runtime.evaluate response, as
// compact JSON text, or the error answer for a response that holds none.
std::string ExtractionResultFromEval(const CdpMessage& response);
std::string ExtractionResultFromEval(const std::string& response);
// The viewer script's result object as compact JSON text, or an error answer.
std::string GetPdfTextForSession(CdpClient& client, const std::string& pdfSessionId);
std::string SavePdfTextForSession(CdpClient& client, const HomePaths& home, const std::string& path, const std::string& pdfSessionId);

// Writes `text` as UTF-8 lines each ending in CR LF, replacing the file; the
// folder must exist. Throws std::runtime_error naming the path and reason.
void WritePdfTextFile(const std::string& path, const std::string& text);

// A file URL for the path: unchanged when it already starts "file:///", an
// absolute path gets "file://", anything else "file:///". Characters that
// would end the path part of the URL are percent-encoded.
std::string PathToFileUrl(const std::string& path);
// Where Chromium keeps its OCR data: `profileDir` ([Browser] ProfileDir) + "/screen_ai".
std::string OcrDataFolder(const std::string& profileDir);
