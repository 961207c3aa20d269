#include "shell/opener.h"

#include <cstdlib>
#include <curl/curl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "client/api/root.h"
#include "config.h"
#include "log.h"
#include "util.h"

extern char** environ;

namespace ov::shell {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::util";

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// GET of the launcher address; answers whether it confirmed with a status from 200 to 299 within 3 s.
bool launcher_confirms(const std::string& address) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 3000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The launcher listens on this machine: a proxy from the environment must not carry the link elsewhere.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    long status = 0;
    bool sent = curl_easy_perform(curl) == CURLE_OK;
    if (sent) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return sent && status >= 200 && status <= 299;
}

std::optional<std::string> launcher_port_from_env() {
    const char* value = std::getenv("OV_LAUNCHER_PORT");
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace

bool is_openable_link(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
        if (url.size() <= scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size(); ++i)
            same = same && std::tolower(static_cast<unsigned char>(url[i])) == scheme[i];
        if (same) return true;
    }
    return false;
}

bool opens_with_system(const LinkActivation& link) {
    if (link.mouse_button != 1 || link.meta || link.alt) return false;
    if (!link.new_window && !link.control && !link.shift) return false;
    return is_openable_link(link.uri);
}

std::string percent_encode(std::string_view text) { return client::encode_component(text); }

std::optional<std::string> launcher_address(const std::optional<std::string>& port,
                                            const std::optional<std::string>& link_token,
                                            const std::optional<std::string>& hint) {
    // Only a plain port number goes into the address: a value like "80@host" would send the link elsewhere.
    if (!port || port->empty() || port->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    auto number = parse_port(*port);
    if (!number || *number == 0) return std::nullopt;
    std::string address = format("http://localhost:{}/open", *number);
    if (link_token) address += "?link=" + percent_encode(*link_token);
    if (hint) address += "&" + *hint;
    return address;
}

std::string redact_token(std::string text, const std::optional<std::string>& link_token) {
    if (!link_token || link_token->empty()) return text;
    std::string cut = link_token->substr(0, 8) + "…";
    for (const std::string& form : {*link_token, percent_encode(*link_token)}) {
        for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at + cut.size()))
            text.replace(at, form.size(), cut);
    }
    return text;
}

void open_url(const std::string& address, const std::optional<std::string>& link_token,
              const std::optional<std::string>& hint) {
    if (auto launcher = launcher_address(launcher_port_from_env(), link_token, hint)) {
        OV_INFO(kTarget, "Requesting local launcher to open URL: {}", redact_token(*launcher, link_token));
        if (launcher_confirms(*launcher)) {
            OV_INFO(kTarget, "Successfully opened link via local launcher");
            return;
        }
    }
    OV_INFO(kTarget, "Falling back to default system browser for URL: {}", redact_token(address, link_token));
    open_with_system(address);
}

void open_with_system(const std::string& target) { start_program({"xdg-open", target}); }

void start_program(std::vector<std::string> argv) {
    if (argv.empty()) return;
    std::vector<char*> c_argv;
    for (auto& arg : argv) c_argv.push_back(arg.data());
    c_argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, c_argv[0], nullptr, nullptr, c_argv.data(), environ) != 0) return;
    try {
        std::thread([pid] {
            pthread_setname_np(pthread_self(), "ov-opener-reap");
            int status = 0;
            ::waitpid(pid, &status, 0);
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread to wait for it the program stays a zombie until the agent ends; nothing else breaks.
    }
}

}  // namespace ov::shell
