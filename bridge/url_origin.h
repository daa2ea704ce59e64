#pragma once
// The origin of an address, read the way the browser reads it (the WHATWG
// URL rules Chromium follows): the host after the last '@' of the
// authority, '\' as '/', a host percent-decoded and lower-cased, IPv4
// written in any of the forms the browser accepts (127.1, 0x7f.0.0.1,
// 0177.0.0.1, 2130706433) as four decimal numbers, IPv6 in its shortest
// form, a port without leading zeros and the scheme's default port left
// out. Trust decisions compare these texts with the origins the browser
// reports for its documents, so any reading that differs from the
// browser's would trust a site the user never named, or withhold the
// bridge from one they did.
#include <string>
#include <string_view>

// "scheme://host[:port]" for http, https, ws and wss; "file://" for file
// URLs; "" for anything else (about:, data:, javascript:, no scheme) and
// for an address the browser would refuse (empty or invalid host, a port
// that is no number or above 65535). A host outside ASCII is refused too:
// its browser form needs IDNA, and refusing trusts less, never more.
std::string OriginOfUrl(std::string_view url);
