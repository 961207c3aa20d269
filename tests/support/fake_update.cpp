// The fake service's update endpoint and package downloads.
#include <sodium.h>

#include "support/fake_service.h"

namespace ov::test {

struct FakeService::Updates {
    std::mutex mutex;  // guards everything below
    struct Offer {
        std::string version, bytes, signature, notes, file;
    };
    std::optional<Offer> offer;
    std::uint64_t serial = 0;
};

namespace {

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

}  // namespace

void FakeService::offer_update(const std::string& version, std::string bytes, const std::string& signature,
                               const std::string& notes) {
    std::lock_guard lock(updates_->mutex);
    std::string file = "orvane-agent-" + version + "-" + std::to_string(++updates_->serial);
    updates_->offer = Updates::Offer{version, std::move(bytes), signature, notes, file};
}

void FakeService::withdraw_update() {
    std::lock_guard lock(updates_->mutex);
    updates_->offer.reset();
}

void FakeService::install_update_routes() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    updates_ = std::make_shared<Updates>();
    auto updates = updates_;
    route("GET", "/api/agent/update/([^/]+)/([^/]+)/([^/]+)", [this, updates](const RecordedRequest&, auto&) {
        std::lock_guard lock(updates->mutex);
        if (!updates->offer) return Answer{204, "", "text/plain"};
        const auto& offer = *updates->offer;
        return Answer::json(200, {{"version", offer.version},
                                  {"notes", offer.notes},
                                  {"url", url() + "/downloads/" + offer.file + "?token=fake-download-token"},
                                  {"signature", base64(offer.signature)}});
    });
    route("GET", "/downloads/([^/]+)", [updates](const RecordedRequest&, const std::vector<std::string>& groups) {
        std::lock_guard lock(updates->mutex);
        if (!updates->offer || updates->offer->file != groups.at(0)) return Answer{404, "", "text/plain"};
        return Answer{200, updates->offer->bytes, "application/octet-stream"};
    });
}

}  // namespace ov::test
