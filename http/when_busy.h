#pragma once
// [HTTPServer] WhenBusy: what a command file requested through the endpoint
// does while another script is still running.
enum class WhenBusy {
  kReplace,  // takes the running script's place at once (its remaining steps never run)
  kQueue,    // runs once the running script (and the files queued before it) ended
  kRefuse,   // is refused (409); the running script goes on
};
