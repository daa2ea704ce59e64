#include "app/html_text.h"

#include "base/log_redaction.h"
#include "base/utf_text.h"

std::string HtmlText(std::string_view text) {
  const std::string safe = Utf8WithEscapedBytes(lw::Redacted(text));
  std::string out;
  out.reserve(safe.size() + safe.size() / 8);
  for (const char c : safe) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // As references, so an XML attribute keeps them rather than reading blanks.
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default:
        // XML 1.0 allows no other C0 control, not even as a reference.
        if (static_cast<unsigned char>(c) < 0x20) out += "\xEF\xBF\xBD";
        else out += c;
    }
  }
  return out;
}

std::string HtmlLinkPath(std::string_view relative) {
  if (lw::Redacted(relative) != relative) return "";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : relative) {
    const unsigned char b = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string HtmlPageStart(const std::string& title, const char* style) {
  // Inline, so that the file alone is the page: mailed, archived or opened
  // from a CI artefact, it has nothing to fetch.
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>"
         "body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#1f2328}"
         "table{border-collapse:collapse;margin-bottom:1.2em}"
         "th,td{border:1px solid #d0d7de;padding:3px 7px;text-align:left;vertical-align:top}"
         "th{background:#f6f8fa}td.num{text-align:right;white-space:nowrap}"
         ".ok{color:#1a7f37}.failed{color:#cf222e}" +
         std::string(style) + "</style></head><body>\n";
}
