// The pool of blocking threads on which the page's longer commands run. It grows as needed, so a quick
// call never queues behind a slow one; a thread left idle for a while ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ov::shell {

class WorkerPool {
public:
    explicit WorkerPool(std::chrono::milliseconds keep_idle = std::chrono::seconds(10));

    // Hands the job to an idle thread or a new one; answers false when no thread could be started.
    bool submit(std::function<void()> job);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace ov::shell
