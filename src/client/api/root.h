// The one shared client of the service's REST API and of the identity service, and the road every
// authenticated REST call takes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/firebase.h"
#include "client/http.h"
#include "client/turns.h"

namespace ov::client {

inline constexpr std::chrono::milliseconds kRestTimeout{15000};
inline constexpr std::chrono::milliseconds kHealthTimeout{2000};

enum class RefreshOutcome : std::uint8_t { Ok = 0, Unreachable = 1, Rejected = 2 };

// The client's identity token. Writers hold the client's lock, and every write also takes the field's own
// small lock: a holder of the client's lock reads the token in place, and any other thread reads a copy without
// waiting for an exchange in flight.
class IdTokenField {
public:
    IdTokenField() = default;
    IdTokenField(const IdTokenField& other) : value_(other.copy()) {}
    IdTokenField& operator=(const IdTokenField& other) { return *this = other.copy(); }
    IdTokenField& operator=(std::optional<std::string> token);
    void reset() { *this = std::nullopt; }

    // With the client's lock held.
    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return value_.has_value(); }
    const std::string& operator*() const { return *value_; }
    std::string value_or(const std::string& fallback) const { return value_.value_or(fallback); }
    operator const std::optional<std::string>&() const { return value_; }
    template <typename Other>
    bool operator==(const Other& other) const {
        return value_ == other;
    }

    // From any thread, the client's lock held or not.
    std::optional<std::string> copy() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> value_;
};

// Callers take `mutex` and hold it for a whole exchange; nothing in the client takes it by itself. The
// callback `tokens_changed` runs under it and must never take it.
struct ApiClient {
    // Timed: the tracker's session poll gives way when a command holds it too long.
    std::timed_mutex mutex;
    // The lock is not fair: the member's actions and the page's reads take their turn here, and background work
    // gives way to them.
    ClientTurns turns;
    std::string base_url;  // set once at construction: no trailing "/"
    IdentityClient identity;
    IdTokenField id_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> device_id;
    std::optional<std::string> agent_secret;
    std::shared_ptr<HttpClient> rest_http;
    std::function<void(const std::string&, const std::string&)> tokens_changed;  // (identity, refresh)
    RefreshOutcome last_refresh = RefreshOutcome::Ok;
};

std::shared_ptr<ApiClient> make_api_client(std::string base_url, std::string auth_base_url,
                                           std::shared_ptr<HttpClient> http, IdentityHosts hosts = {});

// True when the client holds an identity token that may be sent now: it is valid for more than 120 s, or it
// was refreshed, or the device credential bought a new one. Records the outcome in `last_refresh`.
bool ensure_fresh_token(ApiClient& locked);

// Stores both texts as they are (empty stays present), sets `last_refresh` to ok and calls `tokens_changed`.
void set_tokens(ApiClient& locked, const std::string& id_token, const std::string& refresh_token);

// Stores each value independently; an empty text is stored as none.
void set_device_credential(ApiClient& locked, const std::string& device_id, const std::string& agent_secret);

bool has_device_credential(const ApiClient& locked);

// Link start and sign-out forget all four credentials together.
void clear_credentials(ApiClient& locked);

// "Bearer " + the identity token after a true ensure_fresh_token; nullopt when not signed in.
std::optional<std::string> bearer_value(ApiClient& locked);

struct NotSignedIn {};

// Any status (the caller judges it), no answer, or not signed in (nothing was sent).
using ApiResult = std::variant<HttpResponse, TransportError, NotSignedIn>;

// One authenticated exchange with the REST API: token check, "Bearer" authorisation, `base_url` + `path`, a
// compact JSON body when given, the time-out.
ApiResult authed_request(ApiClient& locked, std::string method, std::string_view path,
                         const std::optional<nlohmann::json>& body = std::nullopt,
                         std::chrono::milliseconds timeout = kRestTimeout);

// The request authed_request would send (token check included), for a caller that sends it once the client's
// lock is let go; nullopt when not signed in.
std::optional<HttpRequest> authed_http_request(ApiClient& locked, std::string method, std::string_view path,
                                               const std::optional<nlohmann::json>& body = std::nullopt,
                                               std::chrono::milliseconds timeout = kRestTimeout);

// The payload of an answer: the "data" member of its JSON object; nullopt when there is none.
std::optional<nlohmann::json> answer_data(const HttpResponse& response);

// GET `api_base_url` + "/health" without authorisation, 2 s: true for a 2xx answer.
bool probe_health(HttpClient& http, const std::string& api_base_url);

// The sign-in methods the sign-in site knows for an address: the text elements of its "methods" array;
// nullopt for any other outcome. No authorisation.
std::optional<std::vector<std::string>> resolve_sign_in_methods(ApiClient& locked, const std::string& email);

// Whether the service lets the freshly signed-in member use the desktop agent.
struct SessionBootstrap {
    enum class Outcome { Confirmed, Unconfirmed, Refused } outcome;
    std::string message;  // a refusal's text
};
SessionBootstrap bootstrap_session(ApiClient& locked);

// Stores a new account's name and phone with the service, with that account's own token; nullopt on success,
// else the error text.
std::optional<std::string> save_sign_up_profile(ApiClient& locked, const std::string& id_token,
                                                const std::string& first_name, const std::string& last_name,
                                                const std::string& phone);

}  // namespace ov::client
