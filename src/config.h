// Start-up configuration: the service's base URLs, the local server's port, data-file and script paths.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ov {

struct AgentConfig {
    std::string api_url;
    std::string web_url;
    std::string auth_url;
    std::string token_file;
    std::string preferences_file;
    std::string queue_file;
    std::string classifications_file;
    std::string progress_file;
    std::string log_file;
    std::string url_script_windows;
    std::string url_script;
    std::string icon_script;
    std::uint16_t auth_port = 17389;
    // Development builds only: one base URL that stands in for both identity-service hosts (OV_IDENTITY_URL).
    // Empty means the published hosts.
    std::string identity_url;
};

// "http://" on 127.0.0.1, localhost or [::1]: the only plain-HTTP places a development build may talk to.
bool is_loopback_http(const std::string& url);

inline constexpr const char* kDefaultApiUrl = "https://api.orvane.app";
inline constexpr const char* kDefaultWebUrl = "https://app.orvane.app";
inline constexpr const char* kDefaultAuthUrl = "https://auth.orvane.app";
inline constexpr std::uint16_t kDefaultAuthPort = 17389;

// What building the configuration reads from outside, so the rules can be tested without the process's
// own environment. The environment getter answers nullopt for a variable that is unset or not UTF-8.
struct ConfigInputs {
    std::function<std::optional<std::string>(const char*)> env;
    std::optional<std::string> user_db_home;  // home folder of the current user in the user database
    std::optional<std::string> program_path;  // path of the running program file
    bool dev_build = false;                   // a development build also takes http:// loopback sign-in sites
};

// Inputs of the running process: its environment, the user database and /proc/self/exe.
ConfigInputs process_config_inputs();

std::string data_dir(const ConfigInputs& in);
std::string base_dir(const ConfigInputs& in);
std::string resolve_script(const ConfigInputs& in, const std::string& base, const std::string& name);

// Parses a port as an unsigned 16-bit decimal number: one optional "+", then digits only.
std::optional<std::uint16_t> parse_port(const std::string& text);

// Builds the configuration in its fixed order: folders and paths first (creating the data folder), the two
// start-up records, then the environment values.
AgentConfig build_config(const ConfigInputs& in);

}  // namespace ov
