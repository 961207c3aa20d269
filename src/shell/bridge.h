// The page-to-host bridge as far as it needs no display: which messages are accepted, how they are read,
// how answers are wrapped, and the window-shell operations the page may call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/capability.h"

namespace ov::shell {

// Records keep their members in declared order on the way to the page.
using Json = nlohmann::ordered_json;

// The page's own origin: the custom scheme the window shell serves the embedded page from.
inline constexpr const char* kPageScheme = "ovpage";
inline constexpr const char* kPageOrigin = "ovpage://localhost";

// The answer to one page call: a value, or the rejection value (for a command body's message, a plain JSON
// string).
struct Outcome {
    bool ok = true;
    Json value;

    static Outcome resolve(Json value) { return {true, std::move(value)}; }
    static Outcome reject(Json error) { return {false, std::move(error)}; }
};

// Answers one call, once; may be called on any thread.
using Respond = std::function<void(Outcome)>;

// {"ok": true, "value": V} or {"ok": false, "error": E}.
Json envelope(const Outcome& outcome);

// Messages count only from the app's own origin in window "main".
bool message_allowed(std::string_view window_label, std::string_view page_uri);

// Whether an address belongs to the page's own origin (navigation elsewhere is refused).
bool is_page_origin(std::string_view uri);

// One message of the page: {cmd: NAME, args: {...}} for an agent command, {shell: OPERATION, args: {...}}
// for a window-shell operation. A missing or null args reads as an empty object.
struct BridgeMessage {
    enum class Kind { Command, Shell } kind;
    std::string name;
    Json args;
};
std::variant<BridgeMessage, std::string> parse_bridge_message(const Json& message);

// The window shell's own error texts.
std::string command_not_found_error(std::string_view command);
std::string argument_error(std::string_view command, std::string_view key, std::string_view problem);
std::string state_error(std::string_view command, std::string_view state);

// What the window shell does to a window for a command or an operation; each answers an error text on
// failure.
struct WindowOps {
    std::function<std::optional<std::string>(const std::string& label)> minimize;
    std::function<std::optional<std::string>(const std::string& label)> hide;
    std::function<std::optional<std::string>(const std::string& label)> start_dragging;
    std::function<void(int code)> exit;  // ends the event loop; the process then exits with the code
    // Shows a desktop notification with a title and a plain-text body (the notification plug-in).
    std::function<std::optional<std::string>(const std::string& title, const std::string& body)> notify;
};

// Runs one window-shell operation for the page in the window with this label: refused outside the
// capability, carried out for what the page uses, a clear unsupported error for the other granted ones.
Outcome run_shell_operation(const PageCapability& capability, const WindowOps& window, const std::string& label,
                            const std::string& operation, const Json& args);

}  // namespace ov::shell
