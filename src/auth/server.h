// What the local sign-in and health server thread needs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "auth/link_flow.h"
#include "client/api/root.h"

namespace ov::auth {

struct StopFlag {
    std::mutex mutex;
    bool stop = false;
};

struct AuthServerContext {
    std::string api_url;
    std::string allowed_origin;
    std::shared_ptr<client::ApiClient> api_client;
    std::shared_ptr<LinkFlow> link_flow;
    std::shared_ptr<StopFlag> stop;
    std::uint16_t port = 0;
};

}  // namespace ov::auth
