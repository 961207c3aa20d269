#include "client/api/notice.h"

namespace ov::client {

nlohmann::ordered_json notice_json(const MonitoringNotice& notice) {
    nlohmann::ordered_json out;
    out["version"] = notice.version;
    out["text"] = notice.text;
    out["requiresAcknowledgement"] = notice.requires_acknowledgement;
    return out;
}

NoticeRead fetch_monitoring_notice(ApiClient& locked) {
    auto result = authed_request(locked, "GET", "/api/compliance/notice");
    auto* response = std::get_if<HttpResponse>(&result);
    if (!response || !response->ok()) return NoticeReadFailed{};
    auto body = parse_json(response->body);
    if (!body) return NoticeReadFailed{};
    if (!body->is_object()) return NoNotice{};
    auto data = body->find("data");
    if (data == body->end()) return NoNotice{};

    MonitoringNotice notice;
    if (data->is_object()) {
        auto version = data->find("version");
        if (version != data->end() && version->is_string()) notice.version = version->get<std::string>();
        auto text = data->find("text");
        if (text != data->end() && text->is_string()) notice.text = text->get<std::string>();
        auto required = data->find("requiresAcknowledgement");
        if (required != data->end() && required->is_boolean()) notice.requires_acknowledgement = required->get<bool>();
    }
    return notice;
}

bool post_notice_consent(ApiClient& locked, const std::string& kind, const std::string& version) {
    auto result = authed_request(locked, "POST", "/api/compliance/consent/" + kind, nlohmann::json{{"noticeVersion", version}});
    auto* response = std::get_if<HttpResponse>(&result);
    return response && response->ok();
}

}  // namespace ov::client
