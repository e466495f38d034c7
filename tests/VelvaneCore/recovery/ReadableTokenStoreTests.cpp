#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/recovery/ReadableTokenStore.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using velvane::testsupport::TemporaryFolder;
namespace fs = std::filesystem;

namespace {

std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RedactError& error) {
        return error.description();
    }
    return "";
}

unsigned modeOf(const fs::path& path) {
    struct stat info{};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

std::string readAll(const fs::path& path) { return PrivateFiles::read(path, ReadableTokenStore::fileLimit); }

pid_t runChild(const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int status = 0;
        try {
            body();
        } catch (...) {
            status = 1;
        }
        ::_exit(status);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ReadableTokenStore, firstUpdateCreatesPrivateFilesAndRepeatingChangesNothing) {
    TemporaryFolder folder;
    ReadableTokenStore store(folder / "data" / "ReadableIdentities");
    std::vector<ReadableRequest> requests{{"g1", "name", "王小明"}, {"g2", "phone", "0912-345-678"}};
    ReadableCodebook first = store.update("scope-1", requests, {"王小明的電話"}, true);
    ASSERT_EQ(first.entries.size(), 2u);
    EXPECT_EQ(first.entries[0].token, "王○明");
    EXPECT_EQ(first.entries[1].token, "電○1");
    EXPECT_EQ(modeOf(store.directory), 0700u);
    EXPECT_EQ(modeOf(store.lockPath("scope-1")), 0600u);
    EXPECT_EQ(store.lockPath("scope-1").filename().string().size(), 64u + 5u);
    std::string bytes = readAll(store.codebookPath("scope-1"));
    EXPECT_EQ(ReadableTokenStore::decode(bytes), first);
    EXPECT_EQ(bytes.find(' '), std::string::npos);
    EXPECT_LT(bytes.find("\"entries\""), bytes.find("\"scope\""));

    auto before = fs::last_write_time(store.codebookPath("scope-1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(store.update("scope-1", requests, {"王小明的電話"}, true), first);
    EXPECT_EQ(readAll(store.codebookPath("scope-1")), bytes);
    EXPECT_EQ(fs::last_write_time(store.codebookPath("scope-1")), before);
}

TEST(ReadableTokenStore, refusals) {
    TemporaryFolder folder;
    ReadableTokenStore store(folder / "ReadableIdentities");
    store.update("scope-1", {{"g1", "name", "王小明"}}, {}, true);
    std::string bytes = readAll(store.codebookPath("scope-1"));

    EXPECT_EQ(messageOf([&] { store.update("scope-1", {{"g1", "name", "王小明"}}, {"已有王○明"}, true); }),
              "原文已存在此代號，請先核對文件來源；未重新編號或匯出。");
    EXPECT_EQ(readAll(store.codebookPath("scope-1")), bytes);
    // Another identity's code in the texts is no concern of this request.
    EXPECT_NO_THROW(store.update("scope-1", {{"g2", "phone", "02"}}, {"已有王○明"}, true));

    EXPECT_EQ(messageOf([&] { store.update("", {{"g1", "name", "王小明"}}, {}, true); }),
              ReadableIdentities::invalidCodebookMessage);
    EXPECT_TRUE(fs::exists(store.lockPath("")));
    EXPECT_FALSE(fs::exists(store.codebookPath("")));

    fs::copy_file(store.codebookPath("scope-1"), store.codebookPath("scope-2"));
    EXPECT_EQ(messageOf([&] { store.update("scope-2", {}, {}, true); }), "對照表與案件不符。");

    std::ofstream(store.codebookPath("scope-4")) << "{\"version\":1,\"scope\":\"scope-4\"}";
    EXPECT_EQ(messageOf([&] { store.update("scope-4", {{"g1", "name", "王小明"}}, {}, true); }),
              ReadableIdentities::invalidCodebookMessage);
    EXPECT_EQ(readAll(store.codebookPath("scope-4")), "{\"version\":1,\"scope\":\"scope-4\"}");

    fs::create_symlink(folder / "elsewhere", store.lockPath("scope-3"));
    EXPECT_EQ(messageOf([&] { store.update("scope-3", {{"g1", "name", "王小明"}}, {}, true); }), "無法鎖定可讀對照表。");
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

TEST(ReadableTokenStore, handWrittenRolesSurvive) {
    TemporaryFolder folder;
    ReadableTokenStore store(folder / "ReadableIdentities");
    ReadableCodebook codebook = store.update("s", {{"g1", "name", "王小明"}, {"g2", "name", "李四"}}, {}, true);
    codebook.entries[0].role = "原告";
    fs::remove(store.codebookPath("s"));
    std::ofstream(store.codebookPath("s")) << ReadableTokenStore::encode(codebook);
    ReadableCodebook updated = store.update("s", {{"g3", "email", "a@b.tw"}}, {}, true);
    EXPECT_EQ(updated.entries[0].role, "原告");
    EXPECT_EQ(updated.entries[1].role, std::nullopt);
    EXPECT_EQ(readAll(store.codebookPath("s")).find("\"role\"", readAll(store.codebookPath("s")).find("李四")),
              std::string::npos);
}

TEST(ReadableTokenStore, twoProcessesShareOneScopeWithoutLosingAnything) {
    TemporaryFolder folder;
    ReadableTokenStore store(folder / "ReadableIdentities");
    auto worker = [&](const std::string& name) {
        return runChild([&, name] {
            for (int i = 0; i < 200; ++i) {
                std::string id = name + "-" + std::to_string(i);
                store.update("shared", {{id, "phone", "電話 " + id}}, {}, true);
            }
        });
    };
    pid_t a = worker("a"), b = worker("b");
    EXPECT_EQ(waitFor(a), 0);
    EXPECT_EQ(waitFor(b), 0);
    ReadableCodebook codebook = ReadableTokenStore::decode(readAll(store.codebookPath("shared")));
    EXPECT_NO_THROW(ReadableIdentities::validate(codebook));
    ASSERT_EQ(codebook.entries.size(), 400u);
    std::set<std::string> ids, tokens;
    for (const auto& entry : codebook.entries) {
        ids.insert(entry.id);
        tokens.insert(entry.token);
    }
    EXPECT_EQ(ids.size(), 400u);
    EXPECT_EQ(tokens.size(), 400u);
}

TEST(ReadableTokenStore, anUpdateWaitsForTheHolderAndSeesItsEntries) {
    TemporaryFolder folder;
    ReadableTokenStore store(folder / "ReadableIdentities");
    createOwnerOnlyDirectories(store.directory);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = runChild([&] {
        int fd = ::open(store.lockPath("s").c_str(), O_RDWR | O_CREAT, 0600);
        ::flock(fd, LOCK_EX);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) throw std::runtime_error("pipe");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Written while the lock is held, as another update would.
        ReadableCodebook codebook{1, "s", {{"held", "name", "王小明", "王○明", std::nullopt}}};
        LocalStateFiles::write(ReadableTokenStore::encode(codebook), store.codebookPath("s"));
        ::flock(fd, LOCK_UN);
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto start = std::chrono::steady_clock::now();
    ReadableCodebook codebook = store.update("s", {{"mine", "name", "王大明"}}, {}, true);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(waitFor(holder), 0);
    EXPECT_GE(waited, std::chrono::milliseconds(800));
    ASSERT_EQ(codebook.entries.size(), 2u);
    EXPECT_EQ(codebook.entries[0].id, "held");
    EXPECT_EQ(codebook.entries[1].token, "王○明2");
}
