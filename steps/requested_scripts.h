#pragma once
// Command files other programs ask for through the endpoint: each replaces
// the running script at once, or waits until the scripts before it have
// ended. Work that a request keeps from running is always said, so it never
// passes for done. Window thread only.
#include <deque>
#include <functional>
#include <string>

#include "steps/script_files.h"

class RequestedScripts {
 public:
  // `target` is asked at each start: where scripts load to.
  explicit RequestedScripts(std::function<ScriptTarget()> target) : target_(std::move(target)) {}

  // The file at `path` replaces the running script, started by request
  // `run_id`. When that script had work left, one line on standard error
  // and in the log names where it stopped and the new file, and the run
  // outcome notes it.
  void start(const std::string& path, const std::string& run_id);
  // The file starts once the running script and the files queued before it
  // have ended.
  void enqueue(const std::string& path, const std::string& run_id);
  // The running script has ended (its last step, or a step that failed):
  // the first file waiting starts. False when none waits.
  bool start_next();
  bool waiting() const { return !waiting_.empty(); }
  // The file of the script that is running or waiting to run; "" when a
  // new file would cut nothing short.
  std::string busy_with() const;
  // The host ends: each file still waiting never ran, and is reported as a
  // failure.
  void abandon();

 private:
  struct Request {
    std::string path, run_id;
  };
  void load(const Request& request);
  std::string name_of(const std::string& path) const;

  std::function<ScriptTarget()> target_;
  std::deque<Request> waiting_;
};
