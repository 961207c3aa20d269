// A signed-in start of the real program: its sign-in stored in the desktop keychain (the keyring that
// with-keyring.sh unlocks), as the agent itself keeps it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ov::test {

class FakeService;

struct StoredSignIn {
    std::int64_t valid_for_seconds = 3600;  // of the identity token; negative: expired that long ago
    bool device = true;                     // with a registered device of the member
};

// Tokens of the member stored under the agent's keychain entry. False when the keychain refused them.
bool store_keychain_sign_in(FakeService& fake, const std::string& member_id, StoredSignIn stored = {});

// The agent's keychain entry as it is now; empty when there is none.
std::string keychain_secret();

// How many entries the keychain holds for the agent's service and account, whoever stored them.
int keychain_entries();

// agent_environment() with the session bus and runtime folder of the unlocked keyring, so the agent starts
// signed in from it, and the automatic sign-in off in a fresh home.
std::map<std::string, std::string> keychain_agent_environment(const std::string& home, const std::string& display,
                                                              const std::string& service_url);

// The demo data, with the demo member signed in from the keychain and a session the web app opened on
// "task-demo-1": the tracked session of the tests that drive the page. False when the keychain refused the sign-in.
bool demo_member_at_work(FakeService& fake);

// The demo member signed in from the keychain, with a session the web app opened on "task-1" and the
// service's label "Firefox" for the process "firefox-esr": the tracked session of the capture tests. Answers
// the member's id, or nothing when the keychain refused the sign-in.
std::string tracked_firefox_member(FakeService& fake);

}  // namespace ov::test
