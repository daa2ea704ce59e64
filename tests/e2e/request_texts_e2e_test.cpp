// The request texts the host sends to the browser, checked against a file
// kept in the tree: a change to how requests are built must leave the wire
// as it was. A scripted run reaches every kind of request (start-up,
// navigation, script lines, waits, includes, bridge answers, captures, raw
// CDP, downloads, PDF text, typed input); each text is kept once, with what
// differs from run to run (numbers, ids, the home, the server) replaced.
// LW_UPDATE_GOLDEN=1 writes the file anew instead of comparing (lines
// marked optional stay so).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/host.h"
#include "base/run_outcome.h"
#include "support/browser_host.h"
#include "support/http_test_server.h"
#include "support/sent_texts.h"

namespace lwtest {
namespace {

const std::string kGolden = std::string(LW_SOURCE_DIR) + "/tests/e2e/request_texts.golden";

// What stays the same from run to run: the shape and spelling of a request.
std::string Normalized(std::string text, const std::string& home, const std::string& server) {
  for (const std::string* part : {&home, &server}) {
    for (auto at = text.find(*part); at != std::string::npos; at = text.find(*part, at))
      text.replace(at, part->size(), part == &home ? "HOME/" : "SERVER");
  }
  static const std::regex ids("[0-9A-F]{32}");  // targets, sessions, frames
  // The ids page script makes up for its calls, in the answers' text.
  static const std::regex callIds(R"(__external_resolve\(\\"[^\\"]*\\")");
  static const std::regex numbers("[0-9]+(\\.[0-9]+)?");
  text = std::regex_replace(text, ids, "ID");
  text = std::regex_replace(text, callIds, R"(__external_resolve(\"CALL\")");
  return std::regex_replace(text, numbers, "N");
}

// One page saying "golden text"; PDF readers rebuild the offsets this
// table leaves out.
constexpr const char* kPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Contents 4 0 R"
    "/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
    "4 0 obj<</Length 44>>stream\nBT /F1 12 Tf 10 50 Td (golden text) Tj ET\nendstream endobj\n"
    "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RequestTextsE2E, EveryRequestTheHostSendsIsWrittenAsBefore) {
  HttpTestServer server;
  server.serve("/form.html", "text/html",
               "<!doctype html><title>form</title><input id=i><p>golden page</p>");
  server.serve("/data.bin", "application/octet-stream", "downloaded");
  BrowserHost host;
  host.set("Bridge", "AllowedOrigins", server.base_url());
  host.home().write_include("mark.js", "document.title = 'marked';");
  const std::string step = "window.external.";
  host.home().write_cmd(server.url("/form.html") + "\n" +
                        "waitfor document.title == 'form'\n"
                        "include mark.js\n"
                        "document.getElementById('i').focus()\n" +
                        step + "ExecuteNative('CDP_InsertText=typed')\n" +
                        step + "SetGlobalVar('k', 'v')\n" +
                        step + "SaveToPNG('g.png')\n" +
                        step + "SaveToPNG('full.png', {fullPage: true})\n" +
                        step + "SaveToPDF('g.pdf')\n" +
                        step + "CDP('Browser.noSuchMethod', {}, '')\n" +
                        step + "CDP('Runtime.evaluate', {expression: '1'})\n" +
                        step + "DownloadFile('" + server.url("/data.bin") + "', 'got.bin')\n" +
                        step + "PDFtoText('g.pdf', 'ocr.txt')\n" +
                        step + "OpenPDF('" + host.home().file("out/given.pdf") + "'); 0\n" +
                        "waitfor location.protocol == 'file:' && typeof window.external.SavePDFText == 'function'\n" +
                        step + "SavePDFText('g.txt')\n");
  host.home().write("out/given.pdf", kPdf);
  ScopedSentTexts texts;
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(host.pump_until(
      [&] { return host.app().runner.index() >= static_cast<int>(host.app().runner.steps().size()); }, 60000));
  std::string failures;
  for (const lw::Failure& f : lw::Failures()) failures += f.place + ": " + f.message + "\n";
  ASSERT_EQ(failures, "");
  ASSERT_TRUE(host.home().exists("out/g.txt")) << "the run did not reach its last capture";

  std::set<std::string> sent;
  for (const std::string& text : texts.texts()) sent.insert(Normalized(text, host.home().path(), server.base_url()));
  // A line marked "? " is a request the browser's timing decides whether
  // the host sends (a context that comes and goes): allowed, not required.
  std::set<std::string> required, optional;
  std::istringstream golden(ReadFile(kGolden));
  for (std::string line; std::getline(golden, line);)
    (line.starts_with("? ") ? optional.insert(line.substr(2)) : required.insert(line));
  if (const char* update = std::getenv("LW_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream out(kGolden, std::ios::binary);
    for (const std::string& shape : sent)
      if (!optional.count(shape)) out << shape << "\n";
    for (const std::string& shape : optional) out << "? " << shape << "\n";
    GTEST_SKIP() << "wrote " << kGolden;
  }
  for (const std::string& shape : sent)
    EXPECT_TRUE(required.count(shape) || optional.count(shape)) << "a request text not sent before:\n" << shape;
  for (const std::string& shape : required)
    EXPECT_TRUE(sent.count(shape)) << "a request text no longer sent:\n" << shape;
}

}  // namespace
}  // namespace lwtest
