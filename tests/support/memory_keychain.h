// An in-memory twin of the desktop keychain, with failures that a test can switch on.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keychain.h"

namespace ov::test {

class MemoryKeychain : public platform::CredentialStore {
public:
    struct Faults {
        std::optional<std::string> open{};    // the store can't be reached
        std::optional<std::string> read{};    // reading fails (other than no entry)
        std::optional<std::string> write{};   // writing fails
        std::optional<std::string> remove{};  // deleting fails (other than no entry)
    };

    std::variant<std::unique_ptr<platform::CredentialEntry>, std::string> open(const std::string& service,
                                                                                const std::string& account) override;

    std::optional<std::string> secret(const std::string& service, const std::string& account);
    void set_secret(const std::string& service, const std::string& account, std::string secret);
    void set_faults(Faults faults);
    // Runs at the next write, before the secret is stored, outside the keychain's own lock; then forgotten.
    void before_next_write(std::function<void()> hook);
    int writes() const;

private:
    friend class MemoryEntry;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> secrets_;
    Faults faults_;
    int writes_ = 0;
    std::function<void()> before_write_;
};

}  // namespace ov::test
