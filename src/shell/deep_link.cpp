#include "shell/deep_link.h"

#include <nlohmann/json.hpp>

#include "shell/autostart.h"
#include "shell/opener.h"
#include "util.h"

namespace ov::shell {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool is_special(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Code points a host may never hold; an opaque host (non-special schemes) may hold "%".
bool forbidden_in_host(char c, bool opaque) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return true;
    switch (c) {
        case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\': case ']':
        case '^': case '|':
            return true;
        case '%':
            return !opaque;
        default:
            return false;
    }
}

bool valid_port(std::string_view port) {
    if (port.empty()) return true;
    unsigned long value = 0;
    for (char c : port) {
        if (!ascii_digit(c)) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return false;
    }
    return true;
}

bool valid_ipv6(std::string_view inside) {
    if (inside.empty()) return false;
    for (char c : inside)
        if (!(ascii_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.')) return false;
    return inside.find(':') != std::string_view::npos;
}

// The authority after "//": optional user info, a host and an optional port.
bool valid_authority(std::string_view authority, bool special, bool file) {
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        if (authority.size() == at + 1) return false;  // credentials without a host
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos || !valid_ipv6(authority.substr(1, close - 1))) return false;
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        return rest.empty() || valid_port(rest.substr(1));
    }
    if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (!valid_port(port)) return false;
    if (host.empty()) return file || !special ? port.empty() : false;
    for (char c : host)
        if (forbidden_in_host(c, !special)) return false;
    return true;
}

}  // namespace

bool is_absolute_url(std::string_view text) {
    // Leading and trailing C0 controls and spaces, and every tab or line break, are dropped before parsing.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    auto colon = input.find(':');
    if (colon == std::string::npos || colon == 0 || !ascii_alpha(input[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = input[i];
        if (!(ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.')) return false;
    }
    std::string scheme = lowered(std::string_view(input).substr(0, colon));
    std::string_view rest = std::string_view(input).substr(colon + 1);
    bool special = is_special(scheme);
    bool file = scheme == "file";

    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
    if (special && !file) {
        // Any run of slashes leads to the authority, which must name a host.
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
    } else {
        return true;  // a path, or an opaque path: nothing there makes parsing fail
    }
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    return valid_authority(rest.substr(0, end), special, file);
}

std::vector<std::string> scheme_links(const std::vector<std::string>& args, std::string_view scheme) {
    std::string prefix = lowered(scheme) + ":";
    std::vector<std::string> links;
    for (const auto& arg : args)
        if (lowered(std::string_view(arg).substr(0, prefix.size())) == prefix) links.push_back(arg);
    return links;
}

std::string deep_link_payload(const std::vector<std::string>& links) {
    return nlohmann::json(links).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool deep_link_payload_usable(std::string_view payload) {
    nlohmann::json value = nlohmann::json::parse(payload, nullptr, false);
    if (value.is_discarded() || !value.is_array()) return false;
    for (const auto& element : value)
        if (!element.is_string() || !is_absolute_url(element.get<std::string>())) return false;
    return true;
}

void handle_deep_link_event(std::string_view payload, const std::function<void()>& show_main_window) {
    if (deep_link_payload_usable(payload) && show_main_window) show_main_window();
}

void handle_second_instance(const std::function<void()>& show_main_window) {
    if (show_main_window) show_main_window();
}

std::string scheme_handler_entry_text(const std::string& program_path, std::string_view scheme) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvane Agent\n"
           "Exec=" + desktop_exec_program(program_path) + " %u\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
}

std::optional<std::string> register_scheme_handler(const std::string& program_path, std::string_view scheme) {
    std::string data_home = xdg_user_folder("XDG_DATA_HOME", ".local/share");
    std::string entry_path = join_path(join_path(data_home, "applications"), "orvane-agent.desktop");
    std::string text = scheme_handler_entry_text(program_path, scheme);
    int error = 0;
    if (read_whole_file(entry_path, &error) == text) return std::nullopt;
    if (auto failed = create_dirs(parent_path(entry_path), 0700)) return failed;
    if (auto failed = replace_file(entry_path, text)) return failed;
    start_program({"xdg-mime", "default", "orvane-agent.desktop", "x-scheme-handler/" + std::string(scheme)});
    return std::nullopt;
}

}  // namespace ov::shell
