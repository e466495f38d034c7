#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "VelvaneCore/codebook/RecoveryVault.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using velvane::testsupport::TemporaryFolder;

namespace {

const std::string password = "correct horse";  // 13 characters

RecoveryPayload samplePayload() {
    return RecoveryPayload("txt", "王小明住在台北市。\n電話 0912-345-678\n", "〔R0000000A〕住在台北市。\n",
                           {{"〔R0000000A〕", "王小明"}, {"電○1", "0912-345-678"}});
}

std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RedactError& error) {
        return error.description();
    }
    return "";
}

RecoveryVault::RandomSource fixedRandom() {
    auto counter = std::make_shared<unsigned char>(0);
    return [counter](unsigned char* buffer, size_t size) {
        for (size_t i = 0; i < size; ++i) buffer[i] = (*counter)++;
        return true;
    };
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string reference(const std::string& arguments, const std::string& secret) {
    std::string script = std::string(VELVANE_SOURCE_DIR) + "/tests/VelvaneCore/recovery/restore_reference.py";
    return velvane::testsupport::commandOutput("RESTORE_PASSWORD='" + secret + "' /usr/bin/python3 '" + script + "' " +
                                               arguments + " 2>&1");
}

std::string plainJSON(const std::function<void(nlohmann::ordered_json&)>& change) {
    auto object = nlohmann::ordered_json::parse(samplePayload().encoded());
    change(object);
    return object.dump();
}

}  // namespace

TEST(RecoveryVault, sealedFileOpensOnlyWithItsPassword) {
    RecoveryPayload payload = samplePayload();
    std::string sealed = RecoveryVault::seal(payload, password);
    EXPECT_EQ(sealed.substr(0, 16), "VELVN-RESTORE-1\n");
    EXPECT_EQ(sealed.size(), 60 + payload.encoded().size());
    EXPECT_EQ(RecoveryVault::open(sealed, password), payload);
    EXPECT_NE(RecoveryVault::seal(payload, password), sealed) << "salt and nonce are new for every file";
    for (const std::string& wrong : {std::string("correct horsE"), std::string(), std::string(1025, 'a')})
        EXPECT_EQ(messageOf([&] { RecoveryVault::open(sealed, wrong); }), RecoveryVault::unreadableMessage);
}

TEST(RecoveryVault, plainFileIsThePayloadAndOpensWithAnyPassword) {
    RecoveryPayload payload = samplePayload();
    std::string plain = RecoveryVault::seal(payload, "");
    EXPECT_EQ(plain.front(), '{');
    EXPECT_EQ(plain.find('\n'), std::string::npos);
    EXPECT_EQ(RecoveryVault::open(plain, ""), payload);
    EXPECT_EQ(RecoveryVault::open(plain, "anything at all"), payload);
}

TEST(RecoveryVault, everyTamperedByteGivesTheOneUnreadableMessage) {
    std::string sealed = RecoveryVault::seal(samplePayload(), password);
    const size_t n = sealed.size();
    for (size_t offset : {size_t(0), size_t(15), size_t(16), size_t(31), size_t(32), size_t(43), size_t(44), n - 17,
                          n - 1}) {
        std::string changed = sealed;
        changed[offset] = char(changed[offset] ^ 0x01);
        EXPECT_EQ(messageOf([&] { RecoveryVault::open(changed, password); }), RecoveryVault::unreadableMessage)
            << "offset " << offset;
    }
    for (size_t size : {size_t(60), size_t(61)}) {
        std::string truncated = sealed.substr(0, size);
        EXPECT_EQ(messageOf([&] { RecoveryVault::open(truncated, password); }), RecoveryVault::unreadableMessage)
            << size << " bytes";
    }
}

TEST(RecoveryVault, payloadsBreakingAnInvariantAreUnreadable) {
    std::string oversized(size_t(RecoveryPayload::originalLimit) + 1, 'x');
    struct Case {
        const char* what;
        std::string json;
    };
    std::vector<Case> cases{
        {"version 2", plainJSON([](auto& o) { o["version"] = 2; })},
        {"upper-case extension", plainJSON([](auto& o) { o["fileExtension"] = "DOCX"; })},
        {"nine-character extension", plainJSON([](auto& o) { o["fileExtension"] = "abcdefghi"; })},
        {"empty extension", plainJSON([](auto& o) { o["fileExtension"] = ""; })},
        {"original over 32 MiB",
         RecoveryPayload("txt", oversized, "x", {{"〔R0000000A〕", "王"}}).encoded()},
        {"upper-case originalHash",
         plainJSON([](auto& o) {
             std::string hash = o["originalHash"];
             for (char& c : hash) c = char(std::toupper(c));
             o["originalHash"] = hash;
         })},
        {"hash of other bytes", plainJSON([](auto& o) { o["originalHash"] = std::string(64, 'a'); })},
        {"duplicate token",
         plainJSON([](auto& o) { o["entries"].push_back({{"token", "電○1"}, {"original", "別的"}}); })},
        {"empty original in an entry", plainJSON([](auto& o) { o["entries"][0]["original"] = ""; })},
        {"empty token", plainJSON([](auto& o) { o["entries"][0]["token"] = ""; })},
        {"missing key", plainJSON([](auto& o) { o.erase("redactedHash"); })},
        {"version as text", plainJSON([](auto& o) { o["version"] = "1"; })},
        {"Base64 with a line break", plainJSON([](auto& o) { o["original"] = "AAAA\nAAAA"; })},
        {"Base64 without padding", plainJSON([](auto& o) { o["original"] = "QQ"; })},
        {"not JSON", "{\"version\":1,"},
        {"JSON array", "[1,2,3]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(messageOf([&] { RecoveryVault::open(c.json, ""); }), RecoveryVault::unreadableMessage) << c.what;
    }
    std::string foreignOutput = plainJSON([](auto& o) { o["redactedHash"] = std::string(64, '0'); });
    EXPECT_NO_THROW(RecoveryVault::open(foreignOutput, ""));
}

TEST(RecoveryVault, sizeCapIsOneHundredTwentyEightMiB) {
    std::string data = RecoveryVault::header();
    data.resize(size_t(RecoveryVault::fileLimit), 'x');
    EXPECT_EQ(messageOf([&] { RecoveryVault::open(data, password); }), RecoveryVault::unreadableMessage);
    data.push_back('x');
    EXPECT_EQ(messageOf([&] { RecoveryVault::open(data, password); }), "還原檔過大。");
}

TEST(RecoveryVault, passwordRulesCountCharactersAndBytes) {
    RecoveryPayload payload = samplePayload();
    std::string emoji;
    for (int i = 0; i < 12; ++i) emoji += "😀";
    std::string combined;  // 11 characters, each a base letter with a combining accent
    for (int i = 0; i < 11; ++i) combined += "e\xCC\x81";
    struct Case {
        const char* what;
        std::string password;
        std::string message;  // empty: accepted
    };
    std::vector<Case> cases{
        {"11 characters", "abcdefghijk", RecoveryVault::shortPasswordMessage},
        {"12 characters", "abcdefghijkl", ""},
        {"12 emoji", emoji, ""},
        {"11 characters with combining marks", combined, RecoveryVault::shortPasswordMessage},
        {"12 characters with combining marks", combined + "e\xCC\x81", ""},
        {"1,025 bytes", std::string(1025, 'a'), "還原密碼過長。"},
        {"1,024 bytes", std::string(1024, 'a'), ""},
    };
    for (const Case& c : cases) {
        std::string sealed;
        std::string message = messageOf([&] { sealed = RecoveryVault::seal(payload, c.password); });
        EXPECT_EQ(message, c.message) << c.what;
        if (c.message.empty()) {
            EXPECT_EQ(RecoveryVault::open(sealed, c.password), payload) << c.what;
        }
    }
}

TEST(RecoveryVault, exactOriginalNeedsTheUnchangedOutput) {
    RecoveryPayload payload = samplePayload();
    EXPECT_EQ(RecoveryVault::exactOriginal(payload, "〔R0000000A〕住在台北市。\n"), payload.original);
    EXPECT_EQ(messageOf([&] { RecoveryVault::exactOriginal(payload, "〔R0000000A〕住在台北市。"); }),
              "這份文件與還原檔不符。完整原檔還原須選擇當時匯出的去識別化文件。");
}

TEST(RecoveryVault, referenceImplementationAgreesByteForByte) {
    TemporaryFolder folder;
    RecoveryPayload payload = samplePayload();
    std::string sealed = RecoveryVault::seal(payload, password, fixedRandom());
    writeFile(folder / "ours.vvrestore", sealed);

    // The reference opens what we sealed and finds the same payload.
    std::string opened = reference("open '" + (folder / "ours.vvrestore").string() + "'", password);
    ASSERT_EQ(opened, payload.encoded()) << opened;

    // With the same salt and nonce the reference seals the same bytes.
    writeFile(folder / "payload.json", payload.encoded());
    std::string salt = "000102030405060708090a0b0c0d0e0f", nonce = "101112131415161718191a1b";
    reference("seal '" + (folder / "payload.json").string() + "' '" + (folder / "theirs.vvrestore").string() + "' " +
                  salt + " " + nonce,
              password);
    EXPECT_EQ(PrivateFiles::read(folder / "theirs.vvrestore", RecoveryVault::fileLimit), sealed);

    // And we open a file only the reference sealed, with a payload of its own.
    RecoveryPayload other("md", "# 林美華\n", "# 〔R1111111B〕\n", {{"〔R1111111B〕", "林美華"}});
    writeFile(folder / "other.json", other.encoded());
    reference("seal '" + (folder / "other.json").string() + "' '" + (folder / "other.vvrestore").string() + "' " +
                  std::string(32, 'f') + " " + std::string(24, 'e'),
              "另一組足夠長的還原密碼");
    EXPECT_EQ(RecoveryVault::open(PrivateFiles::read(folder / "other.vvrestore", RecoveryVault::fileLimit),
                                  "另一組足夠長的還原密碼"),
              other);
}
