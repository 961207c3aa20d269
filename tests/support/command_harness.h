// Calling page commands the way the bridge does, from tests: JSON in, the answer out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "commands.h"

namespace ov::test {

// Collects the answers of one dispatcher, from whatever thread they come.
struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Outcome> by_id;

    shell::Respond respond(std::string id);
    std::optional<Outcome> wait(const std::string& id, std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool has(const std::string& id);
};

// A dispatcher with every command body; `call` answers the outcome once there is one.
struct CommandHarness {
    Dispatcher dispatcher;
    Answers answers;
    int counter = 0;

    explicit CommandHarness(AppStateHandle state);
    std::optional<Outcome> call(const std::string& name, Json args = Json::object(), std::string window = "main",
                                std::chrono::milliseconds limit = std::chrono::seconds(5));
};

}  // namespace ov::test
