// The keychain store of the sign-in; it also knows the older token file that is moved into the keychain once.
#pragma once

#include <string>

namespace ov::auth {

struct TokenStore {
    std::string legacy_file;  // "agent-store.json" in the data folder
};

}  // namespace ov::auth
