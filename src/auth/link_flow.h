// The browser sign-in hand-off: a link session with the service, the sign-in page opened in the browser,
// and the identity tokens collected either from the local server or by polling the service.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "client/api/root.h"
#include "state_fwd.h"

namespace ov::auth {

struct PendingLink {
    std::string linkToken;
    std::string agentSecret;
};

using CredentialsCallback = std::function<void(const std::string& id_token, const std::string& refresh_token)>;
using FailureCallback = std::function<void(std::string message)>;

struct PendingSlot {
    std::mutex mutex;
    std::optional<PendingLink> link;
};

struct CredentialsSlot {
    std::mutex mutex;
    CredentialsCallback callback;
};

struct FailureSlot {
    std::mutex mutex;
    FailureCallback callback;
};

// How long the poll waits between attempts and in all, and how long the automatic sign-in waits at start.
struct LinkTimings {
    std::chrono::milliseconds poll_interval{1000};
    std::chrono::milliseconds poll_window{900000};
    std::chrono::milliseconds auto_sign_in_delay{2000};
};

// One per process. The slots are shared objects of their own so that a poll thread holds only what it uses.
struct LinkFlow {
    std::string web_url;
    std::string auth_url;
    std::shared_ptr<client::ApiClient> api_client;
    std::shared_ptr<PendingSlot> pending;
    // Each link start, resume, browser delivery and clear takes a new number; a poll thread whose number
    // is no longer current ends at its next check without any effect.
    std::shared_ptr<std::atomic<std::uint64_t>> generation;
    std::shared_ptr<CredentialsSlot> on_credentials;
    std::shared_ptr<FailureSlot> on_failure;
    LinkTimings timings;
};

std::shared_ptr<LinkFlow> make_link_flow(std::string web_url, std::string auth_url,
                                         std::shared_ptr<client::ApiClient> api_client);

inline constexpr const char* kLinkingStatus = "Linking account...";
inline constexpr const char* kLinkStartFailed = "Could not reach the server. Check your internet connection and try again.";
inline constexpr const char* kLinkTimedOut =
    "Link timed out. Keep the agent open, click Sign In, then Link this account again.";

// Starts a browser sign-in, or with a link pending, restarts its poll and reopens its page. Blocks for the
// link-session request and the launcher (up to 15 s and 3 s). Answers the sign-in commands' result record.
nlohmann::ordered_json start_link_session(const AppStateHandle& state, const std::optional<std::string>& hint);

// Restarts the poll of the pending link with these callbacks; false when no link is pending.
bool resume_link_exchange(LinkFlow& flow, CredentialsCallback on_credentials, FailureCallback on_failure);

// Tokens the browser handed to the local server. True when they belong to the pending link and were
// delivered; the link is taken before the callback runs, so a link completes once.
bool apply_browser_credentials(LinkFlow& flow, const std::string& link_token, const std::string& id_token,
                               const std::string& refresh_token);

// Forgets the pending link and retires its poll; the callback slots stay.
void clear_pending_link(LinkFlow& flow);

bool link_pending(LinkFlow& flow);

// Starts "ov-link-poll" for the link under its generation number.
void spawn_link_poll(LinkFlow& flow, PendingLink link, std::uint64_t number);

// "mode=signup", "provider=apple", "provider=google", "mode=forgot-password"; anything else is logged and
// dropped.
std::optional<std::string> accepted_sign_in_hint(const std::optional<std::string>& hint);

// The sign-in page for a percent-encoded link token and an accepted hint.
std::string build_sign_in_url(const std::string& web_url, const std::string& auth_url,
                              const std::string& encoded_token, const std::optional<std::string>& hint);

// True when the keychain holds a usable identity token or a whole device credential (expiry not examined).
bool is_signed_in(AppState& state);

// The automatic sign-in at start: after a short wait, starts a link unless someone is signed in or a link
// is pending.
void auto_sign_in(const AppStateHandle& state);

// Hands the tokens of a completed link to the account-link completion.
CredentialsCallback link_credentials_sink(AppStateHandle state);

}  // namespace ov::auth
