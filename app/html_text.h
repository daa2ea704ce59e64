#pragma once
// Text and links for the pages a run leaves for people (report.html,
// index.html): whatever a page, a path or a failure holds must show as
// text, never as markup, and never with a secret's value.
#include <string>
#include <string_view>

// `text` masked as every output of the host is (lw::Redacted), each byte
// that is not UTF-8 written as "\xhh", and & < > " ' escaped, so it is safe
// between tags and inside a quoted attribute.
std::string HtmlText(std::string_view text);
// A relative link's path for href or src: every byte but letters, digits,
// "-._~" and '/' as %XX, so a file name with '#', '?', blanks or any bytes
// still names that file. "" for a path that holds a hidden value: a link
// cannot be masked and still lead to its file.
std::string HtmlLinkPath(std::string_view relative);
// "<!doctype html>...<body>": the start of a page of ours, UTF-8, with
// the styles both pages share and `style` after them. `title` is HTML.
std::string HtmlPageStart(const std::string& title, const char* style);
