// The one shared client of the service's REST API and of the identity service, and the road every
// authenticated REST call takes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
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
// small lock: a holder of the client's lock reads the token in place, and any other thread reads a copy.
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

// The last answer to a read of the member's session, for a member's action that can't wait for a slow one. The
// writes that can change which session is open or its state (every session action but a sync) are counted as
// they start and end, so an answer read while one was out, or before one, is never taken for the present.
struct SessionAnswers {
    std::atomic<std::uint64_t> writes_started{0};
    std::atomic<std::uint64_t> writes_ended{0};
    std::mutex mutex;
    // Under `mutex`: the answer (null: no session open), when its read went out, and the writes started then
    // (nullopt: one was out).
    std::optional<nlohmann::json> last;
    std::chrono::steady_clock::time_point sent;
    std::optional<std::uint64_t> writes_before;
};

// What the service last answered the signed-in account to the reads a start makes before it goes out (the
// monitoring notice, a task's recorded time), for a start that can't wait for a slow answer; and its member id,
// for the task list, which sends its request beside the look that confirms the id.
struct RememberedAnswers {
    struct Entry {
        std::string account;
        nlohmann::json body;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex mutex;
    std::map<std::string, Entry> by_read;  // under `mutex`
};

// Shared by every lane. `mutex` guards the fields below it and is held only to read or change them, never
// across a network exchange: the functions of the client take it themselves, so a caller never holds it when it
// calls one. The callback `tokens_changed` runs under it and must never take it.
struct ApiClient {
    // The member's actions, one at a time in click order, and the page's reads, a few at a time: each kind of
    // work waits only for its own kind.
    ClientTurns turns;
    std::mutex mutex;
    // A token refresh in flight (under `mutex`): whoever needs a fresh token meanwhile waits for that one, and
    // `refresh_round` counts the refreshes that ended, so a waiter knows its refresh is over.
    std::condition_variable refreshed;
    bool refreshing = false;
    std::uint64_t refresh_round = 0;
    // Raised whenever the stored credentials are replaced or forgotten from outside a refresh (a sign-in, a
    // sign-out, a re-link): the tokens a refresh bought with the old ones are not stored over the new.
    std::uint64_t credentials_epoch = 0;
    std::string base_url;  // set once at construction: no trailing "/"
    IdentityClient identity;
    IdTokenField id_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> device_id;
    std::optional<std::string> agent_secret;
    std::shared_ptr<HttpClient> rest_http;
    std::function<void(const std::string&, const std::string&)> tokens_changed;  // (identity, refresh)
    RefreshOutcome last_refresh = RefreshOutcome::Ok;
    SessionAnswers session_answers;
    RememberedAnswers remembered;
};

// Keeps `body` as the signed-in account's answer to `read`.
void remember_answer(ApiClient& api, const std::string& read, const nlohmann::json& body);
// The signed-in account's answer to `read`, when one is kept that is at most `max_age` old.
std::optional<nlohmann::json> remembered_answer(ApiClient& api, const std::string& read,
                                                std::chrono::seconds max_age);
void forget_answer(ApiClient& api, const std::string& read);
// The signed-in account's answer to `read` and when it was kept, however old.
std::optional<RememberedAnswers::Entry> remembered_entry(ApiClient& api, const std::string& read);

std::shared_ptr<ApiClient> make_api_client(std::string base_url, std::string auth_base_url,
                                           std::shared_ptr<HttpClient> http, IdentityHosts hosts = {});

// True when the client holds an identity token that may be sent now: it is valid for more than 120 s, or it
// was refreshed, or the device credential bought a new one. Records the outcome in `last_refresh`. A refresh
// in flight serves every caller that needs one meanwhile: they wait for it and take its outcome.
bool ensure_fresh_token(ApiClient& api);

// Stores both texts as they are (empty stays present), sets `last_refresh` to ok and calls `tokens_changed`.
void set_tokens(ApiClient& api, const std::string& id_token, const std::string& refresh_token);

// The same for tokens a refresh or a device re-authentication bought, begun at `epoch` (credentials_epoch): false,
// and nothing stored, when the credentials were replaced or forgotten meanwhile.
bool store_renewed_tokens(ApiClient& api, std::uint64_t epoch, const std::string& id_token,
                          const std::string& refresh_token);

std::uint64_t credentials_epoch(ApiClient& api);

// Stores each value independently; an empty text is stored as none.
void set_device_credential(ApiClient& api, const std::string& device_id, const std::string& agent_secret);

bool has_device_credential(ApiClient& api);

struct DeviceCredential {
    std::string device_id;
    std::string agent_secret;
};
// A copy of both values; nullopt unless both are stored.
std::optional<DeviceCredential> device_credential(ApiClient& api);

// Link start and sign-out forget all four credentials together.
void clear_credentials(ApiClient& api);

// The outcome of the last token check, and its record.
RefreshOutcome last_refresh(ApiClient& api);
void record_refresh(ApiClient& api, RefreshOutcome outcome);

// "Bearer " + the identity token after a true ensure_fresh_token; nullopt when not signed in.
std::optional<std::string> bearer_value(ApiClient& api);

struct NotSignedIn {};

// Any status (the caller judges it), no answer, or not signed in (nothing was sent).
using ApiResult = std::variant<HttpResponse, TransportError, NotSignedIn>;

// One authenticated exchange with the REST API: token check, "Bearer" authorisation, `base_url` + `path`, a
// compact JSON body when given, the time-out.
ApiResult authed_request(ApiClient& api, std::string method, std::string_view path,
                         const std::optional<nlohmann::json>& body = std::nullopt,
                         std::chrono::milliseconds timeout = kRestTimeout);

// The request authed_request would send (token check included), for a caller that sends it itself; nullopt when
// not signed in.
std::optional<HttpRequest> authed_http_request(ApiClient& api, std::string method, std::string_view path,
                                               const std::optional<nlohmann::json>& body = std::nullopt,
                                               std::chrono::milliseconds timeout = kRestTimeout);

// Whether a refusal with this status stands whatever is sent again: a 4xx other than sign-in trouble (401, 403), a
// time-out (408) or a rate limit (429), which the same request may get past later.
bool refused_outright(long status);

// The payload of an answer: the "data" member of its JSON object; nullopt when there is none.
std::optional<nlohmann::json> answer_data(const HttpResponse& response);

// GET `api_base_url` + "/health" without authorisation, 2 s: true for a 2xx answer.
bool probe_health(HttpClient& http, const std::string& api_base_url);

// The sign-in methods the sign-in site knows for an address: the text elements of its "methods" array;
// nullopt for any other outcome. No authorisation.
std::optional<std::vector<std::string>> resolve_sign_in_methods(ApiClient& api, const std::string& email);

// Whether the service lets the freshly signed-in member use the desktop agent.
struct SessionBootstrap {
    enum class Outcome { Confirmed, Unconfirmed, Refused } outcome;
    std::string message;  // a refusal's text
};
SessionBootstrap bootstrap_session(ApiClient& api);

// Stores a new account's name and phone with the service, with that account's own token; nullopt on success,
// else the error text.
std::optional<std::string> save_sign_up_profile(ApiClient& api, const std::string& id_token,
                                                const std::string& first_name, const std::string& last_name,
                                                const std::string& phone);

}  // namespace ov::client
