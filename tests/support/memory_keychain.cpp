#include "support/memory_keychain.h"

namespace ov::test {

class MemoryEntry : public platform::CredentialEntry {
public:
    MemoryEntry(MemoryKeychain* owner, std::pair<std::string, std::string> key) : owner_(owner), key_(std::move(key)) {}

    std::variant<std::string, platform::CredentialFailure> read() override {
        std::lock_guard lock(owner_->mutex_);
        if (owner_->faults_.read) return platform::CredentialFailure{false, *owner_->faults_.read};
        auto it = owner_->secrets_.find(key_);
        if (it == owner_->secrets_.end()) return platform::CredentialFailure{true, "no entry"};
        return it->second;
    }

    std::optional<platform::CredentialFailure> write(const std::string& secret) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(owner_->mutex_);
            hook = std::exchange(owner_->before_write_, nullptr);
        }
        if (hook) hook();
        std::lock_guard lock(owner_->mutex_);
        if (owner_->faults_.write) return platform::CredentialFailure{false, *owner_->faults_.write};
        owner_->secrets_[key_] = secret;
        ++owner_->writes_;
        return std::nullopt;
    }

    std::optional<platform::CredentialFailure> remove() override {
        std::lock_guard lock(owner_->mutex_);
        if (owner_->faults_.remove) return platform::CredentialFailure{false, *owner_->faults_.remove};
        if (owner_->secrets_.erase(key_) == 0) return platform::CredentialFailure{true, "no entry"};
        return std::nullopt;
    }

private:
    MemoryKeychain* owner_;
    std::pair<std::string, std::string> key_;
};

std::variant<std::unique_ptr<platform::CredentialEntry>, std::string> MemoryKeychain::open(const std::string& service,
                                                                                            const std::string& account) {
    std::lock_guard lock(mutex_);
    if (faults_.open) return *faults_.open;
    return std::unique_ptr<platform::CredentialEntry>(new MemoryEntry(this, {service, account}));
}

std::optional<std::string> MemoryKeychain::secret(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find({service, account});
    if (it == secrets_.end()) return std::nullopt;
    return it->second;
}

void MemoryKeychain::set_secret(const std::string& service, const std::string& account, std::string secret) {
    std::lock_guard lock(mutex_);
    secrets_[{service, account}] = std::move(secret);
}

void MemoryKeychain::set_faults(Faults faults) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(faults);
}

void MemoryKeychain::before_next_write(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    before_write_ = std::move(hook);
}

int MemoryKeychain::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace ov::test
