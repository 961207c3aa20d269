// A live message as the service sends it, to the script that raises "ov-live-changed" in the page; and any
// text as a status or warning script. Each script is the fixed call with exactly one JSON value as its
// detail, so no message can end the call early or add script of its own, and that value is the message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/live_sync.h"
#include "fuzz/support.h"
#include "shell/page_events.h"
#include "util.h"

namespace {

// The detail of a script of the given event, read back as JSON.
nlohmann::json detail_of(const std::string& script, ov::shell::PageEvent event) {
    std::string prefix = "window.dispatchEvent(new CustomEvent('" + std::string(ov::shell::page_event_name(event)) +
                         "', { detail: ";
    constexpr std::string_view suffix = " }));";
    if (script.size() < prefix.size() + suffix.size() || script.compare(0, prefix.size(), prefix) != 0 ||
        script.compare(script.size() - suffix.size(), suffix.size(), suffix) != 0)
        ov::fuzz::fail("a page script is not the event call: " + script);
    std::string_view detail(script.data() + prefix.size(), script.size() - prefix.size() - suffix.size());
    auto value = nlohmann::json::parse(detail.begin(), detail.end(), nullptr, false);
    if (value.is_discarded()) ov::fuzz::fail("a page script's detail is not one JSON value: " + script);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ov;
    std::string text(reinterpret_cast<const char*>(data), size);

    auto message = agent::reserialize_live_message(text);
    if (message.json) {
        auto script = shell::page_event_script_for(shell::PageEvent::LiveChanged, *message.json);
        if (!script) fuzz::fail("a live message written as JSON gave no page script");
        if (detail_of(*script, shell::PageEvent::LiveChanged) != nlohmann::json::parse(*message.json))
            fuzz::fail("a page script carries another value than its live message");
    }

    for (auto event : {shell::PageEvent::Status, shell::PageEvent::Warning}) {
        auto script = shell::page_event_script_for(event, text);
        if (!script) fuzz::fail("a status or warning text gave no page script");
        auto detail = detail_of(*script, event);
        if (!detail.is_string()) fuzz::fail("a status or warning script's detail is not a text");
        // Bytes that are not UTF-8 are replaced; any other text arrives as it was.
        if (is_valid_utf8(text) && detail.get<std::string>() != text)
            fuzz::fail("a page script carries another text than its status or warning");
    }
    return 0;
}
