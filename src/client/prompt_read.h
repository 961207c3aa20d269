// Reads against a service that may be slow. A read a member's action makes before it goes out waits for its answer
// only a moment, then goes on what the service last answered, when that still stands. Two requests that make one
// read go out side by side, so the read takes one answer's time, not the sum of two.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "util.h"

namespace ov::client {

// Starts `read` on a thread of its own; its answer, or what it threw, comes through the future. nullopt when no
// thread could be started.
template <typename Read>
std::optional<std::future<std::invoke_result_t<Read>>> read_on_thread(const char* name, Read read) {
    using Answer = std::invoke_result_t<Read>;
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    bool started = spawn_named_thread(name, [read, answer]() mutable {
        try {
            answer->set_value(read());
        } catch (...) {
            answer->set_exception(std::current_exception());
        }
    });
    if (!started) return std::nullopt;
    return future;
}

// The answer of `read` (run on a thread of its own) when it comes within `wait`; else what `fallback` gives, when
// it gives one; else the answer whenever it comes. The read goes on either way, so whatever it remembers stays up
// to date.
template <typename Read>
std::invoke_result_t<Read> read_promptly(Read read, std::chrono::milliseconds wait,
                                         const std::function<std::optional<std::invoke_result_t<Read>>()>& fallback) {
    auto future = read_on_thread("ov-prompt-read", read);
    if (!future) return read();
    if (future->wait_for(wait) == std::future_status::ready) return future->get();
    if (auto last = fallback()) return std::move(*last);
    return future->get();
}

// Runs `second` on a thread of its own while `first` runs on the caller's, and answers both once both are done:
// the second never outlives what the two share, even when the first throws. Without a thread, one after the other.
template <typename First, typename Second>
std::pair<std::invoke_result_t<First>, std::invoke_result_t<Second>> side_by_side(First first, Second second) {
    auto future = read_on_thread("ov-side-read", second);
    if (!future) {
        auto one = first();
        return {std::move(one), second()};
    }
    std::optional<std::invoke_result_t<First>> one;
    std::exception_ptr failed;
    try {
        one.emplace(first());
    } catch (...) {
        failed = std::current_exception();
    }
    future->wait();
    if (failed) std::rethrow_exception(failed);
    return {std::move(*one), future->get()};
}

}  // namespace ov::client
