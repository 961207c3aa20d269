// A signed-in start of the real program: its sign-in stored in the desktop keychain (the keyring that
// with-keyring.sh unlocks), as the agent itself keeps it.
#pragma once

#include <string>

namespace ov::test {

class FakeService;

// Tokens valid for an hour and a registered device of the member, stored under the agent's keychain entry.
// False when the keychain refused them.
bool store_keychain_sign_in(FakeService& fake, const std::string& member_id);

}  // namespace ov::test
