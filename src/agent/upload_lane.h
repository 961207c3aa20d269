// The tracker's uploads of fresh captures, out on a thread of their own, one at a time and in the order they were
// captured: the tick hands a slice or a screenshot over and goes on counting while the service takes it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ov::agent {

// How many uploads may wait behind the one out. A service that takes longer than the captures come (a network
// that swallows requests until the time-out) would otherwise pile them up in memory without end.
inline constexpr std::size_t kUploadsWaitingLimit = 8;

struct UploadLane {
    std::mutex mutex;
    std::deque<std::function<void()>> waiting;
    bool running = false;  // a thread is taking the uploads out
};

// Hands `upload` to the lane, which runs it after those handed before. False when the lane is already as far behind
// as it may be: nothing was handed, the caller keeps the capture another way. Runs it here when no thread can be
// started.
bool hand_to_uploads(const std::shared_ptr<UploadLane>& lane, std::function<void()> upload);

}  // namespace ov::agent
