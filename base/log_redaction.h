#pragma once
// What the log, the terminal and standard error never show in full: text
// typed by the legacy input commands (often a password) and the values of
// secret tokens. Every sink passes its text through Redacted(); the values
// themselves stay whole wherever they are used. Safe from any thread.
#include <string>
#include <string_view>

namespace lw {

// [Log] TypedText=1: typed text is shown as it is (for debugging a flow).
void ShowTypedText(bool on);

// From now on `value` is shown as its length wherever it appears.
void HideValue(std::string_view value);
void ForgetHiddenValues();  // tests

// How a log line shows typed text: as typed with [Log] TypedText=1, else as
// "<N chars>".
std::string TypedTextForLog(std::string_view typed);

// Names of secrets: "secret_..." or "pw_..." in any case.
bool IsSecretName(std::string_view name);

// `text` with every hidden value, and the value of every "name=value" pair
// named CDP_InsertText (typed text) or a secret, replaced by "<N chars>".
std::string Redacted(std::string_view text);

}  // namespace lw
