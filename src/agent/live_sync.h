// The live connection to the service: a WebSocket on which the service announces changes made elsewhere.
// Each JSON message is written again as compact JSON and handed to the page's live listeners.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "client/api/root.h"

namespace ov::agent {

struct LiveSyncTimings {
    std::chrono::milliseconds token_wait{5000};       // between checks for an identity token
    std::chrono::milliseconds pause{5000};            // after every end of a connection
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds read_timeout{10000};    // the opening handshake, and silence before a keep-alive check
    std::chrono::milliseconds keep_alive{30000};      // least time between two keep-alive texts
};

// Shared by the live-sync thread and the sign-in code. Whoever clears the identity token, or replaces it with
// another account's, calls drop_live_connection: the open connection (if any) is closed, and a token copied
// before the bump never opens one.
struct LiveSyncHandle {
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::function<void()> close_open;  // set while a connection runs; posts its close onto its own I/O loop
};

void drop_live_connection(LiveSyncHandle& handle);

// Where the live connection goes, derived from the API base URL.
struct LiveEndpoint {
    bool tls = false;
    std::string host;  // exactly as written in the base URL
    std::uint16_t port = 0;
};

// The endpoint, or the error text that ends the attempt ("unrecognized API URL scheme: …", "bad port in API
// URL: …").
std::variant<LiveEndpoint, std::string> live_endpoint(const std::string& api_url);

// "/api/presence/ws?token=" and the percent-encoded token.
std::string live_sync_target(const std::string& token);

// "wss://host:port/api/presence/ws?token=…" (or "ws://"); it carries the token, so it is never logged.
std::string live_sync_url(const LiveEndpoint& endpoint, const std::string& token);

// A received text written again as compact JSON (keys in byte order, the last of repeated keys), or why it
// is not JSON, without any of its content. Nesting deeper than kMaxLiveDepth levels counts as not JSON.
inline constexpr int kMaxLiveDepth = 128;
struct LiveMessage {
    std::optional<std::string> json;
    std::string error;
};
LiveMessage reserialize_live_message(const std::string& text);

// One connection, from the URL to its end: nullopt when the service closed it (or it was dropped through the
// handle), else the error text. `generation` is the handle's generation noted before the token was copied.
std::optional<std::string> live_sync_session(const std::string& api_url, const std::string& token,
                                             const std::function<void(std::string)>& on_message,
                                             const LiveSyncTimings& timings, LiveSyncHandle& handle,
                                             std::uint64_t generation);

// The loop of the thread: token wait, one connection, pause, again, until `stop` is requested (tests only).
void live_sync_loop(const std::string& api_url, const std::shared_ptr<client::ApiClient>& api,
                    const std::function<void(std::string)>& on_message, const std::shared_ptr<LiveSyncHandle>& handle,
                    const LiveSyncTimings& timings, std::stop_token stop);

// The body of the thread "ov-live-sync": never returns.
[[noreturn]] void run_live_sync(std::string api_url, std::shared_ptr<client::ApiClient> api,
                                std::function<void(std::string)> on_message, std::shared_ptr<LiveSyncHandle> handle);

}  // namespace ov::agent
