#pragma once
// Entry point of calls made by page script through window.external / excmd.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/home_paths.h"
#include "bridge/page_output.h"
#include "bridge/trusted_origins.h"
#include "cdp/cdp_message.h"

class CdpClient;
struct ParsedPayload;

// What the bridge hands to the host around it.
struct BridgeHooks {
  // execScript: include/<name> in the page; throws the reason it failed
  std::function<void(const std::string& name)> run_include;
  std::function<void()> step_done;    // page script reports the waiting step done
  // Page script reports the waiting step failed (the reason is logged
  // already): the wait ends and the script goes on; nothing stops it.
  std::function<void()> finish_step;
  std::function<void(const std::string& request)> execute_native;  // the legacy command language
  std::function<int()> browser_pid;               // the browser the host launched; 0 = none
  std::function<std::string()> profile_dir;       // [Browser] ProfileDir
  std::function<std::string()> allowed_origins;   // [Bridge] AllowedOrigins
  std::function<void()> quit;                     // Quit: the host closes in order
  std::function<std::string()> user_agent;        // [Browser] UserAgent: downloads send it when set
  // An ExecuteNative request arrived; called before it shows anywhere, so
  // that what it must not show is known first.
  std::function<void(const std::string& request)> legacy_request_arrived;
};

class Bridge {
 public:
  // `client` and `home` are the owner's and outlive the bridge.
  Bridge(BridgeHooks hooks, CdpClient& client, const HomePaths& home);

  // The captures under way (SaveToPDF, SaveToPNG).
  CaptureSlots& captures() { return captures_; }

  // SetGlobalVar / GetGlobalVar. Window thread only.
  std::map<std::string, std::string>& globals() { return globals_; }

  // What the page's contexts report (bridge_events.cpp). A top-level
  // Runtime.bindingCalled event: the call goes to the method table with its
  // session and calling context. Its executionContextId (0 = unknown) names
  // the calling document: a call from a document that is not trusted is
  // refused unread (the binding exists in every frame whatever its origin,
  // so this is what keeps such a document away from the host's powers), and
  // the answer goes back into the calling context.
  void on_binding_event(const CdpMessage& event);
  // Runtime.bindingCalled relayed from a target: a trusted caller's payload
  // goes to `payload` (the step reports of page script).
  void on_relayed_binding(const Json& params, const std::function<void(const std::string&)>& payload);
  // The page's new default context `contextId` (document origin `origin`)
  // gets the bridge when its document is trusted.
  void on_default_context(int contextId, const std::string& origin);
  // Evaluates the bridge script in the context once.
  void install_for_context(const std::string& sessionId, int contextId);

  // Which documents get the bridge and may call it.
  TrustedOrigins& trusted() { return trusted_; }
  const TrustedOrigins& trusted() const { return trusted_; }
  // Trusts the sites a command file of the user's own navigates to; while
  // the page is attached, documents still to come get the bridge with the
  // grown set.
  void trust_navigated(const std::vector<std::string>& urls);
  // The bridge script as start-up registers it for every new document:
  // inert where the document is not trusted.
  std::string new_document_script() const;

  // The names of the methods page script can call, in table order; the
  // page's side (bridge_script.js) offers the same.
  static std::vector<std::string> method_names();

 private:
  // One call being carried out: what the page sent and where its answer goes.
  struct Call {
    const ParsedPayload& p;
    const std::string& session_id;
    int context_id;
  };
  // How a method's call is answered.
  enum class Reply {
    kNow,    // at once, with the handler's result as the payload
    kLater,  // by the handler, through answer_later (captures)
    kNone,   // never (Quit: the host closes)
  };
  // One row of the method table (bridge_methods.cpp). A handler that throws
  // gets its message as the rejection; rows answered later or not at all
  // return "".
  struct Method {
    const char* name;  // matched exactly, letter case included
    Reply reply;
    std::function<std::string(Bridge& bridge, const Call& call)> run;
  };
  static const std::vector<Method>& methods();
  static const Method* find_method(const std::string& name);

  struct Answer;
  Answer dispatch(const ParsedPayload& p, const std::string& sessionId, int contextId);
  // Settles the call's promise once a capture has ended.
  CaptureDone answer_later(const Call& call);
  // A call from a context found trusted: read, carried out, answered.
  void carry_out(const std::string& sessionId, const std::string& payload, int executionContextId);
  // A call from a context that is not trusted: logged, never read.
  void refuse(int executionContextId, size_t payloadSize);

  void note_withheld(const std::string& origin);
  CdpClient& client() { return client_; }

  BridgeHooks hooks_;
  CdpClient& client_;
  const HomePaths& home_;
  TrustedOrigins trusted_;
  CaptureSlots captures_;
  std::map<std::string, std::string> globals_;
  std::set<std::string> withheld_told_;  // origins already logged as refused the bridge
};
