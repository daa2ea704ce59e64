#pragma once
// What no output of the host shows in full: text typed by the legacy input
// commands (often a password) and the values of secret tokens. Every output
// (the log file, the terminal, standard output and error, the run records,
// the queue's job rows) passes its text through Redacted(); the values
// themselves stay whole wherever they are used. Safe from any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace lw {

// [Log] TypedText=1: typed text is shown as it is (for debugging a flow).
void ShowTypedText(bool on);

// Values shorter than this many characters are not hidden where they stand
// alone: "1" or "abc" hidden everywhere would shred every line. They are
// still hidden as the value of their own "name=value" pair.
constexpr std::size_t kShortestHiddenValue = 4;

// From now on `value` is shown as its length wherever it appears: as it is,
// and in the spellings the host and the browser give it in JSON and script
// text (backslash escapes, \uXXXX, escapes of escapes) and in URLs (%XX,
// %uXXXX, '+' for a blank).
void HideValue(std::string_view value);
// From now on the value of every "name=value" pair so named is shown like
// typed text (a legacy request that names no command may still carry text
// meant to be typed). Only the name's last run of letters, digits and '_'
// counts, as that is what a pair is found by.
void HideValuesNamed(std::string_view name);
void ForgetHiddenValues();  // tests: forgets both kinds

// How far past a cut a hidden value may still reach in its longest
// spelling; 0 while no value is hidden. A text cut short is masked this far
// past the cut first, so no value is left cut in two and so unrecognised.
std::size_t HiddenSpellingReach();

// How a log line shows typed text: as typed with [Log] TypedText=1, else as
// "<N chars>".
std::string TypedTextForLog(std::string_view typed);

// Names of secrets: "secret_..." or "pw_..." in any case.
bool IsSecretName(std::string_view name);

// `text` with every hidden value, and the value of every "name=value" pair
// named CDP_InsertText (typed text), a secret or by HideValuesNamed,
// replaced by "<N chars>".
std::string Redacted(std::string_view text);

}  // namespace lw
