#pragma once
// Text and links for the files a run leaves (report.html, index.html,
// junit.xml): whatever a page, a path or a failure holds must show as
// text, never as markup, and never with a secret's value.
#include <string>
#include <string_view>

// `text` masked as every output of the host is (lw::Redacted), each byte
// that is not UTF-8 written as "\xhh", & < > " ' and line breaks and tabs
// as references, any other control character as U+FFFD: safe between tags
// and inside a quoted attribute, of HTML and of XML alike.
std::string HtmlText(std::string_view text);
// A relative link's path for href or src: every byte but letters, digits,
// "-._~" and '/' as %XX, so a file name with '#', '?', blanks or any bytes
// still names that file. "" for a path that holds a hidden value: a link
// cannot be masked and still lead to its file.
std::string HtmlLinkPath(std::string_view relative);
// "<!doctype html>...<body>": the start of a page of ours, UTF-8, with
// the styles both pages share and `style` after them. `title` is HTML.
std::string HtmlPageStart(const std::string& title, const char* style);
