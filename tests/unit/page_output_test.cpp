// Page output and desktop actions: the output-path and extension rules, the
// capture slots and the check that writes a capture, downloads against a
// loopback server, and starting programs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>

#include "cdp/cdp_client.h"
#include "bridge/download.h"
#include "bridge/page_output.h"
#include "bridge/run_program.h"
#include "base/run_outcome.h"
#include "support/cdp_fixture.h"
#include "support/http_test_server.h"

namespace lwtest {
namespace {

namespace fs = std::filesystem;

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a closing
// NUL, so the buffer needs one byte more than the text. For the five bytes "hello" that is 4 * ((5
// + 2) / 3) + 1 = 9, of which eight are returned.
std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The count returned leaves out the closing NUL, so this cuts the spare byte off. With it kept,
  // the text put into a JSON reply would carry a NUL.
  out.resize(static_cast<size_t>(n));
  return out;
}

// Reads raw bytes through stream buffer iterators, which skip no whitespace. A file that cannot be
// opened reads as an empty string, so tests that care whether a file exists ask fs::exists as
// well.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls for an outside effect of a process that is not waited for.
bool WaitForFile(const std::string& path, int timeout_ms = 10000) {
  // The steady clock is used because a change of the system time must not shorten or stretch the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline catches a file that appeared during the final 20 ms sleep.
  return fs::exists(path);
}

class PageOutputTest : public CdpFixture {
 protected:
  // Gives the absolute path a relative output name is expected to resolve to. home.path() ends in
  // a slash, so "out/" is appended without one.
  std::string Out(const std::string& name) const { return home.path() + "out/" + name; }
};

// The table fixes how a path is completed: an empty one takes the default name, one ending in a
// slash is a folder that gets the default name, a relative one goes below out/, and an absolute
// one is returned as it is. "./y.png" shows that the text is joined and not normalised.
TEST(OutputPathRules, ResolveAndExtension) {
  TempHome home;
  const HomePaths paths = HomePaths::at(home.path());
  struct Case {
    std::string path, def, want;
  } resolve[] = {
      {"", "output.pdf", home.path() + "out/output.pdf"},
      {"a.txt", "output.pdf", home.path() + "out/a.txt"},
      {"name with blanks ü.png", "output.png", home.path() + "out/name with blanks ü.png"},
      {"/abs/dir/y", "output.pdf", "/abs/dir/y"},
      {"rel/dir/", "output.pdf", home.path() + "out/rel/dir/output.pdf"},
      {"sub/dir/x.pdf", "output.pdf", home.path() + "out/sub/dir/x.pdf"},
      {"./y.png", "output.png", home.path() + "out/./y.png"},
  };
  for (const Case& c : resolve) EXPECT_EQ(ResolveOutputPath(paths, c.path, c.def), c.want) << c.path;
  // The folders are a side effect of the resolve calls above: the parents of "sub/dir/x.pdf" and
  // "rel/dir/" must exist before a writer opens the file. These checks depend on that loop having
  // run.
  EXPECT_TRUE(fs::is_directory(home.path() + "out/sub/dir"));
  EXPECT_TRUE(fs::is_directory(home.path() + "out/rel/dir"));
  // Resolving an absolute path makes no folder. A capture with an absolute target does make its
  // folders, which CaptureRequestsAndSave checks separately.
  EXPECT_FALSE(fs::exists("/abs"));
  // The length 3 is passed because a plain literal would end at the NUL and arrive as "a". A path
  // with an embedded NUL must be refused, since the file system calls would cut it there.
  EXPECT_THROW(ResolveOutputPath(paths, std::string("a\0b", 3), "x"), std::invalid_argument);

  struct Ext {
    const char *path, *ext, *want;
  } ext[] = {
      {"Report.PDF", ".pdf", "Report.PDF"},   {"report.txt", ".pdf", "report.pdf"},
      {"report", ".pdf", "report.pdf"},       {"shot.PNG", ".png", "shot.PNG"},
      {"a.b/report", ".pdf", "a.b/report.pdf"}, {"x/archive.tar.gz", ".png", "x/archive.tar.png"},
      {"/x/y", ".pdf", "/x/y.pdf"},           {"dir/", ".pdf", "dir/.pdf"},
  };
  // An extension that already matches without regard to case is kept, so "Report.PDF" stays.
  // Otherwise the last extension of the file name is replaced: "x/archive.tar.gz" becomes
  // "x/archive.tar.png". A dot in a folder name does not count, so "a.b/report" gains ".pdf".
  for (const Ext& c : ext) EXPECT_EQ(ForceExtension(c.path, c.ext), c.want) << c.path;
}

// Page script names its targets, so ".." or a link in out/ must not let it
// write elsewhere; a refused path makes no folder on the way.
TEST(OutputPathRules, RelativePathsNeverLeaveOut) {
  // This second home lies outside the first and is declared before it, so it is destroyed last and
  // the link made below has a real target throughout the test.
  TempHome outside;
  TempHome home;
  const HomePaths paths = HomePaths::at(home.path());
  fs::create_directories(home.path() + "out");
  // The link gives a path with no ".." in it that still leads out: "elsewhere/x.pdf" looks like a
  // plain subfolder of out/. Checking the text of a path alone would accept it.
  ASSERT_EQ(::symlink(outside.path().c_str(), (home.path() + "out/elsewhere").c_str()), 0);
  // "a/../../x.png" goes one level down and two up, so it ends beside out/. "../newdir/" names a
  // folder that would have to be made, which the check after the loop looks for.
  for (const char* path : {"../x.pdf", "../../../../etc/x", "a/../../x.png", "../newdir/", "elsewhere/x.pdf"}) {
    try {
      ResolveOutputPath(paths, path, "output.pdf");
      // Reached when no exception was thrown. The failure is recorded without leaving the loop, so
      // the remaining paths are still tried.
      ADD_FAILURE() << "accepted " << path;
    } catch (const OutputPathRefused& e) {
      EXPECT_EQ(std::string(e.what()), std::string("the path leads outside the output folder out/: ") + path);
    }
  }
  EXPECT_FALSE(fs::exists(home.path() + "newdir"));
  // ".." is allowed as long as the result stays inside out/: "a/../b.pdf" ends at out/b.pdf. The
  // returned path keeps the ".." as written.
  EXPECT_EQ(ResolveOutputPath(paths, "a/../b.pdf", "output.pdf"), home.path() + "out/a/../b.pdf");
}

// Decoding is strict. The length must be a multiple of four, padding may stand only at the very
// end, and foreign characters are refused, line breaks included. "aGV" fails on its length, "aG=s"
// on padding inside a group, and "aGVsbG8=aGVs" on data after the padding.
TEST(Base64Decoding, ValidAndBrokenInput) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"", true, ""},           {"aGVsbG8=", true, "hello"}, {"aGVsbA==", true, "hell"},
      {"aGVs", true, "hel"},    {"aGV", false, ""},          {"aG!s", false, ""},
      {"aG=s", false, ""},      {"====", false, ""},         {"aGVsbG8=aGVs", false, ""},
      {"aGVs\nbG8=", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(DecodeBase64(c.text, out), c.ok) << c.text;
    // The output is compared for accepted input only; what a refused text leaves in `out` is not
    // part of the contract tested here.
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
  // A capture-sized buffer of every byte value survives the round trip.
  std::string big(12 * 1024 * 1024 + 1, '\0');
  // The fixed seed gives the same bytes on each run, so a failure can be repeated. The size is 12
  // MiB plus one byte; 12 MiB divides by three, so one byte is left over and the encoded text ends
  // in "==".
  std::mt19937 rng(7);
  for (char& b : big) b = static_cast<char>(rng());
  std::string out;
  ASSERT_TRUE(DecodeBase64(Base64(big), out));
  // Comparing inside EXPECT_TRUE keeps a failure from printing two buffers of 12 MiB, which
  // EXPECT_EQ would do.
  EXPECT_TRUE(out == big);
}

// Follows two captures from request to file: the request goes out at once, the slot waits under
// the request id, and the answer with that id writes the file and then settles the callback. The
// answers come in reverse order to show that the id, not the order, picks the slot.
TEST_F(PageOutputTest, CaptureRequestsAndSave) {
  std::vector<std::string> settled;
  // Makes a labelled callback. `which` is copied into the inner lambda because it is a parameter
  // that ends when this one returns, while `settled` lives as long as the test and is taken by
  // reference.
  const auto note = [&](const char* which) {
    return [&settled, which](bool ok, const std::string& reason) {
      settled.push_back(std::string(which) + (ok ? " ok" : " failed: " + reason));
    };
  };
  host.bridge.captures().save_pdf(host.home, "", note("pdf"));
  // The name has no extension and lies in folders that do not exist yet, so this one call covers
  // the added ".png" and the making of folders for an absolute path.
  host.bridge.captures().save_png(host.home, home.path() + "new/deeper/shot name ü", note("png"));
  const auto sent = ws->sent();
  ASSERT_EQ(sent.size(), 2u);
  // The ids 1001 and 1002 tie the requests to the answers built further down. A change in how ids
  // are handed out has to be followed in those answers too.
  EXPECT_EQ(sent[0], R"({"id":1001,"sessionId":"S1","method":"Page.printToPDF","params":{"printBackground":true}})");
  EXPECT_EQ(sent[1],
            R"({"id":1002,"sessionId":"S1","method":"Page.captureScreenshot","params":{"format":"png","fromSurface":true}})");
  // The folder is there before any answer has arrived, so a target that cannot be made is known
  // before the browser does the work.
  EXPECT_TRUE(fs::is_directory(home.path() + "new/deeper"));
  EXPECT_TRUE(settled.empty());  // nothing is settled before the file exists

  // The PNG answer comes first; the PDF capture is left alone.
  EXPECT_TRUE(host.bridge.captures().take_reply(Json::parse(R"({"id":1002,"result":{"data":")" + Base64("PNGDATA") + "\"}}")));
  EXPECT_EQ(ReadFile(home.path() + "new/deeper/shot name ü.png"), "PNGDATA");
  // One entry shows that the PNG answer settled its own callback alone; the PDF slot is the one
  // still counted as pending below.
  EXPECT_EQ(settled, std::vector<std::string>{"png ok"});
  EXPECT_EQ(host.bridge.captures().pending(), 1u);

  // Delivered the way the reader hands it over, the PDF answer stops in the
  // capture check.
  Deliver(R"({"id":1001,"result":{"data":")" + Base64("%PDF-1.4 body") + R"("},"sessionId":"S1"})");
  Drain();
  EXPECT_EQ(ReadFile(Out("output.pdf")), "%PDF-1.4 body");
  EXPECT_EQ(settled, (std::vector<std::string>{"png ok", "pdf ok"}));
  EXPECT_EQ(host.bridge.captures().pending(), 0u);
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "PDF saved: " + Out("output.pdf")));
  EXPECT_TRUE(Has(log, "PNG saved: " + home.path() + "new/deeper/shot name ü.png"));
  // The general reply handler logs each response id it sees in this form. Its absence for 1001
  // shows that the capture check kept the reply and did not pass it on.
  EXPECT_FALSE(Has(log, "ProcessCDPMessage: response id=1001"));
  EXPECT_TRUE(lw::Failures().empty());
}

// Three captures are open together. Their ids follow the order of the calls, 1001 for first.pdf,
// 1002 for second.pdf and 1003 for first.png, and the answers carry "A", "B" and "C" in Base64 in
// that order of ids.
TEST_F(PageOutputTest, CapturesInARowEachGetTheirFile) {
  int done = 0;
  // A success adds 1 and a failure 100, so the single number tells both apart: three successes
  // give 3, while two successes and one failure give 102.
  const auto count = [&](bool ok, const std::string&) { done += ok ? 1 : 100; };
  host.bridge.captures().save_pdf(host.home, "first", count);
  host.bridge.captures().save_pdf(host.home, "second.pdf", count);
  // The same bare name as the first PDF. The forced extension keeps the two apart as first.pdf and
  // first.png.
  host.bridge.captures().save_png(host.home, "first", count);
  // Answered out of order, with the id as text once.
  EXPECT_TRUE(host.bridge.captures().take_reply(Json::parse(R"({"id":"1002","result":{"data":"Qg=="}})")));
  EXPECT_TRUE(host.bridge.captures().take_reply(Json::parse(R"({"id":1003,"result":{"data":"Qw=="}})")));
  EXPECT_TRUE(host.bridge.captures().take_reply(Json::parse(R"({"id":1001,"result":{"data":"QQ=="}})")));
  EXPECT_EQ(ReadFile(Out("first.pdf")), "A");
  EXPECT_EQ(ReadFile(Out("second.pdf")), "B");
  EXPECT_EQ(ReadFile(Out("first.png")), "C");
  EXPECT_EQ(done, 3);
  // A second answer with a used id is no capture's any more.
  EXPECT_FALSE(host.bridge.captures().take_reply(Json::parse(R"({"id":1001,"result":{"data":"WA=="}})")));
  // The repeated answer carried "X" in Base64. The file still holding "A" shows that a settled
  // slot does not write again.
  EXPECT_EQ(ReadFile(Out("first.pdf")), "A");
}

// Replies in Chromium's own layout are written straight from their text;
// any other layout takes the parsed path. Either way the file is whole, and
// a reply that cannot be written leaves nothing behind, not even a temporary.
TEST_F(PageOutputTest, RepliesWrittenFromTheirTextOrParsedGiveTheSameFile) {
  // The length 10 covers the leading bytes, which no text conversion would leave alone. The filler
  // matters too: three bytes 0x7f encode to "f39/", so the Base64 text is full of slashes for the
  // escaped case to rewrite.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10) + std::string(200000, '\x7f');
  const std::string data = Base64(bytes);
  std::string escaped;  // the same data with JSON's optional "\/"
  for (char c : data) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  // Makes sure the data did contain a slash. Without one the "escaped" case would be the same text
  // as "session" and could not reach the parsed path.
  ASSERT_NE(escaped, data);
  // `fromText` says whether take_reply_text takes the reply itself; `written` says whether a file
  // results. They are independent: the "broken" reply has the expected layout, so it is taken and
  // settled from its text, and then fails on its data.
  struct Case {
    const char* name;
    std::string reply;  // "#" stands for the id
    bool fromText;
    bool written;
  } cases[] = {
      {"plain", R"({"id":#,"result":{"data":")" + data + R"("}})", true, true},
      {"session", R"({"id":#,"result":{"data":")" + data + R"("},"sessionId":"AB12"})", true, true},
      {"escaped", R"({"id":#,"result":{"data":")" + escaped + R"("},"sessionId":"AB12"})", false, true},
      {"member after", R"({"id":#,"result":{"data":")" + data + R"(","x":1}})", false, true},
      {"broken", R"({"id":#,"result":{"data":"iVBO!!=="}})", true, false},
  };
  // Runs in step with the ids given to the captures: each pass starts exactly one capture and
  // raises this once, so the first case answers id 1001. A second capture inside the loop would
  // break the match.
  int id = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays in place if the callback does not run, so a capture left unsettled shows up by name in
    // the failure message.
    std::string outcome = "(not settled)";
    host.bridge.captures().save_png(host.home, c.name, [&](bool ok, const std::string& why) { outcome = ok ? "ok" : why; });
    std::string reply = c.reply;
    // Base64 text contains no "#", so the first one found is the placeholder for the id.
    reply.replace(reply.find('#'), 1, std::to_string(++id));
    EXPECT_EQ(host.bridge.captures().take_reply_text(reply), c.fromText);
    // A reply refused as text must leave its slot open, or the parsed path would find nothing to
    // settle. This is the order the two calls are meant for: text first, then the parsed form.
    if (!c.fromText) {
      EXPECT_TRUE(host.bridge.captures().take_reply(Json::parse(reply)));
    }
    const std::string file = Out(std::string(c.name) + ".png");
    if (c.written) {
      EXPECT_EQ(outcome, "ok");
      EXPECT_TRUE(ReadFile(file) == bytes);
    } else {
      EXPECT_EQ(outcome, "the data is not valid Base64");
      // The data starts with a valid group, "iVBO", and breaks after it, so a decoder that writes
      // as it goes may have begun output. Even so no file of the final name may appear.
      EXPECT_FALSE(fs::exists(file));
    }
  }
  EXPECT_EQ(host.bridge.captures().pending(), 0u);
  EXPECT_FALSE(host.bridge.captures().take_reply_text(R"({"id":1001,"result":{"data":"QQ=="}})"));  // settled already
  // Out("") is the folder out/ itself. Unfinished writes carry ".lwtmp-" in their names, and after
  // good and failed replies alike none may be left.
  for (const auto& e : fs::directory_iterator(Out("")))
    EXPECT_EQ(e.path().filename().string().find(".lwtmp-"), std::string::npos) << e.path();
}

// Covers the stages at which a capture can fail after its request went out: the browser answers an
// error, the answer has no text data, the data does not decode, or the file cannot be created. In
// each the reply is taken, the slot is freed, and the reason reaches callback, log and failure
// list.
TEST_F(PageOutputTest, FailedCapturesAreSettledWithTheReason) {
  struct Case {
    const char* path;
    const char* answer;
    const char* reason;  // part of the reason the page and the log get
    const char* logLine;
  } cases[] = {
      {"err", R"({"result":null,"error":{"code":-32000,"message":"Printing failed"}})", "Printing failed",
       "Page.printToPDF failed: Printing failed"},
      {"nodata", R"({"result":{"data":7}})", "the answer holds no data", "Page.printToPDF failed: "},
      {"base64", R"({"result":{"data":"iVBO!!=="}})", "the data is not valid Base64",
       "printBackground save failed: the data is not valid Base64"},
      // The folder goes away before the answer comes.
      {"gone/x", R"({"result":{"data":"QQ=="}})", "No such file", "printBackground save failed: cannot create "},
  };
  int id = 1000;
  for (const Case& c : cases) {
    std::string reason = "(not settled)";
    host.bridge.captures().save_pdf(host.home, c.path, [&](bool ok, const std::string& why) { reason = ok ? "ok" : why; });
    // The folder was made when the capture started. Removing it here makes the file creation fail
    // when the answer arrives, since the folder is not made a second time.
    if (std::string(c.path) == "gone/x") fs::remove_all(Out("gone"));
    // The table leaves the id out, so it is added after parsing. It has to rise once per capture,
    // starting at 1001.
    Json answer = Json::parse(c.answer);
    answer["id"] = ++id;
    // True even for a failing answer: the reply belonged to a capture and is used up, so it must
    // not go on to other handlers.
    EXPECT_TRUE(host.bridge.captures().take_reply(answer)) << c.path;
    EXPECT_TRUE(Has(reason, c.reason)) << c.path << ": " << reason;
    EXPECT_TRUE(Has(Log(), c.logLine)) << c.path;
  }
  EXPECT_EQ(host.bridge.captures().pending(), 0u);
  const auto failures = lw::Failures();
  // One entry per case, so a failing capture is counted once in the run's outcome and not again by
  // the callback or the log.
  ASSERT_EQ(failures.size(), 4u);
  EXPECT_EQ(failures[0].kind, lw::ExitStatus::kRunHadFailures);
  EXPECT_EQ(failures[0].place, "SaveToPDF");
  EXPECT_EQ(failures[0].message, "Printing failed");
  EXPECT_FALSE(fs::exists(Out("base64.pdf")));
}

// abandon() settles the open slots in the order of their requests, adds the target path to the
// given reason, and empties the list. After that an answer for id 1001 belongs to nobody, so
// take_reply returns false and no file is written.
TEST_F(PageOutputTest, CapturesOfALostBrowserFailAtOnceAndTheirLateAnswersAreIgnored) {
  std::vector<std::string> settled;
  const auto note = [&](bool ok, const std::string& why) { settled.push_back(ok ? "ok" : why); };
  host.bridge.captures().save_pdf(host.home, "a", note);
  host.bridge.captures().save_png(host.home, "b", note);
  host.bridge.captures().abandon("the browser was lost");
  EXPECT_EQ(settled, (std::vector<std::string>{"the browser was lost: " + Out("a.pdf"),
                                               "the browser was lost: " + Out("b.png")}));
  EXPECT_EQ(host.bridge.captures().pending(), 0u);
  const auto failures = lw::Failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].place, "SaveToPDF");
  EXPECT_EQ(failures[1].place, "SaveToPNG");
  EXPECT_TRUE(Has(Log(), "captureScreenshot save failed: the browser was lost: " + Out("b.png")));
  EXPECT_FALSE(host.bridge.captures().take_reply(Json::parse(R"({"id":1001,"result":{"data":"QQ=="}})")));
  EXPECT_FALSE(fs::exists(Out("a.pdf")));
}

// Two ways to fail before a request is under way. In both the callback runs during the call
// itself, and no slot may stay behind waiting for an answer that will not come.
TEST_F(PageOutputTest, CaptureThatCannotStartIsSettledAtOnce) {
  home.write("plain.txt", "x");
  std::string reason;
  host.bridge.captures().save_pdf(host.home, home.path() + "plain.txt/inside",  // a file where a folder should be
            [&](bool ok, const std::string& why) { reason = ok ? "ok" : why; });
  // The target is checked before sending, so a folder that cannot be made costs the browser no
  // work.
  EXPECT_TRUE(ws->sent().empty());
  EXPECT_EQ(host.bridge.captures().pending(), 0u);
  EXPECT_TRUE(Has(reason, "cannot create directories")) << reason;
  EXPECT_TRUE(Has(Log(), "SaveToPDF failed: "));
  ASSERT_EQ(lw::Failures().size(), 1u);

  // Without a connection the request cannot go out: no slot is left behind.
  Cdp().connection() = CdpConnection();
  // The folder is fine this time, so the call gets as far as sending. The callback overwrites
  // `reason` from the first part.
  host.bridge.captures().save_png(host.home, "x", [&](bool ok, const std::string& why) { reason = ok ? "ok" : why; });
  EXPECT_EQ(reason, "WebSocket send failed");
  EXPECT_EQ(host.bridge.captures().pending(), 0u);
}

// --- downloads ---

class DownloadTest : public PageOutputTest {
 protected:
  // The handlers are registered and the port is bound before the server thread starts. The
  // redirect to localhost reads `port` when a request arrives, by which time it is set.
  void SetUp() override {
    PageOutputTest::SetUp();
    server.Get("/data", [this](const httplib::Request& req, httplib::Response& res) {
      lastAgent = req.get_header_value("User-Agent");
      lastCache = req.get_header_value("Cache-Control");
      res.set_content("payload bytes", "application/octet-stream");
    });
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/data"); });
    server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    server.Get("/forbidden", [](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content("login required", "text/plain");
    });
    // What each path was sent, to see which cookies went where.
    server.Get("/private/.*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> g(seenLock);
      seenCookies[req.path] = req.get_header_value("Cookie");
      seenAgent = req.get_header_value("User-Agent");
      res.set_content("private", "text/plain");
    });
    server.Get("/to-localhost", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(port) + "/private/after-redirect");
    });
    server.Get("/large", [](const httplib::Request&, httplib::Response& res) {
      // A chunked answer announces no length, so the client learns the end from the final chunk
      // alone. The body is made block by block and not held in memory by the server.
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= kLarge) {
          sink.done();
          return true;
        }
        // Blocks of 100000 bytes, the last one shorter. With kLarge at 25165841 there are 251 full
        // blocks and one of 65841 bytes.
        std::string block(std::min<size_t>(100000, kLarge - offset), '\0');
        // The pattern repeats after 251 bytes, which does not divide the block size: 100000 leaves
        // 102 over. A lost or repeated block therefore shifts the pattern, and the comparison in
        // StreamsALargeBody sees it.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((offset + i) % 251);
        return sink.write(block.data(), block.size());
      });
    });
    server.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      // The header promises 1000000 bytes, but after two blocks of 50000 the provider gives up.
      // The client sees a good status and then a body that ends early, which must count as a
      // failure.
      res.set_content_provider(1000000, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= 100000) return false;  // the server gives up mid-body
                                 const std::string block(50000, 'b');
                                 return sink.write(block.data(), block.size());
                               });
    });
    // Port 0 style binding picks a free port, so tests running side by side do not collide.
    // Binding comes first because Url() and the redirect need the number.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // stop() before the loop runs would be lost and the join would hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(server.is_running());
  }
  // stop() has to come before join(), since the thread stays in listen_after_bind() until the
  // server is stopped. A thread still joinable when the fixture is destroyed would end the
  // process.
  void TearDown() override {
    server.stop();
    thread.join();
    PageOutputTest::TearDown();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // The reason a download failed with; "" when it did not fail.
  std::string FailureOf(const std::string& url, const std::string& path, const DownloadIdentity& as = {}) {
    try {
      DownloadFile(host.home, url, path, [&] { return as; });
    } catch (const DownloadFailed& e) {
      return e.what();
    }
    return "";
  }

  // Names in out/ left by an unfinished write.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> found;
    // Walks the whole home folder, so a temporary left next to an absolute target outside out/ is
    // found as well.
    for (const auto& e : fs::recursive_directory_iterator(home.path()))
      if (Has(e.path().filename().string(), ".lwtmp-")) found.push_back(e.path().string());
    return found;
  }

  // Keeps two answers apart: "(no request)" when the path was not asked for, and "" when it was
  // asked for without a cookie. The cookie tests rest on that difference.
  std::string SeenCookie(const std::string& path) {
    std::lock_guard<std::mutex> g(seenLock);
    const auto it = seenCookies.find(path);
    return it == seenCookies.end() ? "(no request)" : it->second;
  }

  // The 17 bytes past 24 MiB keep the size from being a round one, so a reader that drops a short
  // last piece is noticed.
  static constexpr size_t kLarge = 24 * 1024 * 1024 + 17;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string lastAgent, lastCache;  // written by the server thread before it answers
  std::mutex seenLock;
  std::map<std::string, std::string> seenCookies;  // guarded by seenLock
  std::string seenAgent;                           // guarded by seenLock
};

// The target is settled before anything else: a refused path must not read the browser's cookies
// or contact the server. The flag set in the callback and the empty `lastAgent` witness the two.
TEST_F(DownloadTest, TargetOutsideOutIsRefusedBeforeAnyTransfer) {
  bool asked = false;
  EXPECT_THROW(DownloadFile(host.home, Url("/data"), "../../x.bin", [&] {
                 asked = true;
                 return DownloadIdentity{};
               }),
               OutputPathRefused);
  EXPECT_FALSE(asked);              // nor was the browser asked for its cookies
  EXPECT_TRUE(lastAgent.empty());  // the server never saw a request
  EXPECT_FALSE(fs::exists(home.path() + "x.bin"));
  EXPECT_TRUE(Has(Log(), "DownloadFile refused: the path leads outside the output folder out/: ../../x.bin"));
  ASSERT_EQ(lw::Failures().size(), 1u);
  EXPECT_EQ(lw::Failures()[0].place, "DownloadFile");
}

TEST_F(DownloadTest, SavesWholeBodiesOfGoodAnswersOnly) {
  DownloadFile(host.home, Url("/data"), "plain.bin");
  EXPECT_EQ(ReadFile(Out("plain.bin")), "payload bytes");
  EXPECT_EQ(lastAgent, "Pagewright/1.0");  // nobody said who is asking
  EXPECT_EQ(lastCache, "no-cache");

  // The folder is made by the test because a download creates none; the "no such dir" case below
  // shows the other side.
  fs::create_directories(home.path() + "sub dir ü");
  DownloadFile(host.home, Url("/moved"), home.path() + "sub dir ü/moved.bin");
  EXPECT_EQ(ReadFile(home.path() + "sub dir ü/moved.bin"), "payload bytes");
  // The older content must be gone afterwards, so an empty body has to replace the file and not be
  // taken for "nothing to write".
  home.write("out/empty.bin", "old");
  DownloadFile(host.home, Url("/empty"), "empty.bin");
  EXPECT_EQ(ReadFile(Out("empty.bin")), "");  // an empty body is a file too
  EXPECT_TRUE(lw::Failures().empty());
  EXPECT_TRUE(Has(Log(), "DownloadFile OK: " + Out("plain.bin")));

  // Each failure: the page is told why, the run counts it once, and an older
  // file of the name stays as it was, with nothing left beside it.
  const std::string closed = "http://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/x";
  // `reason` is the beginning of the expected message, because what follows may come from the
  // transfer library or the system. Where the whole text is known it is given in full.
  struct Case {
    std::string url, path, reason;
  } cases[] = {
      {Url("/forbidden"), "report.csv", "download failed: HTTP status 403: " + Url("/forbidden")},
      {Url("/missing"), "report.csv", "download failed: HTTP status 404: " + Url("/missing")},
      {Url("/broken"), "report.csv", "download failed: "},
      {closed, "report.csv", "download failed: "},
      {"file:///etc/hostname", "report.csv", "download failed: "},  // local files are no download source
      {Url("/moved"), home.path() + "no such dir/x.bin", "download failed: cannot create " + home.path() + "no such dir/x.bin"},
      {"", "report.csv", "empty url or filename"},
      {Url("/data"), "", "empty url or filename"},
  };
  // This older file is the witness for the loop: it must keep its text through refused statuses, a
  // broken body and a dead port alike.
  home.write("out/report.csv", "yesterday's report");
  size_t failures = 0;
  for (const Case& c : cases) {
    const std::string reason = FailureOf(c.url, c.path);
    EXPECT_TRUE(reason.starts_with(c.reason)) << c.url << " -> " << reason;
    // The expected count grows by one per case, so a failure reported twice or not at all stops
    // the test at the case that caused it.
    ASSERT_EQ(lw::Failures().size(), ++failures) << c.url;
    EXPECT_EQ(lw::Failures().back().place, "DownloadFile");
    EXPECT_EQ(lw::Failures().back().message, reason);
    EXPECT_EQ(ReadFile(Out("report.csv")), "yesterday's report") << c.url;
  }
  // The streamed front() is evaluated only if the check fails, when the list is not empty. Moving
  // it out of the macro would read the front of an empty vector.
  EXPECT_TRUE(Temporaries().empty()) << Temporaries().front();
  EXPECT_FALSE(fs::exists(home.path() + "no such dir"));  // no folder is made for a download
  EXPECT_TRUE(Has(FailureOf(closed, "x"), closed));
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "DownloadFile: HTTP status 403\r\n"));
  EXPECT_TRUE(Has(log, "DownloadFile failed: " + Url("/forbidden")));
  EXPECT_TRUE(Has(log, "DownloadFile: InternetReadFile failed"));
  EXPECT_TRUE(Has(log, "DownloadFile: InternetOpenUrl failed: " + closed));
  EXPECT_TRUE(Has(log, "DownloadFile: write failed: cannot create " + home.path() + "no such dir/x.bin"));
  // Two cases in the table have an empty argument, one the url and one the path, and both are
  // logged with the same line.
  EXPECT_EQ(CountIn(log, "DownloadFile: empty url or filename"), 2);
  EXPECT_FALSE(Has(log, "DownloadFile failed: " + closed));  // nothing answered: no transfer to fail
}

TEST_F(DownloadTest, StreamsALargeBody) {
  DownloadFile(host.home, Url("/large"), "large.bin");
  const std::string data = ReadFile(Out("large.bin"));
  // The size is asserted first, so the loop below does not report a short file as a wrong byte.
  ASSERT_EQ(data.size(), kLarge);
  bool same = true;
  // Recomputes the server's pattern from the position alone and stops at the first difference. One
  // flag is checked at the end, which avoids some 25 million separate expectations.
  for (size_t i = 0; i < data.size() && same; ++i) same = data[i] == static_cast<char>(i % 251);
  EXPECT_TRUE(same);
}

// The browser's cookies go where the browser would send them: their own
// host and path, on no hop of a redirect to another host.
TEST_F(DownloadTest, CookiesGoOnlyWhereTheBrowserWouldSendThem) {
  // The fields of a cookie are name, value, domain, path, secure and expiry, where 0 as expiry
  // marks a session cookie. The one named "sid" fits the request; the others each fail one rule.
  DownloadIdentity as{"Browser/1.0 (test)", {}};
  as.cookies.push_back({"sid", "s3cret value", "127.0.0.1", "/", false, 0});
  // Right host, but "/private/file" does not lie below "/private/sub", so this one must stay at
  // home.
  as.cookies.push_back({"deeper", "1", "127.0.0.1", "/private/sub", false, 0});
  as.cookies.push_back({"elsewhere", "2", "other.example", "/", false, 0});
  as.cookies.push_back({"broken", "a\tb", "127.0.0.1", "/", false, 0});  // no line can carry it
  EXPECT_EQ(FailureOf(Url("/private/file"), "private.txt", as), "");
  EXPECT_EQ(ReadFile(Out("private.txt")), "private");
  // The exact text shows both that the value keeps its blank and that none of the other three
  // cookies came along.
  EXPECT_EQ(SeenCookie("/private/file"), "sid=s3cret value");
  {
    // The braces end the lock before the next download. The handler takes the same mutex on the
    // server thread, so holding it across FailureOf would leave the server waiting for this thread
    // and the other way round.
    std::lock_guard<std::mutex> g(seenLock);
    EXPECT_EQ(seenAgent, "Browser/1.0 (test)");
  }
  EXPECT_EQ(FailureOf(Url("/to-localhost"), "moved.txt", as), "");
  // The empty string means the request did arrive after the redirect, just without a cookie; a
  // redirect not followed would give "(no request)".
  EXPECT_EQ(SeenCookie("/private/after-redirect"), "");
  EXPECT_FALSE(Has(Log(), "s3cret"));
}

// Who the server sees asking: the page's browser, asked over CDP.
TEST_F(DownloadTest, BrowserIdentityComesFromTheBrowser) {
  // Answers both questions from inside the send, using the id found in the request. The first
  // cookie is a session cookie with expires -1, the second has a fractional expiry, which is what
  // the checks on `expires` below are about.
  ws->set_on_send([this](const std::string& sent) {
    const std::string id = std::to_string(IdOf(sent));
    if (Has(sent, "Browser.getVersion"))
      Deliver("{\"id\":" + id + R"(,"result":{"product":"Chrome/1","userAgent":"Mozilla/5.0 Test"}})");
    if (Has(sent, "Network.getCookies"))
      Deliver("{\"id\":" + id + R"(,"result":{"cookies":[{"name":"sid","value":"s3cret","domain":".example.org",)"
              R"("path":"/app","expires":-1,"secure":true,"session":true},{"name":"keep","value":"1",)"
              R"("domain":"example.org","path":"/","expires":1900000000.5,"secure":false}]},"sessionId":"S1"})");
  });
  DownloadIdentity as = BrowserIdentity(Cdp(), "https://example.org/app/report.csv", "");
  EXPECT_EQ(as.userAgent, "Mozilla/5.0 Test");
  ASSERT_EQ(as.cookies.size(), 2u);
  EXPECT_EQ(as.cookies[0].name + "=" + as.cookies[0].value + " " + as.cookies[0].domain + as.cookies[0].path,
            "sid=s3cret .example.org/app");
  EXPECT_TRUE(as.cookies[0].secure);
  EXPECT_EQ(as.cookies[0].expires, 0);
  // 1900000000.5 is rounded up to the next full second, so the cookie does not expire early. The
  // session cookie's -1 became 0 above.
  EXPECT_EQ(as.cookies[1].expires, 1900000001);
  const auto sent = ws->sent();
  ASSERT_EQ(sent.size(), 2u);
  // The cookies are asked for by the url of the download and in the page's session, so the browser
  // itself picks those that apply.
  EXPECT_TRUE(Has(sent[1], R"("sessionId":"S1","method":"Network.getCookies","params":{"urls":["https://example.org/app/report.csv"]})"))
      << sent[1];

  // [Browser] UserAgent, when set, is sent instead of the browser's.
  as = BrowserIdentity(Cdp(), "https://example.org/", "Configured/2.0");
  EXPECT_EQ(as.userAgent, "Configured/2.0");
  // Two requests were sent before, so a total of three means that the configured name saved the
  // question for the browser's version.
  EXPECT_EQ(ws->sent().size(), 3u);  // the cookies only

  // A browser that cannot tell leaves the download its own name and no cookies.
  ws->set_on_send([this](const std::string& sent) {
    Deliver("{\"id\":" + std::to_string(IdOf(sent)) + R"(,"error":{"code":-32601,"message":"not here"}})");
  });
  as = BrowserIdentity(Cdp(), "https://example.org/", "");
  // The same default name a download without any identity uses, so an unanswered question does not
  // stop the transfer.
  EXPECT_EQ(as.userAgent, "Pagewright/1.0");
  EXPECT_TRUE(as.cookies.empty());
  const std::string log = Log();
  EXPECT_TRUE(Has(log, "DownloadFile: 2 cookies of the browser sent"));
  EXPECT_TRUE(Has(log, "DownloadFile: the browser's cookies could not be read: not here"));
  EXPECT_FALSE(Has(log, "s3cret"));
}

// --- programs ---

// Child processes of this process that have exited but were not reaped.
int ZombieChildren() {
  // Counts by reading /proc/<pid>/stat, whose line starts with the pid, the name in parentheses,
  // the state and the parent's pid. A child counts when its state is Z and its parent is this
  // process.
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  const std::string me = std::to_string(::getpid());
  while (dirent* e = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    // Entries that are no process have no such file, and a process may end between listing and
    // reading. Both fail to give a line and are skipped.
    if (!std::getline(stat, line)) continue;
    // The name may itself contain blanks and parentheses, so the last ")" is looked for. In "42
    // (a) b) Z 7" the rest after it is "Z 7", which splits cleanly; counting fields from the start
    // would not work.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (state == "Z" && ppid == me) ++count;
  }
  ::closedir(proc);
  return count;
}

class RunProgramTest : public PageOutputTest {
 protected:
  void SetUp() override {
    PageOutputTest::SetUp();
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
    binDir = home.path() + "bin/";
    ::setenv("PATH", (binDir + ":" + savedPath).c_str(), 1);
  }
  // The environment belongs to the whole process, so PATH is put back for the tests that follow,
  // before the home folder with bin/ goes away.
  void TearDown() override {
    ::setenv("PATH", savedPath.c_str(), 1);
    PageOutputTest::TearDown();
  }
  // A script that writes its folder and arguments to `result` (renamed into
  // place so a reader never sees half of it).
  void WriteScript(const std::string& rel, const std::string& result) {
    // The script prints its working folder and then each argument in brackets, which makes the
    // splitting of arguments visible. The single quotes keep a result path with blanks in one
    // piece, and the final mv puts a finished file under the awaited name.
    home.write(rel, "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '" + result +
                        ".tmp'\nmv '" + result + ".tmp' '" + result + "'\n");
    // Written files are not executable by themselves; without this the script would be treated as
    // a document or not be found.
    fs::permissions(home.path() + rel, fs::perms::owner_all);
  }
  std::string savedPath, binDir;
};

TEST_F(RunProgramTest, HomeFolderFirstThenPath) {
  WriteScript("writer.sh", home.path() + "home.txt");
  // The argument text is split like a command line: quotes join "two three" into one argument, and
  // an escaped quote stays as a character, giving three arguments in all.
  EXPECT_TRUE(RunProgram(host.home, "writer.sh", R"(one "two three" four\"five)"));
  ASSERT_TRUE(WaitForFile(home.path() + "home.txt"));
  // pwd prints no closing slash, so the last character of home.path() is cut off before comparing.
  EXPECT_EQ(ReadFile(home.path() + "home.txt"), home.path().substr(0, home.path().size() - 1) +
                                                    "\n[one]\n[two three]\n[four\"five]\n");

  WriteScript("bin/lw-path-tool", home.path() + "path.txt");
  EXPECT_TRUE(RunProgram(host.home, "lw-path-tool", "x"));
  ASSERT_TRUE(WaitForFile(home.path() + "path.txt"));
  // The working folder is the one holding the program, here bin/, and not the home folder from
  // which the name was looked up.
  EXPECT_EQ(ReadFile(home.path() + "path.txt"), home.path() + "bin\n[x]\n");

  // A document goes to the desktop's handler.
  WriteScript("bin/xdg-open", home.path() + "opened.txt");
  // Exists in the home folder but is not executable, which is what sends it to the handler instead
  // of being started.
  home.write("notes.txt", "n");
  EXPECT_TRUE(RunProgram(host.home, "notes.txt", "ignored"));
  ASSERT_TRUE(WaitForFile(home.path() + "opened.txt"));
  EXPECT_TRUE(Has(ReadFile(home.path() + "opened.txt"), "[" + home.path() + "notes.txt]"));

  // Nothing is left behind once the programs ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // RunProgram does not wait for the programs, so their reaping happens some time after the files
  // appeared. The loop allows ten seconds, and the count is taken afresh afterwards.
  while (ZombieChildren() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ZombieChildren(), 0);
}

TEST_F(RunProgramTest, MissingProgramsAndBadNames) {
  EXPECT_FALSE(RunProgram(host.home, "lw-no-such-program", ""));
  EXPECT_TRUE(Has(Log(), "RunProgram: not found: lw-no-such-program"));
  // The length 8 keeps the NUL inside the name: three characters, the NUL and four more. Without
  // it the name would arrive as "bad".
  EXPECT_THROW(RunProgram(host.home, std::string("bad\0name", 8), ""), std::invalid_argument);
  // A folder that does not exist and an empty entry in the list are passed over, and the search
  // goes on to /bin.
  EXPECT_EQ(SearchExecutablePath("sh", "/nonexistent::/bin"), "/bin/sh");
  EXPECT_EQ(SearchExecutablePath("", "/bin"), "");
}

}  // namespace
}  // namespace lwtest
