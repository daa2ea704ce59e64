// Time to read the text of a 20-page PDF through the browser's viewer, beside
// pdftotext on the same file. The host runs in this process with a headless
// browser of its own; the document is printed by that browser at start.
//
//   build-*/bench/pdf_text_bench [--benchmark_repetitions=3]
#include <cstdio>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "cdp/cdp_client.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "base/text_file.h"
#include "bench/bench_host.h"
#include "bridge/page_output.h"
#include "bridge/pdf_text.h"
#include "bridge/pdf_viewer_target.h"
#include "cdp/message_text.h"
#include "cdp/waits.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "platform/process.h"

namespace {

constexpr int kPages = 20;

std::string SendToPage(CdpClient& client, const std::string& method, const std::string& params) {
  return ReplyText(client.call(client.request(method).params(params), 60000));
}

std::string PagesHtml() {
  std::string html = "<!doctype html><meta charset=\"utf-8\"><style>div{break-after:page;font:12px serif}</style>";
  for (int page = 1; page <= kPages; ++page) {
    html += "<div>";
    for (int para = 1; para <= 12; ++para)
      html += "<p>Page " + std::to_string(page) + ", paragraph " + std::to_string(para) +
              ": the quick brown fox jumps over the lazy dog; Grüße aus Köln, 日本語のテキスト.</p>";
    html += "</div>";
  }
  return html;
}

// Loads the pages in the host's page and prints them with the browser.
bool MakePdf(Host& host, const std::string& home, const std::string& pdf) {
  WriteFileAtomically(home + "pages.html", PagesHtml());
  const std::string url = "file://" + home + "pages.html";
  SendToPage(host.cdp(), "Page.navigate", "{\"url\":" + JsonQuote(url) + "}");
  const bool loaded = lw::EventLoop::instance().spin_until(
      [&] { return host.page.evaluate("location.href + ' ' + document.readyState") == url + " complete"; },
      30000);
  if (!loaded) return false;
  const auto reply = ParseJson(SendToPage(host.cdp(), "Page.printToPDF", "{\"printBackground\":true}"));
  std::string bytes;
  if (!reply || !DecodeBase64(MemberText((*reply)["result"], "data"), bytes)) return false;
  WriteFileAtomically(pdf, bytes);
  return true;
}

std::string Words(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

void ShowBlankPage(Host& host) {
  SendToPage(host.cdp(), "Page.navigate", "{\"url\":\"about:blank\"}");
  // The old viewer must be gone before the next document is timed.
  lw::EventLoop::instance().spin_until([&] { return FindPdfViewerTargetId(host.cdp(), kPdfTargetListTimeoutMs).empty(); }, 10000);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);

  lwbench::BenchHost host;
  if (!host.StartFor("pdf_text_bench")) return 1;
  const std::string pdf = host.home + "pages.pdf";
  if (!MakePdf(host.app, host.home, pdf)) {
    std::fprintf(stderr, "pdf_text_bench: printing the test document failed\n");
    return 1;
  }
  const std::string txt = host.home + "pages.txt";

  // The whole operation a page asks for: navigate, wait for the viewer, read, save.
  benchmark::RegisterBenchmark("OpenPDF2/20 pages", [&](benchmark::State& state) {
    for (auto _ : state) {
      state.PauseTiming();
      ShowBlankPage(host.app);
      state.ResumeTiming();
      const std::string answer = OpenPDF2(host.app.cdp(), host.app.home, host.app.cdp().session().session_id, pdf, txt);
      if (answer.find("\"ok\":true") == std::string::npos) state.SkipWithError(answer.c_str());
    }
  })->Unit(benchmark::kMillisecond)->Iterations(5);

  // Reading alone, the document already shown.
  benchmark::RegisterBenchmark("GetPDFText/20 pages, shown", [&](benchmark::State& state) {
    std::string targetId;
    const auto previousViewers = PdfViewerTargetIds(host.app.cdp());
    OpenPDF(host.app.cdp(), host.app.cdp().session().session_id, pdf);
    WaitForPdfViewerTarget(host.app.cdp(), 15000, targetId, previousViewers);
    GetPDFText(host.app.cdp());  // the viewer has finished loading once text comes back
    for (auto _ : state) {
      const std::string answer = GetPDFText(host.app.cdp());
      if (answer.find("\"ok\":true") == std::string::npos) state.SkipWithError(answer.c_str());
    }
  })->Unit(benchmark::kMillisecond)->Iterations(5);

  benchmark::RegisterBenchmark("pdftotext/20 pages", [&](benchmark::State& state) {
    for (auto _ : state) {
      auto child = lw::ChildProcess::Spawn({"pdftotext", "-enc", "UTF-8", pdf, txt + ".pdftotext"});
      if (!child || !child->wait_for_exit(60000) || child->exit_code() != 0) state.SkipWithError("pdftotext failed");
    }
  })->Unit(benchmark::kMillisecond)->Iterations(5);

  benchmark::RunSpecifiedBenchmarks();
  // The figures only count when both read the same text.
  try {
    const bool same = Words(ReadFileBytes(txt)) == Words(ReadFileBytes(txt + ".pdftotext"));
    std::printf("viewer text %s pdftotext's\n", same ? "matches" : "DIFFERS from");
  } catch (const std::exception& e) {
    std::printf("texts not compared: %s\n", e.what());
  }
  benchmark::Shutdown();
  return 0;
}
