/*
 * Turns an address into one canonical origin text, so that different spellings of the same origin
 * compare equal as strings. OriginOfUrl cleans the text, reads the scheme, cuts out the authority
 * without its user info, then gives the host to Host and what follows the colon to Port. Host
 * passes bracketed text to Ipv6, and a decoded name ending in a number to Ipv4. A helper that
 * refuses its part returns nullopt, which OriginOfUrl turns into "". No state is kept between
 * calls.
 */
#include "bridge/url_origin.h"

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  c = Lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Leading and trailing controls and blanks go, and tabs and line breaks
// anywhere: the browser drops them before it reads an address.
std::string Cleaned(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string out;
  out.reserve(url.size());
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// Decodes once only: "%2541" becomes "%41", not "A". An incomplete or non-hex escape stays as it
// is, and its '%' then makes Host refuse the name.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Host asks this after decoding, so an escaped delimiter such as "%2F" is refused just like a
// plain one.
bool ForbiddenInDomain(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  for (char f : std::string_view("#%/:<>?@[\\]^|"))
    if (c == static_cast<unsigned char>(f)) return true;
  return false;
}

// One part of an IPv4 address: decimal, octal after a leading 0, or hex
// after 0x (which alone is 0).
std::optional<std::uint64_t> Ipv4Number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = HexValue(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    // Testing inside the loop also keeps `value` from overflowing, however many digits follow.
    if (value > 0xFFFFFFFFull) return std::nullopt;  // too large for any part
  }
  return value;
}

// Gives at least one part, and an empty one after a trailing dot. The parts are views into `host`,
// which must outlive them.
std::vector<std::string_view> DotParts(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A host whose last label is a number is an IPv4 address, or invalid.
bool EndsInNumber(std::vector<std::string_view> parts) {
  // One trailing dot is allowed, so "1.2.3.4." still counts as an address; the by-value parameter
  // leaves the caller's list whole.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  // Octal validity does not matter here: "09" counts as a number, and Ipv4 then refuses it instead
  // of letting it pass as a name.
  bool digits = true;
  for (char c : last) digits = digits && IsDigit(c);
  if (digits) return true;
  if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
  for (char c : last.substr(2))
    if (HexValue(c) < 0) return false;
  return true;
}

std::optional<std::string> Ipv4(std::vector<std::string_view> parts) {
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto n = Ipv4Number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all bytes the earlier ones leave. With two parts, as in 127.1, it must be
  // below 1 << 24; with four, below 256.
  const std::uint64_t lastLimit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= lastLimit) return std::nullopt;
  std::uint64_t address = numbers.back();
  // For 127.1 this adds 127 << 24 to 1, giving 2130706433, printed as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// "[...]" in its shortest form: the first longest run of two or more zero
// pieces becomes "::", pieces in lower-case hex without leading zeros.
std::optional<std::string> Ipv6(std::string_view inner) {
  unsigned char bytes[16];
  if (::inet_pton(AF_INET6, std::string(inner).c_str(), bytes) != 1) return std::nullopt;
  int pieces[8];
  // inet_pton writes network byte order, so the first byte of each pair is the high one.
  for (int i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
  // Starting at 1 keeps a single zero piece from being shortened, and the strict comparison below
  // lets the first of equally long runs win.
  int bestStart = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > bestLength) bestStart = i, bestLength = j - i;
    i = j == i ? i + 1 : j;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      // After an earlier piece one colon is already written, so one more completes the "::".
      // 1:0:0:0:0:0:0:1 thus becomes [1::1].
      out += i == 0 ? "::" : ":";
      i += bestLength - 1;
      continue;
    }
    std::string piece;
    // The test for an empty piece makes the value 0 come out as "0" instead of nothing.
    for (int v = pieces[i]; v > 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), kHex[v & 15]);
    out += piece;
    if (i < 7) out += ":";
  }
  return out + "]";
}

std::optional<std::string> Host(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return std::nullopt;
    return Ipv6(text.substr(1, text.size() - 2));
  }
  // Decoding comes before the checks and the split into labels, so "%3127.1" is read as 127.1.
  std::string host = PercentDecoded(text);
  for (char& c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || ForbiddenInDomain(byte)) return std::nullopt;
    c = Lower(c);
  }
  if (host.empty()) return std::nullopt;
  const std::vector<std::string_view> parts = DotParts(host);
  if (EndsInNumber(parts)) return Ipv4(parts);
  return host;
}

std::optional<int> Port(std::string_view text) {
  int port = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    port = port * 10 + (c - '0');
    if (port > 65535) return std::nullopt;
  }
  return text.empty() ? -1 : port;
}

int DefaultPort(const std::string& scheme) { return scheme == "https" || scheme == "wss" ? 443 : 80; }

}  // namespace

std::string OriginOfUrl(std::string_view raw) {
  const std::string url = Cleaned(raw);
  if (url.empty() || !IsAsciiAlpha(url.front())) return "";
  std::size_t colon = 0;
  while (colon < url.size() && url[colon] != ':') {
    const char c = url[colon];
    if (!IsAsciiAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return "";
    ++colon;
  }
  if (colon == url.size()) return "";
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) scheme += Lower(url[i]);
  // Host and path are dropped, so all file URLs share one origin text.
  if (scheme == "file") return "file://";
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return "";

  // Any run of '/' and '\' after the scheme; the authority ends at the
  // first '/', '\', '?' or '#', and its host follows the last '@'.
  std::size_t start = colon + 1;
  while (start < url.size() && (url[start] == '/' || url[start] == '\\')) ++start;
  std::size_t end = url.find_first_of("/\\?#", start);
  if (end == std::string::npos) end = url.size();
  std::string_view authority = std::string_view(url).substr(start, end - start);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::size_t hostEnd = authority.size();
  // Colons inside brackets belong to the address, so the port is looked for only after the ']'.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return "";
    hostEnd = close + 1;
    if (hostEnd < authority.size() && authority[hostEnd] != ':') return "";
  } else if (const auto portColon = authority.find(':'); portColon != std::string_view::npos) {
    hostEnd = portColon;
  }
  const auto host = Host(authority.substr(0, hostEnd));
  const auto port = Port(hostEnd < authority.size() ? authority.substr(hostEnd + 1) : std::string_view());
  if (!host || !port) return "";
  std::string origin = scheme + "://" + *host;
  if (*port >= 0 && *port != DefaultPort(scheme)) origin += ":" + std::to_string(*port);
  return origin;
}
