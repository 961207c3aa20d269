#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

#include "config.h"
#include "support/temp_dir.h"
#include "util.h"

namespace ov {
namespace {

ConfigInputs inputs_with(std::map<std::string, std::string> vars, std::optional<std::string> user_home = "/home/db",
                         std::optional<std::string> program = "/opt/orvane/bin/orvane-agent", bool dev = false) {
    ConfigInputs in;
    in.env = [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    in.user_db_home = std::move(user_home);
    in.program_path = std::move(program);
    in.dev_build = dev;
    return in;
}

struct UrlCase {
    const char* name;
    std::map<std::string, std::string> env;
    std::string api_url;
    std::string web_url;
    std::string auth_url;
};

TEST(ConfigTest, BaseUrlRules) {
    test::TempDir home;
    const std::vector<UrlCase> cases = {
        {"defaults", {}, kDefaultApiUrl, kDefaultWebUrl, kDefaultAuthUrl},
        {"three trailing slashes go", {{"OV_API_URL", "http://127.0.0.1:9000///"}}, "http://127.0.0.1:9000",
         kDefaultWebUrl, kDefaultAuthUrl},
        {"only slashes give empty", {{"OV_API_URL", "///"}, {"OV_WEB_URL", ""}}, "", "", kDefaultAuthUrl},
        {"trailing blank keeps the slash before it", {{"OV_API_URL", "https://a.example/ "}}, "https://a.example/ ",
         kDefaultWebUrl, kDefaultAuthUrl},
        {"auth url trimmed and slash removed", {{"OV_AUTH_URL", " \t https://sign.example/ \n"}}, kDefaultApiUrl,
         kDefaultWebUrl, "https://sign.example"},
        {"auth url unicode blanks trimmed", {{"OV_AUTH_URL", "\u00a0https://sign.example\u3000"}}, kDefaultApiUrl,
         kDefaultWebUrl, "https://sign.example"},
        {"auth url blanks only", {{"OV_AUTH_URL", "   "}}, kDefaultApiUrl, kDefaultWebUrl, kDefaultAuthUrl},
        {"auth url slashes only", {{"OV_AUTH_URL", "//"}}, kDefaultApiUrl, kDefaultWebUrl, kDefaultAuthUrl},
        {"auth url http refused", {{"OV_AUTH_URL", "http://sign.example"}}, kDefaultApiUrl, kDefaultWebUrl,
         kDefaultAuthUrl},
        {"auth url capital HTTPS refused", {{"OV_AUTH_URL", "HTTPS://sign.example"}}, kDefaultApiUrl, kDefaultWebUrl,
         kDefaultAuthUrl},
        {"auth url http loopback refused in release", {{"OV_AUTH_URL", "http://127.0.0.1:9000"}}, kDefaultApiUrl,
         kDefaultWebUrl, kDefaultAuthUrl},
    };
    for (const auto& c : cases) {
        auto env = c.env;
        env["HOME"] = home.path();
        AgentConfig config = build_config(inputs_with(env));
        EXPECT_EQ(config.api_url, c.api_url) << c.name;
        EXPECT_EQ(config.web_url, c.web_url) << c.name;
        EXPECT_EQ(config.auth_url, c.auth_url) << c.name;
    }
}

TEST(ConfigTest, DevelopmentBuildTakesLoopbackHttpSignInSiteOnly) {
    test::TempDir home;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
        {"http://localhost:9000", "http://localhost:9000"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"http://localhost.evil.example", kDefaultAuthUrl},
        {"http://127.0.0.1.evil.example", kDefaultAuthUrl},
        {"http://sign.example", kDefaultAuthUrl},
    };
    for (const auto& [value, expected] : cases) {
        auto in = inputs_with({{"HOME", home.path()}, {"OV_AUTH_URL", value}}, "/home/db", "/opt/x/agent", true);
        EXPECT_EQ(build_config(in).auth_url, expected) << value;
    }
}

TEST(ConfigTest, IdentityServiceUrlOnlyInADevelopmentBuild) {
    test::TempDir home;
    std::map<std::string, std::string> env = {{"HOME", home.path()}, {"OV_IDENTITY_URL", "http://127.0.0.1:9100/"}};
    EXPECT_EQ(build_config(inputs_with(env, "/home/db", "/opt/x/agent", true)).identity_url, "http://127.0.0.1:9100");
    EXPECT_EQ(build_config(inputs_with(env, "/home/db", "/opt/x/agent", false)).identity_url, "");
    EXPECT_EQ(build_config(inputs_with({{"HOME", home.path()}}, "/home/db", "/opt/x/agent", true)).identity_url, "");
}

TEST(ConfigTest, AuthPortParsing) {
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
        {"8080", 8080}, {"+8080", 8080}, {" 8080", std::nullopt}, {"8080 ", std::nullopt}, {"65535", 65535},
        {"65536", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}, {"80a", std::nullopt}, {"0", 0},
        {"+", std::nullopt}, {"++80", std::nullopt}, {"00080", 80}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_port(text), expected) << "'" << text << "'";

    test::TempDir home;
    EXPECT_EQ(build_config(inputs_with({{"HOME", home.path()}, {"OV_AUTH_PORT", "80a"}})).auth_port, 17389);
    EXPECT_EQ(build_config(inputs_with({{"HOME", home.path()}, {"OV_AUTH_PORT", "+8080"}})).auth_port, 8080);
    EXPECT_EQ(build_config(inputs_with({{"HOME", home.path()}})).auth_port, 17389);
}

TEST(ConfigTest, DataFolderAndFilePaths) {
    EXPECT_EQ(data_dir(inputs_with({{"HOME", "/home/env"}})), "/home/env/.orvane");
    EXPECT_EQ(data_dir(inputs_with({{"HOME", "/home/env/"}})), "/home/env/.orvane");
    EXPECT_EQ(data_dir(inputs_with({{"HOME", ""}})), "/home/db/.orvane");
    EXPECT_EQ(data_dir(inputs_with({}, "/home/db")), "/home/db/.orvane");
    EXPECT_EQ(data_dir(inputs_with({}, std::nullopt)), "./.orvane");
    EXPECT_EQ(data_dir(inputs_with({{"HOME", ""}}, "")), "./.orvane");

    test::TempDir home;
    AgentConfig c = build_config(inputs_with({{"HOME", home.path()}}));
    std::string data = home.path() + "/.orvane";
    EXPECT_EQ(c.token_file, data + "/agent-store.json");
    EXPECT_EQ(c.preferences_file, data + "/preferences.json");
    EXPECT_EQ(c.queue_file, data + "/pending-events.jsonl");
    EXPECT_EQ(c.classifications_file, data + "/classifications.json");
    EXPECT_EQ(c.progress_file, data + "/tracker-progress.json");
    EXPECT_EQ(c.log_file, data + "/agent.log");

    struct stat st{};
    ASSERT_EQ(::stat(data.c_str(), &st), 0) << "building the configuration creates the data folder";
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ConfigTest, ScriptLookup) {
    test::TempDir tree;
    std::string program = tree.file("bin/orvane-agent");
    EXPECT_EQ(base_dir(inputs_with({}, "/h", program)), tree.file("bin"));
    EXPECT_EQ(base_dir(inputs_with({{"OV_DEV_DIR", "/src/agent"}}, "/h", program)), "/src/agent/..");
    EXPECT_EQ(base_dir(inputs_with({}, "/h", std::nullopt)), ".");
    EXPECT_EQ(base_dir(inputs_with({}, "/h", "/")), ".");

    auto in = inputs_with({}, "/h", program);
    const std::string base = tree.file("base");
    const std::string name = "get-browser-url-linux.sh";
    // Nothing present: the first candidate, although it does not exist.
    EXPECT_EQ(resolve_script(in, base, name), base + "/scripts/" + name);

    create_dirs(tree.file("bin/resources"), 0700);
    test::write_file(tree.file("bin/resources/") + name, "x");
    EXPECT_EQ(resolve_script(in, base, name), tree.file("bin/resources/") + name);

    create_dirs(tree.file("bin/_up_/scripts"), 0700);
    test::write_file(tree.file("bin/_up_/scripts/") + name, "x");
    EXPECT_EQ(resolve_script(in, base, name), tree.file("bin/_up_/scripts/") + name);

    create_dirs(base, 0700);
    test::write_file(base + "/" + name, "x");
    EXPECT_EQ(resolve_script(in, base, name), base + "/" + name);

    // A dangling link does not count as present.
    create_dirs(base + "/scripts", 0700);
    ASSERT_EQ(::symlink("/nonexistent/target", (base + "/scripts/" + name).c_str()), 0);
    EXPECT_EQ(resolve_script(in, base, name), base + "/" + name);

    // The development tree's parent + "scripts" comes first.
    test::TempDir dev;
    create_dirs(dev.file("agent"), 0700);
    create_dirs(dev.file("scripts"), 0700);
    test::write_file(dev.file("scripts/") + name, "x");
    test::TempDir home;
    AgentConfig c = build_config(inputs_with({{"HOME", home.path()}, {"OV_DEV_DIR", dev.file("agent")}}, "/h", program));
    EXPECT_EQ(c.url_script, dev.file("agent") + "/../scripts/" + name);
    EXPECT_EQ(c.url_script_windows, dev.file("agent") + "/../scripts/get-browser-url.ps1");
}

}  // namespace
}  // namespace ov
