#include "agent/tracker.h"

#include <cerrno>
#include <cmath>
#include <random>
#include <sys/random.h>

#include "agent/tracking_settings.h"
#include "client/api/session.h"
#include "log.h"

namespace ov::agent {

namespace {

constexpr const char* kTarget = "orvane_agent_lib::agent::tracker";

std::optional<std::string> none_if_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

void run_tracker_loop(std::shared_ptr<AgentController> controller) {
    while (!wait_for_stop(controller->stop_requested, std::chrono::seconds(5))) {
    }
}

bool deliver_pending_idle_stop(AgentController& controller) {
    PendingIdleStop stop;
    {
        std::lock_guard lock(controller.pending_idle_stop_mutex);
        if (!controller.pending_idle_stop) return true;
        stop = *controller.pending_idle_stop;
    }
    client::SessionUpdate update{"stop", none_if_empty(stop.task_id), none_if_empty(stop.project_id),
                                 stop.active_seconds, stop.idle_seconds, std::nullopt};
    bool delivered;
    {
        std::lock_guard lock(controller.api_client->mutex);
        delivered = std::holds_alternative<client::SessionStatus>(client::update_session(*controller.api_client, update));
    }
    if (!delivered) {
        OV_WARN(kTarget, "Idle-stop still undelivered, retrying next tick");
        return false;
    }
    {
        std::lock_guard lock(controller.pending_idle_stop_mutex);
        controller.pending_idle_stop.reset();
    }
    OV_INFO(kTarget, "Pending idle-stop delivered");
    return true;
}

RecoveryOutcome recover_abandoned_session(AgentController& controller, TrackerState& state, const MonotonicClock& clock) {
    std::uint64_t active = state.active_total();
    std::uint64_t idle = state.idle_total();
    if (!state.tracking || state.session_id.empty() || (state.task_id.empty() && state.project_id.empty()) ||
        (active == 0 && idle == 0))
        return RecoveryOutcome::NothingToRecover;

    // The client stays locked until the state names the new session, so no command sees it half adopted.
    std::lock_guard client_lock(controller.api_client->mutex);
    client::SessionUpdate update{"start", none_if_empty(state.task_id), none_if_empty(state.project_id), active, idle,
                                 std::nullopt};
    auto result = client::update_session(*controller.api_client, update);
    if (auto* error = std::get_if<std::string>(&result)) {
        OV_WARN(kTarget, "Could not recover abandoned session (will retry next tick): {}", *error);
        return RecoveryOutcome::Failed;
    }
    const auto& session = std::get<client::SessionStatus>(result);
    OV_INFO(kTarget,
            "Recovered a session the server closed as abandoned - resumed with {}s active / {}s idle carried forward",
            active, idle);
    state.session_id = session.id.value_or("");
    state.session_changed = true;
    {
        std::lock_guard lock(controller.session_id_mutex);
        controller.current_session_id = state.session_id;
    }
    state.active_base = active;
    state.active_delta = 0;
    state.idle_base = idle;
    state.idle_delta = 0;
    Instant now = clock();
    state.last_active_mark = now;
    state.next_sync = now + std::chrono::seconds(20);
    return RecoveryOutcome::Recovered;
}

void check_synthetic_input(AgentController& controller, const MonotonicClock& clock) {
    auto& meter = *controller.activity_meter;
    std::uint32_t score = capture::activity_score(meter);
    if (score < 80) return;
    capture::roll_activity_window(meter);
    std::uint64_t total = meter.keystrokes.load() + meter.events_a.load() + meter.events_b.load();
    if (total == 0) return;
    double share = static_cast<double>(meter.injected_events.load()) / static_cast<double>(total);
    if (share < 0.85) return;
    std::lock_guard lock(controller.synthetic_warning_mutex);
    Instant now = clock();
    auto& last = controller.last_synthetic_warning;
    if (last && (now < *last || now - *last < kSyntheticWarningInterval)) return;
    last = now;
    OV_WARN(kTarget, "Possible synthetic input: activity score {}% with {}% of input OS-flagged as injected", score,
            std::llround(share * 100));
}

bool is_capture_excluded(AgentController& controller, const capture::WindowInfo& window) {
    {
        std::lock_guard lock(controller.exclusions_mutex);
        if (controller.capture_exclusions.empty()) return false;
    }
    // The label is looked up before the set is locked: the classification map has a lock of its own.
    std::string candidates[] = {capture::classified_app_name(controller, window), window.app_name, window.process_name};
    for (auto& candidate : candidates) candidate = capture_exclusion_key(candidate);
    std::lock_guard lock(controller.exclusions_mutex);
    for (const auto& key : candidates)
        if (!key.empty() && controller.capture_exclusions.count(key)) return true;
    return false;
}

std::uint64_t os_random_u64() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // Without getrandom (an old kernel or a sandbox refusing it) the library's device still serves.
            std::random_device device;
            return (static_cast<std::uint64_t>(device()) << 32) ^ device();
        }
    }
    return value;
}

std::uint64_t next_screenshot_delay(AgentController& controller, const RandomSource& random) {
    std::uint64_t min = controller.screenshot_min_delay.load();
    std::uint64_t max = controller.screenshot_max_delay.load();
    if (max <= min) return min;
    std::uint64_t span = max - min + 1;  // 0: the whole 64-bit range
    if (span == 0) return random();
    // The draws from `limit` up would favour the low values of the span: they are drawn again.
    std::uint64_t excess = (UINT64_MAX % span + 1) % span;
    std::uint64_t limit = 0 - excess;
    for (;;) {
        std::uint64_t draw = random();
        if (excess == 0 || draw < limit) return min + draw % span;
    }
}

}  // namespace ov::agent
