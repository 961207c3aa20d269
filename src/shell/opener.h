// Opening web pages and files for the member: through an optional local launcher, else the system opener.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::shell {

// Addresses the page may hand to the system opener: http, https, mailto and tel links.
bool is_openable_link(std::string_view url);

// A link activation in the page, as the web view reports it.
struct LinkActivation {
    std::string_view uri;
    unsigned mouse_button = 0;  // 1 = left; 0 when no mouse was involved
    bool meta = false, alt = false, control = false, shift = false;
    bool new_window = false;  // the link asks for a new window (target _blank)
};

// The URL opener's page hook: a left click without Meta or Alt on an openable link that would open a new
// window (target _blank, or Control or Shift held) goes to the system opener instead of the window.
bool opens_with_system(const LinkActivation& link);

// Letters, digits and "-", ".", "_", "~" stay; every other byte becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// The launcher's address for a port value (a decimal 1-65535, else nothing), with the link token and the
// hint when given: "http://localhost:{port}/open?link={token}&{hint}".
std::optional<std::string> launcher_address(const std::optional<std::string>& port,
                                            const std::optional<std::string>& link_token,
                                            const std::optional<std::string>& hint);

// The text with every occurrence of the token (raw or percent-encoded) cut to its first 8 characters and
// "…", so a log line never holds a whole link token.
std::string redact_token(std::string text, const std::optional<std::string>& link_token);

// Offers the link to the launcher on OV_LAUNCHER_PORT (3 s); without one, or when it does not confirm with
// a 2xx status, hands the address to the system opener. Blocks the caller for at most the 3 s.
void open_url(const std::string& address, const std::optional<std::string>& link_token = std::nullopt,
              const std::optional<std::string>& hint = std::nullopt);

// Starts "xdg-open" with the text as its one argument (no shell in between) and does not wait for it; its
// exit status is collected in the background. A failure to start is dropped.
void open_with_system(const std::string& target);

// Starts the program (looked up in PATH) with the arguments, no shell in between, and does not wait for it;
// its exit status is collected in the background. A failure to start is dropped.
void start_program(std::vector<std::string> argv);

}  // namespace ov::shell
