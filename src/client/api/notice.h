// The service's monitoring notice and the member's consents to it ("/api/compliance/").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "client/api/root.h"

namespace ov::client {

struct MonitoringNotice {
    std::string version;
    std::string text;
    bool requires_acknowledgement = true;
};

// {"version", "text", "requiresAcknowledgement"} in this order.
nlohmann::ordered_json notice_json(const MonitoringNotice& notice);

struct NoticeReadFailed {};  // not signed in, no answer, a refusal or a body that isn't JSON
struct NoNotice {};

using NoticeRead = std::variant<NoticeReadFailed, NoNotice, MonitoringNotice>;
NoticeRead fetch_monitoring_notice(ApiClient& api);

// How long the last answer may stand for a notice read that is slow to come: the page reads the notice again with
// each of its reloads, so a notice published meanwhile is seen there.
inline constexpr std::chrono::minutes kRememberedNoticeAge{10};

// The notice as the signed-in account's last read found it, while that answer is young enough.
std::optional<NoticeRead> remembered_notice(ApiClient& api);

// Posts one consent ("disclose" or "accept") to the notice version; true for a 2xx answer.
bool post_notice_consent(ApiClient& api, const std::string& kind, const std::string& version);

}  // namespace ov::client
