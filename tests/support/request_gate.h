// A gate the fake service can shut on one kind of request, so that a test keeps such a request in flight while
// something else happens, then lets it through. It is guarded by its owner's mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ov::test {

struct RequestGate {
    bool shut = false;  // every request waits for the opening
    int held = 0;       // requests waiting now
    std::condition_variable changed;

    void close(std::mutex& mutex) {
        std::lock_guard lock(mutex);
        shut = true;
    }

    void open(std::mutex& mutex) {
        {
            std::lock_guard lock(mutex);
            shut = false;
        }
        changed.notify_all();
    }

    // Whether a request came to the shut gate within `at_most`.
    bool wait_for_held(std::mutex& mutex, std::chrono::milliseconds at_most) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, at_most, [&] { return held > 0; });
    }

    // In the request's handler, with the owner's mutex locked: waits while the gate is shut, 30 s at most.
    void pass(std::unique_lock<std::mutex>& lock) {
        if (!shut) return;
        ++held;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return !shut; });
        --held;
    }
};

}  // namespace ov::test
