#pragma once
// What page script printed, read from a console event (Runtime.consoleAPICalled
// or Log.entryAdded), as the plain line a user piping the host's output wants.
#include <optional>
#include <string>

#include "cdp/message_text.h"

// console.log('a', 1, {b: 2}) gives "a 1 Object": strings as they are,
// primitives as their JSON text, other objects by their description.
// nullopt for a text that is no such event, and for the lines the host's
// own scripts print (the bridge's banner, the load probes), which are no
// output of the page.
std::optional<std::string> PageConsoleLine(const std::string& eventJson);
// The same for an event already parsed.
std::optional<std::string> PageConsoleLine(const Json& event);
