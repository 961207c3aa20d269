// Links of the agent's scheme: which payloads show the window, which arguments are links, and the desktop
// entry that registers the scheme.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/deep_link.h"
#include "support/temp_dir.h"

namespace ov::shell {
namespace {

TEST(DeepLinkTest, AbsoluteUrlsAsTheUrlStandardParsesThem) {
    struct Case {
        const char* text;
        bool absolute;
    };
    const Case cases[] = {
        {"orvane://open", true},
        {"orvane:open", true},
        {"ORVANE://open?x=1#y", true},
        {"orvane://", true},          // a non-special scheme may have an empty host
        {"  orvane://open\n", true},  // outer controls and spaces are dropped
        {"https://app.orvane.app/x", true},
        {"http://[::1]:8080/", true},
        {"file:///tmp/a", true},
        {"mailto:someone@example.com", true},
        {"", false},
        {"open", false},
        {"/path/only", false},
        {"://open", false},
        {"1orvane://open", false},
        {"orv ane://open", false},
        {"https://", false},
        {"https:///path", true},   // slashes run on to the host "path"
        {"https://?x", false},
        {"http://exa mple.com/", false},
        {"http://host:99999/", false},
        {"http://[zz]/", false},
        {"orvane://a b/", false},
        {"orvane://host:port/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_absolute_url(c.text), c.absolute) << '"' << c.text << '"';
}

TEST(DeepLinkTest, UsablePayloadsShowTheWindowAndOthersDoNothing) {
    struct Case {
        const char* payload;
        bool shows;
    };
    const Case cases[] = {
        {R"(["orvane://open"])", true},
        {"[]", true},
        {" \t\r\n[ \"orvane://a\" , \"orvane://b\" ]\n ", true},
        {R"(["orvane://open", "not a url"])", false},
        {R"(["orvane://open", 3])", false},
        {R"("orvane://open")", false},
        {R"({"url": "orvane://open"})", false},
        {R"(["orvane://open"] [])", false},
        {R"(["orvane://open"],)", false},
        {"", false},
        {"\f[]", false},  // form feed is not JSON white space
    };
    for (const auto& c : cases) {
        int shown = 0;
        handle_deep_link_event(c.payload, [&] { ++shown; });
        EXPECT_EQ(shown, c.shows ? 1 : 0) << c.payload;
    }
}

TEST(DeepLinkTest, LinksAmongArgumentsMakeThePayload) {
    std::vector<std::string> args{"--automation", "ORVANE://open", "orvanex://no", "https://x", "orvane:later"};
    auto links = scheme_links(args, "orvane");
    EXPECT_EQ(links, (std::vector<std::string>{"ORVANE://open", "orvane:later"}));
    EXPECT_EQ(deep_link_payload(links), R"(["ORVANE://open","orvane:later"])");
    EXPECT_TRUE(deep_link_payload_usable(deep_link_payload(links)));
}

TEST(DeepLinkTest, SecondStartShowsTheWindowWhateverItsArguments) {
    int shown = 0;
    handle_second_instance([&] { ++shown; });
    EXPECT_EQ(shown, 1);
}

TEST(DeepLinkTest, SchemeHandlerEntryPassesTheLinkAsOneArgument) {
    EXPECT_EQ(scheme_handler_entry_text("/opt/Orvane $Agent/orvane-agent", "orvane"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Orvane Agent\n"
              "Exec=\"/opt/Orvane \\\\$Agent/orvane-agent\" %u\n"
              "Terminal=false\n"
              "NoDisplay=true\n"
              "MimeType=x-scheme-handler/orvane;\n");

    test::TempDir dir;
    ::setenv("XDG_DATA_HOME", dir.file("share").c_str(), 1);
    ::setenv("PATH", dir.path().c_str(), 1);  // no xdg-mime to run: the entry is what is checked here
    EXPECT_EQ(register_scheme_handler("/usr/bin/orvane-agent", "orvane"), std::nullopt);
    EXPECT_EQ(test::read_file(dir.file("share/applications/orvane-agent.desktop")),
              scheme_handler_entry_text("/usr/bin/orvane-agent", "orvane"));
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace ov::shell
