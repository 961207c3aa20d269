// The service's tracking settings read against the fake service: which categories reach the cache file and
// the map, how exclusions are normalised, which scoring values are applied, and that failures change nothing.
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

#include "agent/controller.h"
#include "agent/tracking_settings.h"
#include "capture/classification_cache.h"
#include "support/api_fixture.h"
#include "support/controller_fixture.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

using test::Answer;
using nlohmann::json;

constexpr const char* kCategories = "/api/classification/categories";
constexpr const char* kExclusions = "/api/compliance/capture-exclusions/effective";
constexpr const char* kScoring = "/api/activity/scoring-settings";

json category(const json& match, const json& pattern, const json& name) {
    return {{"matchType", match}, {"pattern", pattern}, {"displayName", name}};
}

class TrackingSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto member = fake_.add_member({.email = "ada@orvane.test", .password = "pw"}).id;
        client_->id_token = fake_.mint_id_token(member, static_cast<std::int64_t>(unix_millis_now() / 1000) + 3600);
    }

    template <typename Refresh>
    void run(Refresh refresh) {
        refresh(*controller_);
    }

    capture::ClassificationMap map() {
        std::lock_guard lock(controller_->classification_mutex);
        return controller_->classification_map;
    }

    agent::CaptureExclusions exclusions() {
        std::lock_guard lock(controller_->exclusions_mutex);
        return controller_->capture_exclusions;
    }

    test::FakeService fake_;
    std::shared_ptr<client::ApiClient> client_ = test::api_client_for(fake_);
    test::TempDir dir_;
    std::shared_ptr<agent::AgentController> controller_ = test::controller_for(dir_, client_);
};

TEST_F(TrackingSettingsTest, OnlyAppCategoriesWithTextPatternAndNameAreKeptInFileAndMap) {
    controller_->classifications_file = dir_.file("made/on/demand/classifications.json");
    fake_.set_categories({category("app", "code", "VS Code"), category("url", "github.com", "GitHub"),
                          category("App", "gedit", "Editor"), category("app", "nameless", nullptr),
                          category("app", 42, "Number"), "not an object", json::array({"app", "x", "y"}),
                          {{"matchType", "app"}, {"pattern", "Zed"}, {"displayName", "Zed"}, {"extra", 1}},
                          category("app", "ÄPP", "Umlaut")});
    run(agent::refresh_classifications);
    EXPECT_EQ(test::read_file(controller_->classifications_file),
              R"({"Zed":"Zed","code":"VS Code","ÄPP":"Umlaut"})");
    EXPECT_EQ(map(), (capture::ClassificationMap{{"code", "VS Code"}, {"Zed", "Zed"}, {"ÄPP", "Umlaut"}}));
    struct stat st{};
    ASSERT_EQ(::stat(controller_->classifications_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir_.file("made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The file is what the next start loads.
    EXPECT_EQ(capture::load_classification_cache(controller_->classifications_file), map());
}

TEST_F(TrackingSettingsTest, TheFileTakesTheFirstFiveThousandAndTheMapAllLaterNamesWinning) {
    json items = json::array();
    for (int i = 0; i < 6000; ++i) items.push_back(category("app", format("app-{}", i), format("App {}", i)));
    items.push_back(category("app", "app-7", "Renamed"));     // beyond the file's share: only the map
    items[100] = category("app", "app-3", "Renamed early");  // within it: in both
    fake_.set_categories(items);
    run(agent::refresh_classifications);
    auto file = json::parse(test::read_file(controller_->classifications_file));
    EXPECT_EQ(file.size(), 4999u) << "5000 pairs, one of them renaming an earlier pattern";
    EXPECT_EQ(file["app-3"], "Renamed early");
    EXPECT_EQ(file["app-7"], "App 7");
    EXPECT_EQ(file["app-4999"], "App 4999");
    EXPECT_FALSE(file.contains("app-5000"));
    auto in_memory = map();
    EXPECT_EQ(in_memory.size(), 5999u);
    EXPECT_EQ(in_memory["app-7"], "Renamed");
    EXPECT_EQ(in_memory["app-5999"], "App 5999");
}

TEST_F(TrackingSettingsTest, ASuccessfulAnswerWithoutCategoriesEmptiesBothAFailureKeepsThem) {
    fake_.set_categories(json::array({category("app", "code", "VS Code")}));
    run(agent::refresh_classifications);
    const std::string kept = R"({"code":"VS Code"})";
    ASSERT_EQ(test::read_file(controller_->classifications_file), kept);

    for (auto failure : {Answer::json(500, {{"data", json::array()}}), Answer::html(200, "<html>down</html>")}) {
        fake_.script_once("GET", kCategories, failure);
        run(agent::refresh_classifications);
        EXPECT_EQ(test::read_file(controller_->classifications_file), kept);
        EXPECT_EQ(map().size(), 1u);
    }
    auto token = client_->id_token;
    client_->id_token.reset();
    client_->refresh_token.reset();
    fake_.clear_log();
    run(agent::refresh_classifications);
    EXPECT_EQ(fake_.count("GET", kCategories), 0u) << "signed out: no request";
    EXPECT_EQ(test::read_file(controller_->classifications_file), kept);
    client_->id_token = token;

    for (const json& body : {json{{"ok", true}}, json{{"data", {{"items", json::array()}}}}}) {
        fake_.script_once("GET", kCategories, Answer::json(200, body));
        run(agent::refresh_classifications);
        EXPECT_EQ(test::read_file(controller_->classifications_file), "{}") << body.dump();
        EXPECT_TRUE(map().empty());
    }
}

TEST_F(TrackingSettingsTest, ExclusionsAreTrimmedLowerCasedAndReplacedWhole) {
    fake_.set_capture_exclusions({{"apps",
                                   {"  KeePassXC\u00a0", "\u3000Signal\t", "", "   ", 42, nullptr, "İNSTAGRAM",
                                    "keepassxc"}}});
    run(agent::refresh_capture_exclusions);
    EXPECT_EQ(exclusions(), (agent::CaptureExclusions{"keepassxc", "signal", "i\u0307nstagram"}));

    fake_.script_once("GET", kExclusions, Answer::json(500, {{"error", "down"}}));
    run(agent::refresh_capture_exclusions);
    EXPECT_EQ(exclusions().size(), 3u) << "a refusal keeps the set";

    fake_.script_once("GET", kExclusions, Answer::json(200, {{"data", {{"rules", json::array()}}}}));
    run(agent::refresh_capture_exclusions);
    EXPECT_TRUE(exclusions().empty()) << "a 2xx without apps empties it";
}

TEST_F(TrackingSettingsTest, ScoringValuesApplyOnlyWhenAllFiveAreIntegersEachUnderItsOwnCondition) {
    // Each case writes the five members in order as text: these values, with the case's own (nullptr: left out).
    const char* keys[] = {"saturationEvents", "windowMs", "screenshotMinDelaySec", "screenshotMaxDelaySec",
                          "idleThresholdSec"};
    const char* valid[] = {"200", "30000", "60", "120", "300"};
    struct Case {
        const char* name;
        std::map<int, const char*> own;  // by member index
        std::uint64_t saturation, window, min, max, threshold;
    } cases[] = {
        {"all applied", {}, 200, 30000, 60, 120, 300},
        {"fraction", {{1, "30000.5"}}, 120, 60000, 90, 210, 60},
        {"whole value with a fraction", {{0, "200.0"}}, 120, 60000, 90, 210, 60},
        {"exponent", {{0, "2e2"}}, 120, 60000, 90, 210, 60},
        {"negative", {{4, "-300"}}, 120, 60000, 90, 210, 60},
        {"string", {{0, R"("200")"}}, 120, 60000, 90, 210, 60},
        {"missing", {{4, nullptr}}, 120, 60000, 90, 210, 60},
        {"beyond 64 bits", {{1, "18446744073709551616"}}, 120, 60000, 90, 210, 60},
        {"saturation 0", {{0, "0"}}, 120, 30000, 60, 120, 300},
        {"min above max", {{2, "300"}, {3, "200"}}, 200, 30000, 90, 210, 300},
        {"min 0, window 0, threshold 0", {{1, "0"}, {2, "0"}, {4, "0"}}, 200, 60000, 90, 210, 60},
        {"equal delays", {{2, "10"}, {3, "10"}}, 200, 30000, 10, 10, 300},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto controller = test::controller_for(dir, client_);
        std::string data;
        for (int i = 0; i < 5; ++i) {
            auto own = c.own.find(i);
            const char* value = own == c.own.end() ? valid[i] : own->second;
            if (value) data += format(R"({}"{}":{})", data.empty() ? "" : ",", keys[i], value);
        }
        fake_.script_once("GET", kScoring, Answer{200, R"({"data":{)" + data + "}}"});
        agent::refresh_scoring_settings(*controller);
        EXPECT_EQ(controller->activity_meter->saturation_events, c.saturation) << c.name;
        EXPECT_EQ(controller->activity_meter->window_ms, c.window) << c.name;
        EXPECT_EQ(controller->screenshot_min_delay, c.min) << c.name;
        EXPECT_EQ(controller->screenshot_max_delay, c.max) << c.name;
        EXPECT_EQ(controller->org_idle_threshold, c.threshold) << c.name;
    }
}

TEST(TrackingSettingsDemo, TheDemoMembersAgentClassifiesExcludesAndScoresAsSeeded) {
    test::FakeService fake;
    test::seed_demo_data(fake);
    auto client = test::api_client_for(fake);
    client->id_token = fake.mint_id_token(fake.member_by_email(test::kDemoEmail)->id,
                                          static_cast<std::int64_t>(unix_millis_now() / 1000) + 3600);
    test::TempDir dir;
    auto controller = test::controller_for(dir, client);
    {
        agent::refresh_classifications(*controller);
        agent::refresh_capture_exclusions(*controller);
        agent::refresh_scoring_settings(*controller);
    }
    EXPECT_EQ(test::read_file(controller->classifications_file),
              R"({"code":"VS Code","firefox-esr":"Firefox","gedit":"Text Editor"})");
    EXPECT_EQ(controller->capture_exclusions, agent::CaptureExclusions{"keepassxc"});
    EXPECT_EQ(controller->screenshot_min_delay, 90u);
    EXPECT_EQ(controller->screenshot_max_delay, 210u);
}

}  // namespace
}  // namespace ov
