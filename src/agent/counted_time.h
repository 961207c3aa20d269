// What the tracker thread keeps from one tick to the next.
#pragma once

#include <chrono>

namespace ov::agent {

struct TrackerState {
    std::chrono::steady_clock::time_point next_queue_flush{};
    // The counted time of the adopted session joins these.
};

}  // namespace ov::agent
