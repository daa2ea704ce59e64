#pragma once
#include <stdexcept>
#include <string>

#include "legacy/legacy_host.h"

// A request that ran no command it named, or whose command failed: the
// message names the command and the reason ("CDP_MouseClick: field 0: 'ten'
// is not a valid integer value").
struct LegacyCommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The legacy command interpreter, reached through window.external.ExecuteNative.
// The request is "name=value" pairs joined by "&"; the first command of the
// command table present in it runs. Window thread. A request holding no
// command name, or whose command fails, leaves "err" in the memo, is logged
// and reported, and throws LegacyCommandError so the page hears of it.
void ExecuteNative(const LegacyHost& host, const std::string& request);

// Every pair of `request` that names no command (a mistyped one, as
// "CDP_InsertTxt=...") may carry text meant to be typed: from now on the
// value of any pair so named is hidden like typed text. ExecuteNative does
// this first; the bridge does it before a request shows anywhere. Names
// holding "tok_" in any case (tokens for SetToken) and "cmd" are no such
// names.
void HideValuesOfUnknownCommands(const std::string& request);

// The index-th field (from 0) of `text` split at `separator`; "" beyond the
// last. CR LF and LF inside a field survive; a lone CR also ends a field.
std::string FieldAt(const std::string& text, const std::string& separator, int index);
