// Receipts written by processes that are killed at random moments while other processes retry
// pending receipts and list the catalog: no half record, no duplicate, nothing left pending.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "ArchiveFixtures.h"
#include "ReceiptFixtures.h"
#include "VelvaneCore/export-records/ExportArchiveCatalog.h"
#include "VelvaneCore/export-records/ExportArchiver.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/UUID.h"

using namespace velvane::core;
using namespace archivetest;
namespace fs = std::filesystem;

namespace {

// Runs body in a child process; the child ends with body's exit code and never returns.
template <typename Body>
pid_t spawn(Body&& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = body();
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    return pid;
}

int exitCode(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Writes outputs and archives their receipts until killed. Each receipt is recorded under
// Built/ (complete or not at all) before it is archived.
int writeReceipts(const fs::path& root) {
    ExportArchiver archiver(root);
    for (int n = 0;; ++n) {
        std::string id = UUID::random().lowercaseString();
        fs::path output = root / "Outputs" / (id + ".pdf");
        writeFile(output, "output " + id + std::string(size_t(n % 7) * 1000, 'x'));
        ExportArchiveRecord record = receiptFor(output, root / "source.pdf", ExportArchiveRecord::timestamp(1.7e9 + n), id);
        LocalStateFiles::write(ExportArchiveStore::encode(record), root / "Built" / (id + ".json"));
        if (archiver.archive(true, [&] { return record; }).status == "unrecorded") return 4;
    }
}

// Loops until the stop file appears; fails when a catalog lists an id twice.
int watch(const fs::path& root, bool retry) {
    ExportArchiver archiver(root);
    while (!fs::exists(root / "stop")) {
        if (retry) {
            ExportArchiveStore::retryPending(archiver);
            continue;
        }
        std::set<std::string> ids;
        for (const auto& entry : ExportArchiveStore::catalog(root).entries)
            if (!ids.insert(entry.id()).second) return 5;
    }
    return 0;
}

TEST(ReceiptKillTest, KilledWritersLeaveOnlyCompleteReceipts) {
    DataFolder data;
    fs::path root = data.path();
    writeFile(root / "source.pdf", "source");
    fs::create_directories(root / "Outputs");

    pid_t retrier = spawn([&] { return watch(root, true); });
    pid_t lister = spawn([&] { return watch(root, false); });
    std::mt19937 random(20261217);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int kills = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t writers[2] = {spawn([&] { return writeReceipts(root); }), spawn([&] { return writeReceipts(root); })};
        for (pid_t writer : writers) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 40'000));
            ::kill(writer, SIGKILL);
            EXPECT_EQ(exitCode(writer), -SIGKILL);
            ++kills;
        }
    }
    writeFile(root / "stop", "");
    EXPECT_EQ(exitCode(retrier), 0);
    EXPECT_EQ(exitCode(lister), 0);

    ExportArchiver archiver(root);
    std::map<std::string, ExportArchiveRecord> built;
    for (const auto& entry : fs::directory_iterator(root / "Built")) {
        if (entry.path().extension() != ".json") continue;
        ExportArchiveRecord record = ExportArchiveRecord::fromJSON(CanonicalJSON::parse(readFile(entry.path())));
        built.emplace(record.id, record);
    }
    int64_t stored = 0;
    for (const ExportArchiveStore* store : {&archiver.archiveStore(), &archiver.pendingStore()}) {
        for (const auto& entry : fs::directory_iterator(store->directory())) {
            if (entry.path().extension() != ".json") continue;
            ExportArchiveRecord record = store->readRecord(entry.path());  // complete and valid
            ASSERT_TRUE(built.count(record.id)) << record.id;
            EXPECT_EQ(record, built.at(record.id));
            ++stored;
        }
    }
    EXPECT_GT(stored, 0);

    ExportArchiveRetry last = ExportArchiveStore::retryPending(archiver);
    for (const auto& result : last.results) EXPECT_EQ(result.status, "archived");
    EXPECT_TRUE(last.invalidRecords.empty());
    for (const auto& entry : fs::directory_iterator(archiver.pendingStore().directory()))
        EXPECT_NE(entry.path().extension(), ".json") << entry.path();

    ExportArchiveCatalog catalog = ExportArchiveStore::catalog(root);
    std::set<std::string> ids;
    for (const auto& entry : catalog.entries) {
        EXPECT_TRUE(ids.insert(entry.id()).second) << entry.id();
        EXPECT_FALSE(entry.pending);
        EXPECT_EQ(archiver.locations().outputStatus(entry.record).second, ExportArchiveAvailability::available);
    }
    EXPECT_EQ(catalog.invalidCount, 0);
    RecordProperty("kills", kills);
    RecordProperty("receipts", int(ids.size()));
}

}  // namespace
