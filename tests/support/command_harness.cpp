#include "support/command_harness.h"

namespace ov::test {

shell::Respond Answers::respond(std::string id) {
    return [this, id](Outcome outcome) {
        std::lock_guard lock(mutex);
        by_id[id] = std::move(outcome);
        changed.notify_all();
    };
}

std::optional<Outcome> Answers::wait(const std::string& id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, limit, [&] { return by_id.count(id) > 0; })) return std::nullopt;
    return by_id[id];
}

bool Answers::has(const std::string& id) {
    std::lock_guard lock(mutex);
    return by_id.count(id) > 0;
}

CommandHarness::CommandHarness(AppStateHandle state) {
    dispatcher.state = std::move(state);
    dispatcher.bodies = agent_command_bodies();
}

std::optional<Outcome> CommandHarness::call(const std::string& name, Json args, std::string window,
                                            std::chrono::milliseconds limit) {
    std::string id = name + std::to_string(++counter);
    bool known = dispatch_command(dispatcher, {name, std::move(args), std::move(window), answers.respond(id)});
    if (!known) return std::nullopt;
    return answers.wait(id, limit);
}

}  // namespace ov::test
