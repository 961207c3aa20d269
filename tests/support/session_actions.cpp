#include "support/session_actions.h"

namespace ov::test {

FakeService::Options SessionActions::options() {
    FakeService::Options options;
    options.session_observer = [this](const std::string& action, const nlohmann::json& session) {
        std::lock_guard lock(mutex_);
        actions_.push_back({action, session, std::chrono::steady_clock::now()});
    };
    return options;
}

std::optional<SessionActions::Action> SessionActions::first(const std::string& name, std::size_t after) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = after; i < actions_.size(); ++i)
        if (actions_[i].name == name) return actions_[i];
    return std::nullopt;
}

std::optional<SessionActions::Action> SessionActions::last(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (auto a = actions_.rbegin(); a != actions_.rend(); ++a)
        if (a->name == name) return *a;
    return std::nullopt;
}

std::size_t SessionActions::size() const {
    std::lock_guard lock(mutex_);
    return actions_.size();
}

}  // namespace ov::test
