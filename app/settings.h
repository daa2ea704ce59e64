#pragma once
// Every value read from config.ini, kept for the whole run.
#include <string>

#include "evidence/evidence_mode.h"
#include "http/when_busy.h"

struct Settings {
  // [Browser]
  std::string ChromeExe;     // resolved browser path, empty when none found
  std::string ProfileDir;    // --user-data-dir (default: home + "chrome_profile")
  int Port = 9222;           // remote-debugging port
  int Timeout = 0;           // page-load time-out in ms; < 1 = none
  int DefaultSleep = 0;      // pause after each non-pause step; < 1 = none
  int SaveLog = 0;
  int Quit = 0;              // exactly 1: close everything at the end of the script
  std::string UserAgent;
  std::string LoadEndJS;     // include/ script run after every page load
  std::string ExtraArgs;     // appended to the browser command line
  std::string Headless;      // "" = automatic (headless without a display), "0", "1"
  int StartRetries = 2;      // further start-up attempts before the start counts as failed
  int Relaunch = 1;          // 1: a lost browser is started again and the interrupted step reruns
  int RelaunchLimit = 3;     // relaunches per run before a loss ends the run
  int AttachExisting = 0;    // 1: a browser already answering on the fixed Port is driven, not refused
  int LoadLimit = 300000;    // longest wait of a navigation step for its load when Timeout is 0 (< 1: none)
  bool AcceptDialogs = false;  // Dialogs=accept: confirm and prompt are accepted (default: dismissed)
  // [HTTPServer]
  std::string HttpBindings = "127.0.0.1";
  int HttpPort = 8765;
  std::string HttpToken;  // shared secret callers must present; "" = none. Never logged.
  WhenBusy HttpWhenBusy = WhenBusy::kReplace;  // a -cmd file while a script runs
  // [database]
  std::string DbHostName, DbDatabase, DbUserName, DbPassword;
  int DbPort = 3306;
  int DbRawTokens = 0;       // 1 = token values go into SQL unescaped
  int DbSsl = 0;             // 1 = TLS required, the server's certificate verified
  std::string DbCAFile;      // CA of the server's certificate; "" = the system's
  // [ChatGPT]
  std::string ChatApiKey, ChatModel;
  std::string ChatHost = "api.openai.com";
  std::string ChatCAFile;
  // [Report]
  EvidenceMode Evidence = EvidenceMode::kFailures;  // what is kept of the page at failures (and steps)
  // [Log]
  int TypedText = 0;  // 1 = typed text is logged as it is, not as its length
  int LogKeepDays = 30;  // logs, run records and run folders older than this go at start; 0 = kept for ever
  // [Bridge]
  std::string AllowedOrigins;  // blank-separated origins trusted beyond the defaults; "*" = any document
  // [Queue] (only with --queue)
  bool QueueMode = false;          // --queue: jobs come from the table, not cmd.txt
  std::string QueueTable = "lw_jobs";
  int QueueLeaseSeconds = 60;      // a job whose host stops renewing is taken again after this
  int QueueMaxAttempts = 3;        // runs of one job whose host died before it is given up
  int QueuePollMs = 2000;          // pause between looks at an empty queue
  int QueueIdleExit = 0;           // seconds without work after which the host ends; 0 = never
  // "context": each job in a browser context of its own (cookies, storage,
  // cache); "shared": every job in the profile's, for flows that rely on a
  // standing login. Anything else stops --queue at start.
  std::string QueueIsolation = "context";
  // [Position]
  int Width = 530, Height = 170, Top = 0, Left = 0;
  bool HasTopLeft = false;
};
