// The one shared client of the service's REST API and of the identity service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/http.h"

namespace ov::client {

enum class RefreshOutcome : std::uint8_t { Ok = 0, Unreachable = 1, Rejected = 2 };

struct IdentityClient {
    std::string auth_base_url;
    std::optional<std::string> web_api_key;
    std::shared_ptr<HttpClient> http;
};

// Callers take `mutex` and hold it for a whole exchange; nothing in the client takes it by itself.
struct ApiClient {
    std::mutex mutex;
    std::string base_url;
    IdentityClient identity;
    std::optional<std::string> id_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> device_id;
    std::optional<std::string> agent_secret;
    std::shared_ptr<HttpClient> rest_http;
    std::function<void(const std::string&, const std::string&)> tokens_changed;
    RefreshOutcome last_refresh = RefreshOutcome::Ok;
};

std::shared_ptr<ApiClient> make_api_client(std::string base_url, std::string auth_base_url,
                                           std::shared_ptr<HttpClient> http);

}  // namespace ov::client
