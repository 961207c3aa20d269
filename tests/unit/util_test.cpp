#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"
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

// Only a commit changes the target; whatever happens, no temporary sibling stays behind.
TEST(UtilTest, ASaveFileReplacesItsTargetOnlyOnCommit) {
    ov::test::TempDir dir;
    std::string target = dir.file("data.json");
    ov::test::write_file(target, "old");
    auto entries = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
        return n;
    };
    {
        ov::SaveFile file;
        ASSERT_FALSE(ov::save_file_open(file, target));
        EXPECT_EQ(entries(), 2u);
        ASSERT_FALSE(ov::save_file_append(file, "half"));
        ov::save_file_abort(file);
    }
    EXPECT_EQ(ov::test::read_file(target), "old");
    {
        ov::SaveFile file;
        ASSERT_FALSE(ov::save_file_open(file, target));
        ASSERT_FALSE(ov::save_file_append(file, "dropped"));
    }  // dropped without a commit
    EXPECT_EQ(ov::test::read_file(target), "old");
    EXPECT_EQ(entries(), 1u);

    ov::SaveFile file;
    ASSERT_FALSE(ov::save_file_open(file, target));
    ASSERT_FALSE(ov::save_file_append(file, "new "));
    ASSERT_FALSE(ov::save_file_append(file, "content"));
    ASSERT_FALSE(ov::save_file_commit(file));
    EXPECT_EQ(ov::test::read_file(target), "new content");
    struct stat status {};
    ::stat(target.c_str(), &status);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(), 1u);

    // A rename that can't happen (the target is a folder) leaves no temporary file either.
    ASSERT_FALSE(ov::create_dirs(dir.file("folder"), 0700));
    EXPECT_EQ(ov::replace_file(dir.file("folder"), "x"), ov::os_error_text(EISDIR));
    EXPECT_EQ(entries(), 2u);
}

// The data folder's warning at start says what is wrong with a folder that can't be trusted, and the folder
// (or what a link points to) keeps its modes.
TEST(UtilTest, APrivateFolderThatIsALinkOrAnotherUsersIsNamedSo) {
    ov::test::TempDir dir;
    std::string elsewhere = dir.file("elsewhere"), link = dir.file("link");
    ASSERT_FALSE(ov::create_dirs(elsewhere, 0755));
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
    auto mode = [&] {
        struct stat status {};
        ::stat(elsewhere.c_str(), &status);
        return status.st_mode & 07777;
    };
    EXPECT_EQ(ov::tighten_private_folder(link), link + " is a link, which is not followed");
    EXPECT_EQ(mode(), 0755u);
    if (::geteuid() == 0) {  // only root can give a folder to another user
        ASSERT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
        EXPECT_EQ(ov::tighten_private_folder(elsewhere), elsewhere + " belongs to another user");
        EXPECT_EQ(mode(), 0755u);
        ::chown(elsewhere.c_str(), 0, 0);
    }
    EXPECT_EQ(ov::tighten_private_folder(dir.file("missing")), ov::os_error_text(ENOENT));
}

// What a kill left beside a target goes; the target, other files' leftovers and look-alikes stay.
TEST(UtilTest, StaleTemporarySiblingsOfATargetAreRemoved) {
    ov::test::TempDir dir;
    const char* names[] = {"progress.json", "progress.json.tmp-Ab12Cd", "progress.json.tmp-zzzzzz",
                           "progress.json.tmp-short", "progress.json.tmp-toolong1", "other.json.tmp-Ab12Cd",
                           "xprogress.json.tmp-Ab12Cd", "progress.json.tmp"};
    for (const char* name : names) ov::test::write_file(dir.file(name), "x");
    ov::remove_stale_save_files(dir.file("progress.json"));
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.insert(e.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"progress.json", "progress.json.tmp-short", "progress.json.tmp-toolong1",
                                           "other.json.tmp-Ab12Cd", "xprogress.json.tmp-Ab12Cd", "progress.json.tmp"}));
    ov::remove_stale_save_files(dir.file("missing-folder/progress.json"));  // nothing to read: nothing happens
}

}  // namespace
