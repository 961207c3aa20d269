// Named, detached threads of the agent.
#pragma once

#include <functional>
#include <string>

namespace ov {

// Starts a detached thread named `name` (cut to the 15 bytes Linux keeps) with a 2 MiB stack. An exception
// that leaves `body` is logged and ends only that thread. Answers false when the thread could not be started.
bool spawn_named_thread(const std::string& name, std::function<void()> body);

}  // namespace ov
