#include "state.h"

namespace ov {

void ListenerList::append(TextCallback callback) {
    std::lock_guard lock(mutex);
    callbacks.push_back(std::move(callback));
}

AppState::~AppState() {
    // Shared members are let go in declaration order; each is freed only when no other holder remains.
    api_client.reset();
    controller.reset();
    link_flow.reset();
    auth_server.api_client.reset();
    auth_server.link_flow.reset();
    status_listeners.reset();
    warning_listeners.reset();
    live_listeners.reset();
    live_sync.reset();
    activity_meter.reset();
    refresh_failures.reset();
}

AppStateHandle make_app_state(AgentConfig config, std::shared_ptr<client::HttpClient> http,
                              std::shared_ptr<platform::CredentialStore> credentials, std::uint64_t now_ms) {
    auto api = client::make_api_client(config.api_url, config.auth_url, std::move(http),
                                       client::identity_hosts(config.identity_url));

    auto link = auth::make_link_flow(config.web_url, config.auth_url, api);

    auth::AuthServerContext server;
    server.api_url = config.api_url;
    server.allowed_origin = config.web_url;
    server.sign_in_origin = config.auth_url;
    server.api_client = api;
    server.link_flow = link;
    server.stop_requested = std::make_shared<auth::StopFlag>();
    server.port = config.auth_port;

    auto state = std::make_shared<AppState>();
    state->token_store.legacy_file = config.token_file;
    state->token_store.store = std::move(credentials);
    state->config = std::move(config);
    state->api_client = std::move(api);
    state->controller = std::make_shared<agent::ControllerSlot>();
    state->controller->landed_actions = std::make_shared<ListenerList>();
    state->link_flow = std::move(link);
    state->auth_server = std::move(server);
    state->status_mutex = std::make_shared<std::mutex>();
    state->status_text = "Not signed in";
    state->status_listeners = std::make_shared<ListenerList>();
    state->warning_listeners = std::make_shared<ListenerList>();
    state->live_listeners = std::make_shared<ListenerList>();
    state->live_sync = std::make_shared<agent::LiveSyncHandle>();
    state->activity_meter = capture::make_activity_meter(now_ms);
    state->refresh_failures = std::make_shared<std::atomic<std::uint32_t>>(0);
    return state;
}

std::string status_text(AppState& state) {
    std::lock_guard lock(*state.status_mutex);
    return state.status_text;
}

void set_status_text(AppState& state, std::string text) {
    {
        std::lock_guard lock(*state.status_mutex);
        state.status_text = text;
    }
    broadcast_text(*state.status_listeners, std::move(text));
}

void broadcast_text(ListenerList& list, std::string text) {
    std::lock_guard lock(list.mutex);
    for (auto& callback : list.callbacks) callback(text);
}

TextCallback status_sink(AppStateHandle state) {
    return [state = std::move(state)](std::string text) { set_status_text(*state, std::move(text)); };
}

TextCallback warning_sink(AppStateHandle state) {
    return [state = std::move(state)](std::string text) { broadcast_text(*state->warning_listeners, std::move(text)); };
}

void StatusSinkOnce::operator()(std::string text) && {
    AppStateHandle state = std::move(state_);
    if (state) set_status_text(*state, std::move(text));
}

void WarningSinkOnce::operator()(std::string text) && {
    AppStateHandle state = std::move(state_);
    if (state) broadcast_text(*state->warning_listeners, std::move(text));
}

}  // namespace ov
