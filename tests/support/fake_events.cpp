// The fake service's activity events: "/api/activity/events".
#include <map>

#include "support/fake_service.h"
#include "support/request_gate.h"

namespace ov::test {

struct FakeService::Events {
    std::mutex mutex;  // guards everything below
    std::map<std::string, std::vector<ReceivedBatch>> received;  // by member id
    bool ingest_disabled = false;
    bool zero_rows = false;
    RequestGate uploads;
    std::optional<std::string> held_session;  // the only session whose uploads the gate holds; none: every one
};

void FakeService::hold_event_uploads(std::optional<std::string> session_id) {
    {
        std::lock_guard lock(events_->mutex);
        events_->held_session = std::move(session_id);
    }
    events_->uploads.close(events_->mutex);
}

bool FakeService::wait_for_held_upload(std::chrono::milliseconds at_most) {
    return events_->uploads.wait_for_held(events_->mutex, at_most);
}

int FakeService::held_uploads() const {
    std::lock_guard lock(events_->mutex);
    return events_->uploads.held;
}

void FakeService::release_event_uploads() { events_->uploads.open(events_->mutex); }

std::vector<FakeService::ReceivedBatch> FakeService::received_events(const std::string& member_id) const {
    std::lock_guard lock(events_->mutex);
    auto it = events_->received.find(member_id);
    return it == events_->received.end() ? std::vector<ReceivedBatch>{} : it->second;
}

void FakeService::set_events_ingest_disabled(bool disabled) {
    std::lock_guard lock(events_->mutex);
    events_->ingest_disabled = disabled;
}

void FakeService::set_events_zero_rows(bool zero_rows) {
    std::lock_guard lock(events_->mutex);
    events_->zero_rows = zero_rows;
}

void FakeService::install_event_routes() {
    events_ = std::make_shared<Events>();
    auto events = events_;
    route("POST", "/api/activity/events", [this, events](const RecordedRequest& r, auto&) {
        auto member = bearer_member(r);
        if (!member) return Answer::json(401, {{"error", "Unauthorized"}});
        nlohmann::json body = r.json();
        bool valid = body.is_object() && body.contains("events") && body["events"].is_array() &&
                     body.contains("sessionId") && body["sessionId"].is_string() && body.contains("source") &&
                     body["source"] == "agent";
        if (!valid) return Answer::json(400, {{"error", "Invalid events payload"}});
        std::unique_lock lock(events->mutex);
        if (!events->held_session || body["sessionId"] == *events->held_session) events->uploads.pass(lock);
        if (events->ingest_disabled)
            return Answer::json(200, {{"data", {{"skipped", "desktop_agent_ingest_disabled"}, {"inserted", 0}}}});
        if (events->zero_rows) return Answer::json(200, {{"data", {{"inserted", 0}}}});
        std::size_t count = body["events"].size();
        events->received[*member].push_back({body["sessionId"].get<std::string>(), std::move(body["events"])});
        return Answer::json(200, {{"data", {{"inserted", count}}}});
    });
}

}  // namespace ov::test
