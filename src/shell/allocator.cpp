#include "shell/allocator.h"

#include <atomic>
#include <dlfcn.h>

namespace ov::shell {

namespace {

// WebKit's allocator wakes its scavenger ten times a second for as long as it finds freed memory to look at,
// and gives back every page left unused for 0.3 s. A page that polls every five seconds and redraws its clock
// every second frees something all the time: the scavenger never rests, each of its rounds walks the whole
// heap, and every thread then faults back in, page by page, the memory given back a moment before. Under Xvfb
// that was a quarter of what the agent and its web process cost while the clock ticks. What the page does once
// a minute (its slower polls, the collector) must also find its memory still there: given back after ten or
// thirty seconds, it was faulted in again each minute. Giving back only what stayed unused for two minutes
// keeps as much memory in use at rest (within a few megabytes). A round still walks the whole heap, a few
// milliseconds of each process at rest, so it runs once a minute: memory then goes back at most a minute later.
constexpr double kDefaultPeriodMs = 100.0;
constexpr std::uint64_t kDefaultUnusedForNs = 300'000'000;
constexpr double kPeriodMs = 60'000.0;
constexpr std::uint64_t kUnusedForNs = 120'000'000'000;

}  // namespace

ScavengerSettings loaded_scavenger_settings() {
    return {static_cast<double*>(::dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds")),
            static_cast<std::uint64_t*>(::dlsym(RTLD_DEFAULT, "pas_scavenger_max_epoch_delta"))};
}

bool slow_scavenger(const ScavengerSettings& settings) {
    if (!settings.period_ms || !settings.unused_for_ns) return false;
    // The scavenger thread may be running already and reading them.
    std::atomic_ref<double> period(*settings.period_ms);
    std::atomic_ref<std::uint64_t> unused_for(*settings.unused_for_ns);
    if (period.load() != kDefaultPeriodMs || unused_for.load() != kDefaultUnusedForNs) return false;
    period.store(kPeriodMs);
    unused_for.store(kUnusedForNs);
    return true;
}

bool slow_webkit_scavenger() { return slow_scavenger(loaded_scavenger_settings()); }

}  // namespace ov::shell
