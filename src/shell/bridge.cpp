#include "shell/bridge.h"

#include "log.h"
#include "shell/opener.h"
#include "util.h"

namespace ov::shell {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::shell::bridge";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

Json envelope(const Outcome& outcome) {
    Json out;
    out["ok"] = outcome.ok;
    out[outcome.ok ? "value" : "error"] = outcome.value;
    return out;
}

bool is_page_origin(std::string_view uri) {
    std::string_view origin = kPageOrigin;
    if (!starts_with(uri, origin)) return false;
    std::string_view rest = uri.substr(origin.size());
    // Anything but the end of the authority ("ovpage://localhost.example/", "ovpage://localhost:1/") is
    // another origin.
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool message_allowed(std::string_view window_label, std::string_view page_uri) {
    return window_label == "main" && is_page_origin(page_uri);
}

std::variant<BridgeMessage, std::string> parse_bridge_message(const Json& message) {
    if (!message.is_object()) return std::string("a bridge message must be an object");
    BridgeMessage out;
    auto cmd = message.find("cmd");
    auto shell = message.find("shell");
    if (cmd != message.end() && shell == message.end() && cmd->is_string()) {
        out.kind = BridgeMessage::Kind::Command;
        out.name = cmd->get<std::string>();
    } else if (shell != message.end() && cmd == message.end() && shell->is_string()) {
        out.kind = BridgeMessage::Kind::Shell;
        out.name = shell->get<std::string>();
    } else {
        return std::string("a bridge message names either a command (cmd) or a shell operation (shell)");
    }
    auto args = message.find("args");
    if (args == message.end() || args->is_null()) {
        out.args = Json::object();
    } else if (args->is_object()) {
        out.args = *args;
    } else {
        return format("the arguments of {} must be an object", out.name);
    }
    return out;
}

std::string command_not_found_error(std::string_view command) { return format("command {} not found", command); }

std::string argument_error(std::string_view command, std::string_view key, std::string_view problem) {
    return format("invalid args `{}` for command `{}`: {}", key, command, problem);
}

std::string state_error(std::string_view command, std::string_view state) {
    return format("state not managed for command `{}`: {} is not registered yet", command, state);
}

Outcome run_shell_operation(const PageCapability& capability, const WindowOps& window, const std::string& label,
                            const std::string& operation, const Json& args) {
    if (!operation_allowed(capability, label, operation)) {
        OV_WARN(kTarget, "Refused shell operation {} from window {}", operation, label);
        return Outcome::reject(format("{} not allowed on window {}", operation, label));
    }
    auto window_action = [&](const std::function<std::optional<std::string>(const std::string&)>& action) {
        if (!action) return Outcome::reject(format("{} is not supported by this window shell", operation));
        if (auto error = action(label)) return Outcome::reject(*error);
        return Outcome::resolve(nullptr);
    };
    if (operation == "window:minimize") return window_action(window.minimize);
    if (operation == "window:hide") return window_action(window.hide);
    if (operation == "window:start-dragging") return window_action(window.start_dragging);
    if (operation == "opener:open-url") {
        auto url = args.find("url");
        if (url == args.end() || !url->is_string())
            return Outcome::reject(argument_error(operation, "url", "expected a string"));
        std::string address = url->get<std::string>();
        if (!is_openable_link(address))
            return Outcome::reject(format("{} opens only http, https, mailto and tel links", operation));
        open_with_system(address);
        return Outcome::resolve(nullptr);
    }
    // The notification plug-in: the agent may always notify, and shows what the page asks through the
    // desktop's notification service.
    if (operation == "notification:is-permission-granted") return Outcome::resolve(true);
    if (operation == "notification:request-permission" || operation == "notification:permission-state")
        return Outcome::resolve("granted");
    if (operation == "notification:notify") {
        auto title = args.find("title");
        if (title == args.end() || !title->is_string())
            return Outcome::reject(argument_error(operation, "title", "expected a string"));
        auto body = args.find("body");
        if (body != args.end() && !body->is_string() && !body->is_null())
            return Outcome::reject(argument_error(operation, "body", "expected a string"));
        if (!window.notify) return Outcome::reject(format("{} is not supported by this window shell", operation));
        std::string text = body != args.end() && body->is_string() ? body->get<std::string>() : std::string();
        if (auto error = window.notify(title->get<std::string>(), text)) return Outcome::reject(*error);
        return Outcome::resolve(nullptr);
    }
    return Outcome::reject(format("{} is not supported by this window shell", operation));
}

}  // namespace ov::shell
