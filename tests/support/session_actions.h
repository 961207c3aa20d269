// The session actions a fake service accepted, in the order they came, each with the session it left and
// the instant it arrived: what end-to-end tests of the real program look at.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service.h"

namespace ov::test {

class SessionActions {
public:
    struct Action {
        std::string name;
        nlohmann::json session;  // the service's session after the action
        std::chrono::steady_clock::time_point at;
    };

    // Options of a fake service whose session actions land here; the object must outlive the service.
    FakeService::Options options();

    // The first action named `name` after the first `after` actions; the last one so named.
    std::optional<Action> first(const std::string& name, std::size_t after = 0) const;
    std::optional<Action> last(const std::string& name) const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<Action> actions_;
};

}  // namespace ov::test
