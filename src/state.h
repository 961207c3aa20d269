// The one shared record of the running agent, and how texts leave the host towards the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/controller.h"
#include "agent/live_sync.h"
#include "auth/link_flow.h"
#include "auth/server.h"
#include "auth/tokens.h"
#include "capture/activity.h"
#include "client/api/root.h"
#include "config.h"
#include "platform/keychain.h"
#include "state_fwd.h"

namespace ov {

using TextCallback = std::function<void(std::string)>;

// Callbacks are called in the order they were appended, with the list's lock held: a callback must not
// touch its own list.
struct ListenerList {
    std::mutex mutex;
    std::vector<TextCallback> callbacks;

    void append(TextCallback callback);
};

struct AppState {
    AgentConfig config;
    auth::TokenStore token_store;
    std::shared_ptr<client::ApiClient> api_client;
    std::shared_ptr<agent::ControllerSlot> controller;
    std::shared_ptr<auth::LinkFlow> link_flow;
    auth::AuthServerContext auth_server;
    std::shared_ptr<std::mutex> status_mutex;
    std::string status_text;
    std::shared_ptr<ListenerList> status_listeners;
    std::shared_ptr<ListenerList> warning_listeners;
    std::shared_ptr<ListenerList> live_listeners;
    std::shared_ptr<agent::LiveSyncHandle> live_sync;
    std::shared_ptr<capture::ActivityMeterState> activity_meter;
    std::shared_ptr<std::atomic<std::uint32_t>> refresh_failures;

    // Every read-modify-write of the preferences file happens under this lock, so two writers can't lose
    // each other's change.
    std::mutex preferences_mutex;

    ~AppState();
};

// Builds the record from the configuration, the shared HTTP client and the credential store chosen for the
// process, every member at its start value.
AppStateHandle make_app_state(AgentConfig config, std::shared_ptr<client::HttpClient> http,
                              std::shared_ptr<platform::CredentialStore> credentials, std::uint64_t now_ms);

std::string status_text(AppState& state);

// Stores the text, releases the status lock, then calls every status listener with its own copy.
void set_status_text(AppState& state, std::string text);

void broadcast_text(ListenerList& list, std::string text);

// Callbacks holding a state handle, for code that must report without knowing AppState.
TextCallback status_sink(AppStateHandle state);
TextCallback warning_sink(AppStateHandle state);

// Single-call forms: the handle is released right after the one call.
class StatusSinkOnce {
public:
    explicit StatusSinkOnce(AppStateHandle state) : state_(std::move(state)) {}
    void operator()(std::string text) &&;

private:
    AppStateHandle state_;
};

class WarningSinkOnce {
public:
    explicit WarningSinkOnce(AppStateHandle state) : state_(std::move(state)) {}
    void operator()(std::string text) &&;

private:
    AppStateHandle state_;
};

}  // namespace ov
