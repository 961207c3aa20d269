// Software update: minisign verification, the check answer, the development overrides, and the download and
// install of a signed package over a stand-in program file served by the fake service.
#include <gtest/gtest.h>

#include <csignal>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"
#include "shell/minisign.h"
#include "shell/updater.h"
#include "support/api_fixture.h"
#include "support/fake_service.h"
#include "support/minisign_signer.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace ov::shell {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// The ELF header of a 64-bit program and a body after it; the header's fields as given.
std::string elf_program(std::uint16_t machine, unsigned char elf_class = ELFCLASS64,
                        unsigned char byte_order = ELFDATA2LSB, std::uint16_t type = ET_DYN) {
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = elf_class;
    header.e_ident[EI_DATA] = byte_order;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = type;
    header.e_machine = machine;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof header;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + std::string(3000, 'x');
}

// A program for this machine, NULs included, so the download and install carry binary content unchanged.
const std::string kPackage = elf_program(kPackageMachine);
const std::uint16_t kOtherMachine = kPackageMachine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;

MinisignKey key_of(const test::MinisignKeyPair& pair) {
    return std::get<MinisignKey>(parse_minisign_key(test::minisign_public_key_text(pair)));
}

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MinisignTest, AcceptsOnlyAnUntouchedPrehashedSignatureOfTheTrustedKey) {
    TempDir dir;
    std::string path = dir.file("package");
    test::write_file(path, kPackage);
    auto trusted = test::make_minisign_key_pair();
    auto other = test::make_minisign_key_pair();
    std::string valid = test::minisign_signature(trusted, kPackage);
    std::string changed_byte = kPackage;
    changed_byte[100] ^= 1;
    std::string no_global = valid.substr(0, valid.rfind('\n', valid.size() - 2) + 1);
    std::string bad_base64 = valid;
    bad_base64.replace(bad_base64.find('\n') + 1, 4, "!!!!");

    struct Case {
        const char* name;
        std::string signature;
        bool accepted;
    } cases[] = {
        {"valid", valid, true},
        {"signature of other bytes", test::minisign_signature(trusted, changed_byte), false},
        {"trusted comment changed", test::with_trusted_comment(valid, "timestamp:1\tfile:evil"), false},
        {"another key with the trusted id",
         test::minisign_signature(test::with_key_id(other, trusted.key_id), kPackage), false},
        {"another key id", test::minisign_signature(other, kPackage), false},
        {"legacy Ed", test::minisign_signature(trusted, kPackage, "timestamp:1", "Ed"), false},
        {"bad Base64", bad_base64, false},
        {"global line missing", no_global, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto refused = verify_minisign_file(key_of(trusted), path, c.signature);
        EXPECT_EQ(!refused.has_value(), c.accepted) << c.name << ": " << refused.value_or("accepted");
    }

    // The same valid signature over a file with one byte changed.
    test::write_file(path, changed_byte);
    EXPECT_TRUE(verify_minisign_file(key_of(trusted), path, valid));
}

TEST(MinisignTest, PublicKeyTextIsTheBase64OfTheKeyFile) {
    auto pair = test::make_minisign_key_pair();
    std::string text = test::minisign_public_key_text(pair);
    EXPECT_EQ(text.size(), 152u);
    auto key = parse_minisign_key(text);
    ASSERT_TRUE(std::holds_alternative<MinisignKey>(key));
    EXPECT_EQ(std::get<MinisignKey>(key).key_id, pair.key_id);
    EXPECT_EQ(std::get<MinisignKey>(key).public_key, pair.public_key);
    for (std::string bad : {std::string(""), std::string("not base64!"), test::base64_text("one line only\n"),
                            test::base64_text("comment\n" + test::base64_text("Ed12345678short") + "\n")})
        EXPECT_TRUE(std::holds_alternative<std::string>(parse_minisign_key(bad))) << bad;
    // The embedded release key is usable.
    EXPECT_TRUE(std::holds_alternative<MinisignKey>(parse_minisign_key(build_embedded_config().update.public_key)));
}

TEST(UpdateCheckTest, AnswersAreReadByStatusVersionAndTransport) {
    std::string signature = test::base64_text("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n");
    auto offer = [&](const std::string& version, const std::string& url) {
        nlohmann::json body = {{"version", version}, {"notes", "n"}, {"signature", signature}};
        if (!url.empty()) body["url"] = url;
        return body.dump();
    };
    enum Outcome { None, Offer, Fails };
    struct Case {
        const char* name;
        long status;
        std::string body;
        const char* current;
        bool dev_build;
        Outcome expected;
    } cases[] = {
        {"204", 204, "", "1.0.3", false, None},
        {"newer", 200, offer("1.0.4", "https://cdn.example/a?t=1"), "1.0.3", false, Offer},
        {"equal", 200, offer("1.0.3", "https://cdn.example/a"), "1.0.3", false, None},
        {"older", 200, offer("1.0.2", "https://cdn.example/a"), "1.0.3", false, None},
        {"1.0.10 after 1.0.9", 200, offer("1.0.10", "https://cdn.example/a"), "1.0.9", false, Offer},
        {"500", 500, "{}", "1.0.3", false, Fails},
        {"not JSON", 200, "<html>", "1.0.3", false, Fails},
        {"no url", 200, offer("1.0.4", ""), "1.0.3", false, Fails},
        {"bad version", 200, offer("1.0.4-beta", "https://cdn.example/a"), "1.0.3", false, Fails},
        {"http outside development", 200, offer("1.0.4", "http://127.0.0.1:1/a"), "1.0.3", false, Fails},
        {"file url", 200, offer("1.0.4", "file:///tmp/a"), "1.0.3", true, Fails},
        {"http elsewhere in development", 200, offer("1.0.4", "http://cdn.example/a"), "1.0.3", true, Fails},
        {"http loopback in development", 200, offer("1.0.4", "http://127.0.0.1:9/a"), "1.0.3", true, Offer},
    };
    for (const auto& c : cases) {
        CheckResult result = read_check_answer(c.status, c.body, c.current, c.dev_build);
        Outcome got = std::holds_alternative<std::string>(result)                   ? Fails
                      : std::get<std::optional<UpdateOffer>>(result).has_value() ? Offer
                                                                                   : None;
        EXPECT_EQ(got, c.expected) << c.name;
    }
    EXPECT_TRUE(version_newer("1.0.10", "1.0.9"));
    EXPECT_FALSE(version_newer("1.0.9", "1.0.10"));
    EXPECT_FALSE(version_newer("2.0", "1.0.3"));
}

TEST(UpdateCheckTest, DevelopmentVariablesReplaceHostAndKeyOnlyWhenUsable) {
    UpdateSettings embedded = build_embedded_config().update;
    std::string test_key = test::minisign_public_key_text(test::make_minisign_key_pair());
    auto env_of = [](std::map<std::string, std::string> values) {
        return [values](const char* name) -> std::optional<std::string> {
            auto it = values.find(name);
            return it == values.end() ? std::nullopt : std::optional(it->second);
        };
    };
    auto dev = update_source(embedded, env_of({{"OV_UPDATE_URL", "http://127.0.0.1:4321/"},
                                               {"OV_UPDATE_PUBLIC_KEY", test_key}}),
                             true);
    EXPECT_EQ(dev.endpoint, "http://127.0.0.1:4321/api/agent/update/{{target}}/{{arch}}/{{current_version}}");
    EXPECT_EQ(dev.public_key, test_key);
    EXPECT_EQ(update_request_url({dev.endpoint, ""}, kUpdateTarget, kUpdateArch, "1.0.3"),
              "http://127.0.0.1:4321/api/agent/update/linux/x86_64/1.0.3");

    auto release = update_source(embedded, env_of({{"OV_UPDATE_URL", "https://evil.example"},
                                                   {"OV_UPDATE_PUBLIC_KEY", test_key}}),
                                 false);
    EXPECT_EQ(release.endpoint, embedded.endpoint);
    EXPECT_EQ(release.public_key, embedded.public_key);

    for (const char* url : {"http://updates.example", "file:///tmp", "https://", "https://h/path", "ftp://127.0.0.1"}) {
        auto kept = update_source(embedded, env_of({{"OV_UPDATE_URL", url}}), true);
        EXPECT_EQ(kept.endpoint, embedded.endpoint) << url;
    }
    auto bad_key = update_source(embedded, env_of({{"OV_UPDATE_PUBLIC_KEY", test_key.substr(0, 100)}}), true);
    EXPECT_EQ(bad_key.public_key, embedded.public_key);
}

// A stand-in program in a fresh folder and an updater that replaces it from the fake service.
struct UpdateFixture : ::testing::Test {
    TempDir dir;
    test::FakeService service;
    test::MinisignKeyPair key = test::make_minisign_key_pair();
    std::string program = dir.file("orvane-agent");
    std::string old_program = "#!/bin/sh\necho old program\n";
    Updater updater;

    void SetUp() override {
        test::write_file(program, old_program);
        ::chmod(program.c_str(), 0750);
        updater.source = {service.url() + "/api/agent/update/{{target}}/{{arch}}/{{current_version}}",
                          test::minisign_public_key_text(key), true};
        updater.current_version = "1.0.3";
        updater.program_path = program;
    }

    void offer(const std::string& bytes, const std::string& signature, const std::string& version = "1.0.4") {
        service.offer_update(version, bytes, signature);
        CheckResult found = check_for_update(updater);
        ASSERT_TRUE(std::holds_alternative<std::optional<UpdateOffer>>(found)) << std::get<std::string>(found);
        ASSERT_TRUE(std::get<std::optional<UpdateOffer>>(found));
    }

    void expect_untouched() {
        EXPECT_EQ(test::read_file(program), old_program);
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"orvane-agent"});
    }
};

TEST_F(UpdateFixture, ASignedPackageReplacesTheProgramKeepingItsMode) {
    offer(kPackage, test::update_signature(key, kPackage, "1.0.4"));
    auto check = service.requests("GET", "/api/agent/update/linux/x86_64/1.0.3");
    EXPECT_EQ(check.size(), 1u);
    ASSERT_FALSE(download_update(updater, "1.0.4"));
    EXPECT_EQ(files_in(dir.path()).size(), 2u);  // the package waits beside the program
    EXPECT_EQ(test::read_file(program), old_program);

    ASSERT_FALSE(install_update(updater, false));
    EXPECT_EQ(test::read_file(program), kPackage);
    struct stat st{};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"orvane-agent"});
    EXPECT_EQ(install_update(updater, false), "no update has been downloaded");
}

TEST_F(UpdateFixture, NoCheckNoSignatureNoInstall) {
    // Nothing offered: 204, and nothing to download.
    CheckResult none = check_for_update(updater);
    ASSERT_TRUE(std::holds_alternative<std::optional<UpdateOffer>>(none));
    EXPECT_FALSE(std::get<std::optional<UpdateOffer>>(none));
    EXPECT_TRUE(download_update(updater, "1.0.4"));

    // A package signed for other bytes never becomes pending.
    offer(kPackage + "x", test::update_signature(key, kPackage, "1.0.4"));
    EXPECT_TRUE(download_update(updater, "1.0.4"));
    EXPECT_TRUE(install_update(updater, false));
    expect_untouched();

    // Another key carrying the trusted id, and a changed trusted comment.
    offer(kPackage, test::minisign_signature(test::with_key_id(test::make_minisign_key_pair(), key.key_id), kPackage));
    EXPECT_TRUE(download_update(updater, "1.0.4"));
    offer(kPackage, test::with_trusted_comment(test::update_signature(key, kPackage, "1.0.4"), "file:other"));
    EXPECT_TRUE(download_update(updater, "1.0.4"));
    expect_untouched();

    // Only the version of the last check is downloaded.
    offer(kPackage, test::update_signature(key, kPackage, "1.0.4"));
    auto downloads = [&] {
        std::size_t n = 0;
        for (const auto& r : service.requests()) n += r.path.rfind("/downloads/", 0) == 0;
        return n;
    };
    std::size_t before = downloads();
    EXPECT_TRUE(download_update(updater, "1.0.5"));
    EXPECT_EQ(downloads(), before);
    expect_untouched();
}

TEST_F(UpdateFixture, AnOlderReleaseOfferedAsNewerIsRefusedBeforeItsDownload) {
    auto downloads = [&] {
        std::size_t n = 0;
        for (const auto& r : service.requests()) n += r.path.rfind("/downloads/", 0) == 0;
        return n;
    };
    struct Case {
        const char* name;
        std::string signature;
        std::string refusal;
    } cases[] = {
        {"the genuine package of 1.0.2", test::update_signature(key, kPackage, "1.0.2"),
         "the update signature is refused: the signature is for version 1.0.2, not 9.9.9"},
        {"a signature that names no version", test::minisign_signature(key, kPackage),
         "the update signature is refused: the signature names no version"},
        {"the version changed after signing",
         test::with_trusted_comment(test::update_signature(key, kPackage, "1.0.2"), "version:9.9.9 file:orvane-agent"),
         "the update signature is refused: the trusted comment signature does not match"},
    };
    for (const auto& c : cases) {
        offer(kPackage, c.signature, "9.9.9");
        EXPECT_EQ(download_update(updater, "9.9.9"), c.refusal) << c.name;
        EXPECT_EQ(downloads(), 0u) << c.name;
        EXPECT_FALSE(updater.pending) << c.name;
        EXPECT_EQ(install_update(updater, false), "no update has been downloaded") << c.name;
        expect_untouched();
    }
    // Signed for the version it is offered as, the same bytes install.
    offer(kPackage, test::update_signature(key, kPackage, "9.9.9"), "9.9.9");
    ASSERT_FALSE(download_update(updater, "9.9.9"));
    ASSERT_FALSE(install_update(updater, false));
    EXPECT_EQ(test::read_file(program), kPackage);
}

// The release key signs the builds for every processor: one for another machine, or a file that is no
// program at all, renamed over the program would never start again.
TEST_F(UpdateFixture, ASignedPackageThatIsNotAProgramForThisMachineIsRefusedAndTheProgramStays) {
    const std::string foreign = "the package is not a program for this machine: ";
    struct Case {
        const char* name;
        std::string bytes;
        std::string refusal;
    } cases[] = {
        {"another machine", elf_program(kOtherMachine),
         foreign + format("it is built for ELF machine {}, not {}", kOtherMachine, kPackageMachine)},
        {"a shell script", "#!/bin/sh\nexec /usr/bin/true\n", foreign + "it is not an ELF file"},
        {"a gzip archive", std::string("\x1f\x8b\x08\0\0\0\0\0", 8) + std::string(100, 'z'),
         foreign + "it is not an ELF file"},
        {"empty", "", foreign + "it is not an ELF file"},
        {"32-bit", elf_program(kPackageMachine, ELFCLASS32), foreign + "it is not a 64-bit program"},
        {"big-endian", elf_program(kPackageMachine, ELFCLASS64, ELFDATA2MSB),
         foreign + "its byte order is not this machine's"},
        {"an object file", elf_program(kPackageMachine, ELFCLASS64, ELFDATA2LSB, ET_REL),
         foreign + "it is not an executable"},
        {"a header cut short", kPackage.substr(0, 40), foreign + "its ELF header is cut short"},
    };
    for (const auto& c : cases) {
        offer(c.bytes, test::update_signature(key, c.bytes, "1.0.4"));
        EXPECT_EQ(download_update(updater, "1.0.4"), c.refusal) << c.name;
        EXPECT_FALSE(updater.pending) << c.name;
        EXPECT_EQ(install_update(updater, false), "no update has been downloaded") << c.name;
        expect_untouched();
    }

    // Checked again before the rename: a signed package for another machine that became pending is not
    // installed, and goes.
    std::string other = elf_program(kOtherMachine);
    std::string waiting = dir.file(".orvane-agent.update-Ab12Cd");
    test::write_file(waiting, other);
    updater.pending = Updater::Pending{"1.0.4", waiting, test::update_signature(key, other, "1.0.4")};
    EXPECT_EQ(install_update(updater, false),
              foreign + format("it is built for ELF machine {}, not {}", kOtherMachine, kPackageMachine));
    expect_untouched();
}

// What runs killed before their install left beside the program goes; look-alikes, links and
// folders stay, and so does what a link leads to.
TEST_F(UpdateFixture, DownloadsAKillLeftBesideTheProgramAreRemoved) {
    TempDir elsewhere;
    std::string target = elsewhere.file("kept");
    test::write_file(target, "not ours to remove");
    const std::vector<std::string> stale = {".orvane-agent.update-Ab12Cd", ".orvane-agent.update-zzzzzz",
                                            ".orvane-agent.update-000000"};
    const std::vector<std::string> kept = {".orvane-agent.update-Ab12C",  ".orvane-agent.update-Ab12Cd7",
                                           ".orvane-agent.update-Ab-2Cd", "orvane-agent.update-Ab12Cd",
                                           ".other-agent.update-Ab12Cd",  ".orvane-agent.tmp-Ab12Cd"};
    for (const auto& name : stale) test::write_file(dir.file(name), kPackage);
    for (const auto& name : kept) test::write_file(dir.file(name), kPackage);
    ASSERT_EQ(::symlink(target.c_str(), dir.file(".orvane-agent.update-Link01").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file(".orvane-agent.update-Fold01").c_str(), 0700), 0);
    bool as_root = ::geteuid() == 0;
    if (as_root) {  // another user's file of the same name
        test::write_file(dir.file(".orvane-agent.update-Their1"), kPackage);
        ASSERT_EQ(::chown(dir.file(".orvane-agent.update-Their1").c_str(), 65534, 65534), 0);
    }

    remove_stale_downloads(program);

    std::vector<std::string> expected = kept;
    expected.push_back("orvane-agent");
    expected.push_back(".orvane-agent.update-Link01");
    expected.push_back(".orvane-agent.update-Fold01");
    if (as_root) expected.push_back(".orvane-agent.update-Their1");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(dir.path()), expected);
    EXPECT_EQ(test::read_file(program), old_program);
    EXPECT_EQ(test::read_file(target), "not ours to remove");

    // A program file deleted since start names no folder to clean.
    test::write_file(dir.file(".orvane-agent.update-Ab12Cd"), kPackage);
    remove_stale_downloads(program + " (deleted)");
    EXPECT_TRUE(path_exists(dir.file(".orvane-agent.update-Ab12Cd")));
}

TEST(UpdateSignatureTest, SignedVersionIsTheOneVersionFieldOfTheTrustedComment) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"version:1.0.4 file:orvane-agent", "1.0.4"},
        {"timestamp:1765700000\tversion:1.0.4\tfile:orvane-agent", "1.0.4"},
        {"  version:1.0.10  ", "1.0.10"},
        {"timestamp:1765700000\tfile:orvane-agent", std::nullopt},
        {"version:1.0.4 version:1.0.5", std::nullopt},
        {"version:1.0.4 version:1.0.4", std::nullopt},
        {"version: 1.0.4", std::nullopt},
        {"oldversion:1.0.2 file:orvane-agent", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [comment, version] : cases) EXPECT_EQ(signed_version(comment), version) << comment;
}

TEST_F(UpdateFixture, AnswersAndPackagesPastTheirCapsAreRefusedAndLeaveNothingBehind) {
    const std::string check_path = "/api/agent/update/linux/x86_64/1.0.3";
    // An offer padded through its notes to exactly `size` bytes.
    auto answer_of_size = [&](std::size_t size) {
        nlohmann::json body{{"version", "1.0.4"}, {"notes", ""}, {"url", service.url() + "/downloads/x"},
                            {"signature", test::base64_text(test::update_signature(key, kPackage, "1.0.4"))}};
        body["notes"] = std::string(size - body.dump().size(), 'n');
        return body.dump();
    };
    for (bool chunked : {false, true}) {
        service.script("GET", check_path, test::Answer{200, answer_of_size(kMaxCheckAnswerBytes), "application/json", {}, chunked});
        CheckResult at_cap = check_for_update(updater);
        EXPECT_TRUE(std::holds_alternative<std::optional<UpdateOffer>>(at_cap)) << chunked;
        service.script("GET", check_path, test::Answer{200, answer_of_size(kMaxCheckAnswerBytes + 1), "application/json", {}, chunked});
        CheckResult over = check_for_update(updater);
        ASSERT_TRUE(std::holds_alternative<std::string>(over)) << chunked;
        EXPECT_EQ(std::get<std::string>(over), "the update answer is larger than 64 KiB") << chunked;
        service.clear_scripts();
    }

    const std::string package_path = "/downloads/orvane-agent-1.0.4-";
    std::size_t serial = 0;
    for (bool chunked : {false, true}) {
        for (std::uint64_t cap : {std::uint64_t{kPackage.size()}, std::uint64_t{kPackage.size() - 1}}) {
            updater.max_package_bytes = cap;
            offer(kPackage, test::update_signature(key, kPackage, "1.0.4"));
            service.script("GET", package_path + std::to_string(++serial),
                           test::Answer{200, kPackage, "application/octet-stream", {}, chunked});
            auto failed = download_update(updater, "1.0.4");
            if (cap == kPackage.size()) {
                EXPECT_EQ(failed, std::nullopt) << chunked;
                discard_pending_update(updater);
            } else {
                EXPECT_EQ(failed, format("the package is larger than {} bytes", cap)) << chunked;
            }
            expect_untouched();
        }
    }
}

TEST_F(UpdateFixture, AnOpenSessionHoldsTheInstallUntilItEnds) {
    offer(kPackage, test::update_signature(key, kPackage, "1.0.4"));
    ASSERT_FALSE(download_update(updater, "1.0.4"));
    EXPECT_EQ(install_update(updater, true), kSessionOpenRefusal);
    EXPECT_EQ(test::read_file(program), old_program);
    ASSERT_FALSE(install_update(updater, false));
    EXPECT_EQ(test::read_file(program), kPackage);
}

TEST_F(UpdateFixture, APackageNeverInstalledIsRemovedAtTheEndOfTheRun) {
    offer(kPackage, test::update_signature(key, kPackage, "1.0.4"));
    ASSERT_FALSE(download_update(updater, "1.0.4"));
    EXPECT_EQ(files_in(dir.path()).size(), 2u);
    discard_pending_update(updater);
    expect_untouched();
}

TEST_F(UpdateFixture, APackageChangedAfterTheDownloadIsRefusedAndRemoved) {
    offer(kPackage, test::update_signature(key, kPackage, "1.0.4"));
    ASSERT_FALSE(download_update(updater, "1.0.4"));
    ASSERT_TRUE(updater.pending);
    test::write_file(updater.pending->path, kPackage + "tail");
    EXPECT_TRUE(install_update(updater, false));
    expect_untouched();
}

TEST_F(UpdateFixture, AProgramFileDeletedSinceStartIsNeverWritten) {
    offer(kPackage, test::update_signature(key, kPackage, "1.0.4"));
    ASSERT_FALSE(download_update(updater, "1.0.4"));
    updater.program_path = program + " (deleted)";
    EXPECT_TRUE(install_update(updater, false));
    expect_untouched();
}

TEST_F(UpdateFixture, FailedChecksAndDownloadsLeaveNothingBehind) {
    service.script("GET", "/api/agent/update/linux/x86_64/1.0.3", test::Answer::json(500, {{"error", "down"}}));
    EXPECT_TRUE(std::holds_alternative<std::string>(check_for_update(updater)));
    service.clear_scripts();

    offer(kPackage, test::update_signature(key, kPackage, "1.0.4"));
    service.script("GET", "/downloads/orvane-agent-1.0.4-1", test::Answer{500, "", "text/plain"});
    EXPECT_TRUE(download_update(updater, "1.0.4"));
    expect_untouched();
}

TEST_F(UpdateFixture, ShellOperationsAnswerThePageAndHoldTheInstallWhileASessionIsOpen) {
    service.offer_update("1.0.4", kPackage, test::update_signature(key, kPackage, "1.0.4"), "Faster sign-in");
    std::shared_ptr<Updater> shared(&updater, [](Updater*) {});  // the fixture owns it
    WorkerPool pool;
    std::atomic<bool> session_open{true}, restarted{false};
    UpdateServices services{[&] { return session_open.load(); }, [&] { restarted = true; }};
    auto call = [&](const std::string& operation, const Json& args) {
        std::promise<Outcome> answer;
        auto future = answer.get_future();
        run_update_operation(shared, services, pool, operation, args, [&answer](Outcome o) { answer.set_value(o); });
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready) << operation;
        return future.get();
    };

    Outcome found = call("updater:check", Json::object());
    ASSERT_TRUE(found.ok) << found.value;
    EXPECT_EQ(found.value.dump(), R"({"version":"1.0.4","currentVersion":"1.0.3","notes":"Faster sign-in"})");
    Outcome no_version = call("updater:download", Json::object());
    EXPECT_EQ(no_version.value, "invalid args `version` for command `updater:download`: expected a string");
    EXPECT_TRUE(call("updater:download", {{"version", "1.0.4"}}).ok);

    Outcome held = call("updater:install", Json::object());
    EXPECT_FALSE(held.ok);
    EXPECT_EQ(held.value, kSessionOpenRefusal);
    EXPECT_EQ(test::read_file(program), old_program);
    session_open = false;
    EXPECT_TRUE(call("updater:install", Json::object()).ok);
    EXPECT_EQ(test::read_file(program), kPackage);

    bool answered = false;
    run_update_operation(shared, services, pool, "process:restart", Json::object(), [&](Outcome) { answered = true; });
    EXPECT_TRUE(restarted);
    EXPECT_FALSE(answered);
}

TEST_F(UpdateFixture, ASelfSignedHttpsEndpointFailsTheCheck) {
    std::string cert = dir.file("cert.pem"), key_file = dir.file("key.pem");
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                           key_file + " -out " + cert + " >/dev/null 2>&1")
                              .c_str()),
              0);
    int port = test::free_port();
    test::ChildProcess server({"/usr/bin/openssl", "s_server", "-quiet", "-www", "-accept", std::to_string(port),
                               "-cert", cert, "-key", key_file},
                              test::base_environment());
    auto listening = [port] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    };
    ASSERT_TRUE(test::wait_until(listening, 10s));
    updater.source.endpoint = "https://127.0.0.1:" + std::to_string(port) + "/api/agent/update/{{target}}/{{arch}}/{{current_version}}";
    CheckResult result = check_for_update(updater);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    server.signal(SIGTERM);
    EXPECT_EQ(test::read_file(program), old_program);
}

}  // namespace
}  // namespace ov::shell
