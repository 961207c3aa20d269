// The one blocking HTTP client of the process (libcurl underneath).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <variant>

namespace ov::client {

struct HttpClient {
    std::chrono::milliseconds default_timeout{15000};
};

// Builds the shared client; answers the library's error text when it cannot be set up.
std::variant<std::shared_ptr<HttpClient>, std::string> make_http_client(std::chrono::milliseconds default_timeout);

}  // namespace ov::client
