// A signed-in start of the real program: its sign-in stored in the desktop keychain (the keyring that
// with-keyring.sh unlocks), as the agent itself keeps it.
#pragma once

#include <string>

namespace ov::test {

class FakeService;

// Tokens valid for an hour and a registered device of the member, stored under the agent's keychain entry.
// False when the keychain refused them.
bool store_keychain_sign_in(FakeService& fake, const std::string& member_id);

// The demo member signed in from the keychain, with a session the web app opened on "task-1" and the
// service's label "Firefox" for the process "firefox-esr": the tracked session of the capture tests. Answers
// the member's id, or nothing when the keychain refused the sign-in.
std::string tracked_firefox_member(FakeService& fake);

}  // namespace ov::test
