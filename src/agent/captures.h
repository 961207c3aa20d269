// What the tracker captures of a tracked session besides its time: an app slice (the front application,
// with the browser's address when it is a browser) and a screenshot.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "agent/controller.h"
#include "capture/browser_url.h"
#include "capture/window.h"
#include "platform/screen_image.h"

namespace ov::agent {

struct UploadLane;

inline constexpr std::chrono::seconds kSliceSeconds{15};
inline constexpr std::chrono::seconds kUrlWait{7};
inline constexpr std::chrono::seconds kUrlBackoff{300};
inline constexpr std::uint32_t kUrlFailuresBeforeBackoff = 3;
inline constexpr std::size_t kUrlFailureKeys = 128;
inline constexpr std::chrono::seconds kUrlFreshness{30};

struct CaptureTiming {
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
    std::chrono::milliseconds url_wait = kUrlWait;
    capture::ScriptTiming script;
    // Asked after the slow part (the address read, the grab) and again right before the upload: false drops what
    // was captured, the session having been paused or stopped meanwhile. Empty: always wanted.
    std::function<bool()> still_wanted;
    // Where the upload goes out, so that the caller doesn't wait for the service to take it. Empty: here, before
    // returning.
    std::shared_ptr<UploadLane> uploads;
};

// One app slice of the session, `duration` long: an "app" event with the meter's counters and, for a browser
// whose address could be read in time, a "url" event; each uploaded (on the timing's lane when it names one), or
// queued when the service doesn't take it or the lane is too far behind.
// The meter's window starts again with the slice.
void log_app_slice(AgentController& controller, const std::string& session_id, const capture::WindowInfo& window,
                   const CaptureTiming& timing = {}, std::chrono::seconds duration = kSliceSeconds);

// A screenshot of the first monitor as a "screenshot" event, with the window's label and title, the meter's
// score and counters and a browser address read at most 30 s before; uploaded like a slice, or queued.
void capture_screenshot(AgentController& controller, const std::string& session_id, const capture::WindowInfo& window,
                        platform::ScreenSource& screen, const std::function<bool()>& session_locked,
                        const CaptureTiming& timing = {});

}  // namespace ov::agent
