// The scripts that raise the host's page events ("ov-status", "ov-warning", "ov-live-changed",
// "ov-session-action") in window "main". Building them needs no display; the window shell evaluates them on the
// event loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ov::shell {

enum class PageEvent { Status, Warning, LiveChanged, SessionAction };

std::string_view page_event_name(PageEvent event);

// "window.dispatchEvent(new CustomEvent('{name}', { detail: {detail} }));"
std::string page_event_script(std::string_view name, std::string_view detail_json);

// The script for one listener call. A status or warning text becomes a JSON string (bytes that are not
// UTF-8 replaced); a live message or a landed action's state is parsed and written again, so only JSON ever
// reaches the script: a message that is not JSON gives nothing.
std::optional<std::string> page_event_script_for(PageEvent event, const std::string& text);

}  // namespace ov::shell
