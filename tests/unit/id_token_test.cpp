#include <gtest/gtest.h>

#include <limits>

#include "client/id_token.h"
#include "support/api_fixture.h"
#include "util.h"

namespace ov::client {
namespace {

TEST(Base64UrlTest, StrictDecoding) {
    struct Case {
        const char* text;
        bool padded;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases = {
        {"", false, ""},
        {"", true, ""},
        {"YQ", false, "a"},
        {"YQ==", true, "a"},
        {"YWI", false, "ab"},
        {"YWI=", true, "ab"},
        {"YWJj", false, "abc"},
        {"YWJj", true, "abc"},
        {"-_8", false, "\xfb\xff"},   // the URL-safe letters
        {"+/8", false, std::nullopt},  // the standard alphabet's are refused
        {"YR", false, std::nullopt},   // unused low bits set
        {"YWJ", false, std::nullopt},  // unused low bits set
        {"YR==", true, std::nullopt},
        {"Y", false, std::nullopt},    // one character carries no byte
        {"YQ", true, std::nullopt},    // padding required
        {"YQ=", true, std::nullopt},
        {"YQ==", false, std::nullopt},  // padding refused
        {"YWJj====", true, std::nullopt},
        {"Y===", true, std::nullopt},
        {"YQ=a", true, std::nullopt},
        {"Y Q", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_url_decode(c.text, c.padded), c.bytes) << c.text << " padded=" << c.padded;
    }
}

TEST(IdTokenTest, FreshnessRule) {
    // A whole second, so the millisecond part of the clock is 0.
    const std::uint64_t now_ms = 1'772'439'304'000;
    const std::int64_t now_s = 1'772'439'304;
    auto token = [](const std::string& payload) { return test::token_with_payload(payload); };
    struct Case {
        const char* name;
        std::string token;
        bool fresh;
    };
    const std::vector<Case> cases = {
        {"121 s left", token(format(R"({"exp":{}})", now_s + 121)), true},
        {"120 s left", token(format(R"({"exp":{}})", now_s + 120)), false},
        {"expired", token(format(R"({"exp":{}})", now_s - 1)), false},
        {"negative exp", token(R"({"exp":-5})"), false},
        {"exponent", token(R"({"exp":1.7e10})"), false},
        {"fraction", token(format(R"({"exp":{}.0})", now_s + 3600)), false},
        {"string", token(format(R"({"exp":"{}"})", now_s + 3600)), false},
        {"no exp", token(R"({"sub":"x"})"), false},
        {"not an object", token("[1]"), false},
        {"trailing text after the JSON", token(format(R"({"exp":{}} x)", now_s + 3600)), false},
        {"blanks around the JSON", token(format(" \n{\"exp\":{}}\t", now_s + 3600)), true},
        {"later duplicate wins", token(format(R"({"exp":1,"exp":{}})", now_s + 3600)), true},
        // exp × 1000 does not fit: it saturates instead of wrapping into the past.
        {"exp at the signed limit", token(R"({"exp":9223372036854775807})"), true},
        {"exp above the signed limit", token(R"({"exp":9223372036854775808})"), false},
        {"exp far in the past saturates low", token(R"({"exp":-9223372036854775808})"), false},
        {"no dot", "eyJleHAiOjk5OTk5OTk5OTl9", false},
        {"payload is not Base64", "a.b*c.d", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_fresh_id_token(c.token, now_ms), c.fresh) << c.name;

    // Freshness needs only the payload part.
    std::string three = token(format(R"({"exp":{}})", now_s + 3600));
    EXPECT_TRUE(is_fresh_id_token(three.substr(0, three.rfind('.')), now_ms));

    // The comparison is in milliseconds: one millisecond earlier, the same token is fresh.
    EXPECT_TRUE(is_fresh_id_token(token(format(R"({"exp":{}})", now_s + 120)), now_ms - 1));
}

TEST(IdTokenTest, PayloadWithOrWithoutPaddingIsTheSame) {
    // {"exp":99999999999} is 20 bytes: its Base64 form needs padding.
    const std::string unpadded = "eyJleHAiOjk5OTk5OTk5OTk5fQ";
    for (const std::string& payload : {unpadded, unpadded + "==", unpadded + "="}) {
        auto decoded = id_token_payload("h." + payload + ".s");
        ASSERT_TRUE(decoded) << payload;
        EXPECT_EQ((*decoded)["exp"], 99999999999LL) << payload;
    }
    // A token with only two parts still has a payload.
    EXPECT_TRUE(id_token_payload("h." + unpadded));
    EXPECT_EQ(id_token_expiry_ms("h." + unpadded), 99999999999000LL);
}

TEST(IdTokenTest, UsableStoredToken) {
    struct Case {
        const char* token;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"aaaaaa.bbbbbbb.cccccc", true},
        {"aaaaa.bbbbbbb.cccccc", true},  // exactly 20 bytes
        {"aaaa.bbbbbbb.cccccc", false},  // 19 bytes
        {"aaaaaaaaaaaaaaaaaaaaaa", false},
        {"aaaaaaaaaa.bbbbbbbbbbbb", false},
        {"aaaaaa.bbbbbbb.cccccc.dd", false},
        {"aaaaaa..bbbbbbbcccccc", false},
        {".aaaaaabbbbbbb.cccccc", false},
        {"aaaaaabbbbbbb.cccccc.", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_usable_id_token(c.token), c.usable) << c.token;
}

}  // namespace
}  // namespace ov::client
