// The platform's credential store: one secret per (service, account), as the desktop's keychain keeps it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ov::platform {

struct CredentialFailure {
    bool no_entry = false;  // nothing stored under this service and account: not an error for most callers
    std::string description;
};

// One entry of the store. Calls block on the store and must not run on the event-loop thread, except where
// start-up accepts the wait.
class CredentialEntry {
public:
    virtual ~CredentialEntry() = default;
    virtual std::variant<std::string, CredentialFailure> read() = 0;
    virtual std::optional<CredentialFailure> write(const std::string& secret) = 0;
    virtual std::optional<CredentialFailure> remove() = 0;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Answers the entry, or the store's description of why it can't be reached.
    virtual std::variant<std::unique_ptr<CredentialEntry>, std::string> open(const std::string& service,
                                                                              const std::string& account) = 0;
};

// The desktop keychain (the Secret Service over D-Bus), chosen once at start-up and shared by every user of
// the sign-in store. It never raises an unlock prompt: a locked keyring answers a failure instead.
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace ov::platform
