#pragma once
#include <string>

// The legacy command interpreter, reached through window.external.ExecuteNative.
// The request is "name=value" pairs joined by "&"; the first command of the
// command table present in it runs. Window thread; never throws: a failed
// command leaves "err" in the memo.
void ExecuteNative(const std::string& request);

// The index-th field (from 0) of `text` split at `separator`; "" beyond the
// last. CR LF and LF inside a field survive; a lone CR also ends a field.
std::string FieldAt(const std::string& text, const std::string& separator, int index);
