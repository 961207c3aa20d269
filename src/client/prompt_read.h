// A read a member's action makes before it goes out, against a service that may be slow: the action waits for its
// answer only a moment, then goes on what the service last answered, when that still stands.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

#include "util.h"

namespace ov::client {

// The answer of `read` (run on a thread of its own) when it comes within `wait`; else what `fallback` gives, when
// it gives one; else the answer whenever it comes. The read goes on either way, so whatever it remembers stays up
// to date.
template <typename Read>
std::invoke_result_t<Read> read_promptly(Read read, std::chrono::milliseconds wait,
                                         const std::function<std::optional<std::invoke_result_t<Read>>()>& fallback) {
    using Answer = std::invoke_result_t<Read>;
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    bool started = spawn_named_thread("ov-prompt-read", [read, answer]() mutable {
        try {
            answer->set_value(read());
        } catch (...) {
            answer->set_exception(std::current_exception());
        }
    });
    if (!started) return read();
    if (future.wait_for(wait) == std::future_status::ready) return future.get();
    if (auto last = fallback()) return std::move(*last);
    return future.get();
}

}  // namespace ov::client
