// The tracking context of one signed-in run, the slot of AppState that holds it, and the completion of
// every sign-in.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "state_fwd.h"

namespace ov::agent {

struct AgentController {
    std::atomic<bool> paused{false};
};

// Holds at most one controller; empty at start-up, filled or replaced by start_tracking, never emptied.
struct ControllerSlot {
    std::mutex mutex;
    std::shared_ptr<AgentController> controller;
};

// Replaces the running controller with a fresh one. Called with no lock held; nothing is awaited.
void start_tracking(const AppStateHandle& state);

// Ends the open server session because the agent quits, re-links or signs out ("quit", "re-link",
// "sign-out"), then stops the controller's threads. Returns once the stop request has been answered.
void close_session(const AppStateHandle& state, const std::string& reason);

inline constexpr const char* kSignedInWaiting = "Signed in — waiting for timer";

// Completes a sign-in: tokens into the client, device registration when no credential is held, keychain
// write, token-changed callback, agent registration, failure counter, status text, tracking. Must be called
// with the ApiClient lock released: each step takes it anew.
void on_account_linked(const AppStateHandle& state, const std::string& id_token, const std::string& refresh_token);

}  // namespace ov::agent
