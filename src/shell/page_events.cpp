#include "shell/page_events.h"

#include <nlohmann/json.hpp>

#include "util.h"

namespace ov::shell {

std::string_view page_event_name(PageEvent event) {
    switch (event) {
        case PageEvent::Status: return "ov-status";
        case PageEvent::Warning: return "ov-warning";
        case PageEvent::LiveChanged: return "ov-live-changed";
        case PageEvent::SessionAction: return "ov-session-action";
    }
    return "";
}

std::string page_event_script(std::string_view name, std::string_view detail_json) {
    return format("window.dispatchEvent(new CustomEvent('{}', { detail: {} }));", name, detail_json);
}

std::optional<std::string> page_event_script_for(PageEvent event, const std::string& text) {
    std::string detail;
    if (event == PageEvent::LiveChanged || event == PageEvent::SessionAction) {
        // Key order of the message is kept as it came.
        auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
        if (parsed.is_discarded()) return std::nullopt;
        detail = parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        detail = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return page_event_script(page_event_name(event), detail);
}

}  // namespace ov::shell
