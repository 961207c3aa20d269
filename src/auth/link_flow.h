// State of the browser sign-in hand-off.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/api/root.h"

namespace ov::auth {

struct PendingLink {
    std::string linkToken;
    std::string agentSecret;
};

struct LinkCredentials;  // what the browser or the poll hands back

struct LinkFlow {
    std::string web_url;
    std::string auth_url;
    std::shared_ptr<client::ApiClient> api_client;

    std::mutex pending_mutex;
    std::optional<PendingLink> pending;

    // Retires outdated poll threads: each link start takes a new generation.
    std::atomic<std::uint64_t> generation{0};

    std::mutex credentials_mutex;
    std::function<void(const LinkCredentials&)> on_credentials;
    std::mutex failure_mutex;
    std::function<void(std::string)> on_failure;
};

}  // namespace ov::auth
