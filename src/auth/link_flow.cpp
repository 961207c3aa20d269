#include "auth/link_flow.h"

#include <thread>

#include "agent/account.h"
#include "agent/controller.h"
#include "auth/tokens.h"
#include "client/api/link.h"
#include "client/id_token.h"
#include "log.h"
#include "shell/opener.h"
#include "state.h"
#include "util.h"

namespace ov::auth {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::auth::link_flow";
constexpr const char* kHintTarget = "orvane_agent_lib::agent::controller";

// What one poll thread holds: its own handles of the shared parts, never the whole flow.
struct PollJob {
    std::shared_ptr<client::ApiClient> api_client;
    std::shared_ptr<std::atomic<std::uint64_t>> generation;
    std::shared_ptr<PendingSlot> pending;
    std::shared_ptr<CredentialsSlot> on_credentials;
    std::shared_ptr<FailureSlot> on_failure;
    PendingLink link;
    std::uint64_t number = 0;
    LinkTimings timings;
};

// Log lines carry only the start of a link token.
std::string token_start(const std::string& token) { return std::string(utf8_prefix_chars(token, 8)); }

// Empties the slot when it still holds this link; answers whether it did. Whoever takes the link is the one
// that delivers or retires it.
bool take_pending(PendingSlot& slot, const std::string& link_token) {
    std::lock_guard lock(slot.mutex);
    if (!slot.link || slot.link->linkToken != link_token) return false;
    slot.link.reset();
    return true;
}

std::uint64_t next_generation(LinkFlow& flow) { return flow.generation->fetch_add(1) + 1; }

void store_callbacks(LinkFlow& flow, CredentialsCallback on_credentials, FailureCallback on_failure) {
    {
        std::lock_guard lock(flow.on_credentials->mutex);
        flow.on_credentials->callback = std::move(on_credentials);
    }
    std::lock_guard lock(flow.on_failure->mutex);
    flow.on_failure->callback = std::move(on_failure);
}

void report_failure(FailureSlot& slot, const std::string& message) {
    std::lock_guard lock(slot.mutex);
    if (slot.callback) slot.callback(message);
}

void open_sign_in_page(const LinkFlow& flow, const std::string& link_token, const std::optional<std::string>& hint) {
    auto accepted = accepted_sign_in_hint(hint);
    auto address = build_sign_in_url(flow.web_url, flow.auth_url, shell::percent_encode(link_token), accepted);
    shell::open_url(address, link_token, accepted);
}

void poll_link_exchange(const PollJob& job) {
    using Kind = client::LinkExchangeOutcome::Kind;
    auto current = [&] { return job.generation->load(std::memory_order_acquire) == job.number; };
    // steady_clock stands still while the computer sleeps, so a night's suspend does not use up the window.
    auto deadline = std::chrono::steady_clock::now() + job.timings.poll_window;
    std::uint64_t attempts = 0;
    OV_INFO(kTarget, "Link exchange polling started for session {}…", token_start(job.link.linkToken));
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            if (!current() || !take_pending(*job.pending, job.link.linkToken)) return;
            OV_WARN(kTarget, "Agent link session timed out before credentials were exchanged");
            report_failure(*job.on_failure, kLinkTimedOut);
            return;
        }
        if (!current()) return;
        ++attempts;
        client::LinkExchangeOutcome outcome =
            client::exchange_link_credentials(*job.api_client, job.link.linkToken, job.link.agentSecret);
        if (outcome.kind == Kind::Credentials) {
            OV_INFO(kTarget, "Link exchange succeeded (200) after {} poll(s)", attempts);
            // A browser delivery that took the link first has completed it already.
            if (!current() || !take_pending(*job.pending, job.link.linkToken)) return;
            std::lock_guard lock(job.on_credentials->mutex);
            if (job.on_credentials->callback) job.on_credentials->callback(outcome.id_token, outcome.refresh_token);
            return;
        }
        if (attempts == 1 || attempts % 15 == 0) {
            switch (outcome.kind) {
                case Kind::Unreachable:
                    OV_WARN(kTarget, "Link exchange unreachable on poll #{}", attempts);
                    break;
                case Kind::NotReady:
                    OV_INFO(kTarget, "Link exchange not ready yet (409) — waiting for browser link/complete (poll #{})",
                            attempts);
                    break;
                default:
                    OV_WARN(kTarget, "Link exchange failed ({}) on poll #{}", outcome.status, attempts);
                    break;
            }
        }
        std::this_thread::sleep_for(job.timings.poll_interval);
    }
}

}  // namespace

std::shared_ptr<LinkFlow> make_link_flow(std::string web_url, std::string auth_url,
                                         std::shared_ptr<client::ApiClient> api_client) {
    auto flow = std::make_shared<LinkFlow>();
    flow->web_url = std::move(web_url);
    flow->auth_url = std::move(auth_url);
    flow->api_client = std::move(api_client);
    flow->pending = std::make_shared<PendingSlot>();
    flow->generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    flow->on_credentials = std::make_shared<CredentialsSlot>();
    flow->on_failure = std::make_shared<FailureSlot>();
    return flow;
}

nlohmann::ordered_json start_link_session(const AppStateHandle& state, const std::optional<std::string>& hint) {
    LinkFlow& flow = *state->link_flow;
    std::optional<std::string> pending_token;
    {
        std::lock_guard lock(flow.pending->mutex);
        if (flow.pending->link) pending_token = flow.pending->link->linkToken;
    }
    if (pending_token) {
        // The member asked again while the browser still has the page: same link, fresh poll window.
        resume_link_exchange(flow, link_credentials_sink(state), warning_sink(state));
        open_sign_in_page(flow, *pending_token, hint);
        set_status_text(*state, kLinkingStatus);
        return agent::auth_result(true);
    }

    clear_pending_link(flow);
    agent::close_session(state, "re-link");
    clear_token_store(state->token_store);
    client::clear_credentials(*state->api_client);
    agent::drop_live_connection(*state->live_sync);
    state->refresh_failures->store(0);
    set_status_text(*state, kLinkingStatus);
    std::uint64_t number = next_generation(flow);
    store_callbacks(flow, link_credentials_sink(state), warning_sink(state));

    std::optional<client::LinkSession> session = client::request_link_session(*state->api_client);
    if (!session) {
        OV_WARN(kTarget, "Could not start agent link session");
        report_failure(*flow.on_failure, kLinkStartFailed);
        return agent::auth_result(false, kLinkStartFailed);
    }
    PendingLink link{session->link_token, session->agent_secret};
    {
        std::lock_guard lock(flow.pending->mutex);
        flow.pending->link = link;
    }
    open_sign_in_page(flow, link.linkToken, hint);
    OV_INFO(kTarget, "Opened sign-in page for session {}…", token_start(link.linkToken));
    spawn_link_poll(flow, std::move(link), number);
    return agent::auth_result(true);
}

bool resume_link_exchange(LinkFlow& flow, CredentialsCallback on_credentials, FailureCallback on_failure) {
    std::optional<PendingLink> link;
    {
        std::lock_guard lock(flow.pending->mutex);
        link = flow.pending->link;
    }
    if (!link) return false;
    store_callbacks(flow, std::move(on_credentials), std::move(on_failure));
    spawn_link_poll(flow, std::move(*link), next_generation(flow));
    OV_INFO(kTarget, "Resumed agent link credential exchange");
    return true;
}

bool apply_browser_credentials(LinkFlow& flow, const std::string& link_token, const std::string& id_token,
                               const std::string& refresh_token) {
    CredentialsCallback callback;
    {
        std::lock_guard lock(flow.on_credentials->mutex);
        callback = flow.on_credentials->callback;
    }
    bool matched;
    {
        std::lock_guard lock(flow.pending->mutex);
        matched = flow.pending->link && flow.pending->link->linkToken == link_token;
        // Taken before the callback runs: a poll that got the same link's tokens meanwhile finds nothing
        // to deliver, so the link completes once.
        if (matched && callback) flow.pending->link.reset();
    }
    if (!matched) {
        OV_WARN(kTarget, "Rejected browser credentials: no matching pending link session");
        return false;
    }
    next_generation(flow);
    if (!callback) return false;
    callback(id_token, refresh_token);
    OV_INFO(kTarget, "Applied credentials from browser link handoff");
    return true;
}

void clear_pending_link(LinkFlow& flow) {
    next_generation(flow);
    std::lock_guard lock(flow.pending->mutex);
    flow.pending->link.reset();
}

bool link_pending(LinkFlow& flow) {
    std::lock_guard lock(flow.pending->mutex);
    return flow.pending->link.has_value();
}

void spawn_link_poll(LinkFlow& flow, PendingLink link, std::uint64_t number) {
    PollJob job{flow.api_client, flow.generation, flow.pending, flow.on_credentials, flow.on_failure,
                std::move(link),  number,          flow.timings};
    // Without the thread the link can still complete through the local server or a later resume.
    (void)spawn_named_thread("ov-link-poll", [job = std::move(job)] { poll_link_exchange(job); });
}

std::optional<std::string> accepted_sign_in_hint(const std::optional<std::string>& hint) {
    if (!hint) return std::nullopt;
    for (const char* known : {"mode=signup", "provider=apple", "provider=google", "mode=forgot-password"})
        if (*hint == known) return hint;
    OV_WARN(kHintTarget, "Ignored unrecognized sign-in hint");
    return std::nullopt;
}

std::string build_sign_in_url(const std::string& web_url, const std::string& auth_url,
                              const std::string& encoded_token, const std::optional<std::string>& hint) {
    if (hint == "provider=google") return auth_url + "/api/auth/google/start?link=" + encoded_token;
    std::string address = web_url + "/?link=" + encoded_token;
    if (hint) address += "&" + *hint;
    return address;
}

bool is_signed_in(AppState& state) {
    StorePayload stored = load_token_store(state.token_store);
    if (client::is_usable_id_token(stored.idToken)) return true;
    return !stored.deviceId.empty() && !stored.agentSecret.empty();
}

void auto_sign_in(const AppStateHandle& state) {
    std::this_thread::sleep_for(state->link_flow->timings.auto_sign_in_delay);
    if (is_signed_in(*state) || link_pending(*state->link_flow)) return;
    // A failure has already reached the warning listeners.
    (void)start_link_session(state, std::nullopt);
}

CredentialsCallback link_credentials_sink(AppStateHandle state) {
    return [state = std::move(state)](const std::string& id_token, const std::string& refresh_token) {
        agent::on_account_linked(state, id_token, refresh_token);
    };
}

}  // namespace ov::auth
