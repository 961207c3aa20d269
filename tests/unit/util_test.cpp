#include <gtest/gtest.h>

#include <string>

#include "util.h"

namespace {

struct LowerCase {
    const char* given;
    const char* expected;
};

// The full mapping in the root locale: never the Turkish dotless rules, whatever the process's locale says.
const LowerCase kLowerCases[] = {
    {"Beta", "beta"},
    {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                                              // İ → i + U+0307
    {"I", "i"},                                                                            // not ı
    {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},                  // ΟΔΟΣ → οδος
    {"\xCE\x91\xCE\xA3 x", "\xCE\xB1\xCF\x82 x"},                                           // ΑΣ → ας
    {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                                             // ÉTÉ → été
    {"", ""},
    {"a\xFF" "B", "a\xEF\xBF\xBD" "b"},                                                     // invalid byte → U+FFFD
};

TEST(UtilTest, LowerCasesWithTheFullUnicodeMappingInTheRootLocale) {
    for (const auto& c : kLowerCases) EXPECT_EQ(ov::to_lower_unicode(c.given), c.expected) << c.given;
}

}  // namespace
