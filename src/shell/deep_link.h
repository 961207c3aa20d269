// Links of the agent's own scheme ("orvane:"). On Linux the system opens such a link by starting the
// program with the link as an argument, so links travel the single-instance path to the running agent.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::shell {

// Whether the text parses as an absolute URL under the URL Standard's rules: a valid scheme followed by
// ":", and for the special schemes a host that parses.
bool is_absolute_url(std::string_view text);

// The arguments that are links of the scheme (compared without regard to case), in their order.
std::vector<std::string> scheme_links(const std::vector<std::string>& args, std::string_view scheme);

// The URL-open payload: a JSON array of the links.
std::string deep_link_payload(const std::vector<std::string>& links);

// A payload is usable when it is a JSON array (white space around it allowed) whose every element is a
// text holding an absolute URL; the links themselves are never acted upon.
bool deep_link_payload_usable(std::string_view payload);

// The listener of the URL-open notification: a usable payload (an empty array too) shows window "main";
// anything else does nothing and logs nothing.
void handle_deep_link_event(std::string_view payload, const std::function<void()>& show_main_window);

// A second start of the program: its arguments and working folder are dropped, the window is shown.
void handle_second_instance(const std::function<void()>& show_main_window);

// The desktop entry that makes the program the handler of its scheme; the program path is quoted for Exec
// and the link is passed as its one argument.
std::string scheme_handler_entry_text(const std::string& program_path, std::string_view scheme);

// Makes the program the user's handler of the scheme: the entry "orvane-agent.desktop" in
// $XDG_DATA_HOME/applications (else ~/.local/share/applications), and, when the entry was new or had
// changed, "xdg-mime default" for the scheme. Answers the write's error.
std::optional<std::string> register_scheme_handler(const std::string& program_path, std::string_view scheme);

}  // namespace ov::shell
