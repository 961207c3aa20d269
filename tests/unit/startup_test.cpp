#include <gtest/gtest.h>

#include "lib.h"
#include "log.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

TEST(StartupTest, OversizedLogIsDeletedAtTheBoundary) {
    const std::vector<std::pair<long long, bool>> cases = {
        {0, true}, {kMaxLogBytes - 1, true}, {kMaxLogBytes, true}, {kMaxLogBytes + 1, false}};
    for (const auto& [size, stays] : cases) {
        test::TempDir dir;
        std::string path = dir.file("agent.log");
        test::write_file(path, std::string(static_cast<std::size_t>(size), 'a'));
        remove_oversized_log(path);
        EXPECT_EQ(path_exists(path), stays) << size;
    }
    remove_oversized_log("/nonexistent/agent.log");  // nothing to check: must not throw or crash
}

TEST(StartupTest, NoHttpClientWritesBothErrorsInOrderAndFails) {
    test::TempDir dir;
    log::Settings settings;
    settings.filter = log::Filter::parse("info");
    settings.file = dir.file("agent.log");
    ASSERT_TRUE(log::install(settings));

    EXPECT_EQ(fail_without_http_client("TLS backend missing"), 1);
    std::string text = test::read_file(dir.file("agent.log"));
    auto first = text.find(" ERROR orvane_agent_lib::client::api] Failed to build HTTP client: TLS backend missing\n");
    auto second = text.find(
        " ERROR orvane_agent_lib] Failed to initialize agent controller: Failed to build HTTP client: TLS backend missing\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
}

}  // namespace
}  // namespace ov
