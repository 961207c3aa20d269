// A signed-in start of the real program: its sign-in stored in the desktop keychain (the keyring that
// with-keyring.sh unlocks), as the agent itself keeps it.
#pragma once

#include <map>
#include <string>

namespace ov::test {

class FakeService;

// Tokens valid for an hour and a registered device of the member, stored under the agent's keychain entry.
// False when the keychain refused them.
bool store_keychain_sign_in(FakeService& fake, const std::string& member_id);

// agent_environment() with the session bus and runtime folder of the unlocked keyring, so the agent starts
// signed in from it, and the automatic sign-in off in a fresh home.
std::map<std::string, std::string> keychain_agent_environment(const std::string& home, const std::string& display,
                                                              const std::string& service_url);

}  // namespace ov::test
