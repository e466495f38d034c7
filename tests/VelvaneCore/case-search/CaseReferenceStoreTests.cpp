// The citation store over a generated case: capture, exact resolution, the change cycle across
// real processes (revision conflicts, the held lock, killed writers), and links refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "VelvaneCore/case-search/CaseReferenceStore.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/VelvaneCore/case-search/CaseSearchFixture.h"
#include "tests/support/HeldByChild.h"

namespace velvane::core {
namespace {

namespace fs = std::filesystem;
using casesearchtest::CaseFixture;

using casesearchtest::thrownMessage;

// The unit position of the first unit of a document whose text begins with `start`.
int64_t unitPosition(const CaseFixture& fixture, const std::string& fingerprint, const std::string& start) {
    int64_t found = -1;
    fixture.index().run(fixture.project.id, std::nullopt, 1, false, nullptr, fingerprint,
                        [&](const std::string&, const std::string&, const CaseSearchCache& cache, TextExtractionVersion) {
                            for (const CaseSearchUnit& unit : cache.units)
                                if (found < 0 && unit.text.rfind(start, 0) == 0) found = unit.position;
                        });
    return found;
}

struct ReferenceFixture : CaseFixture {
    CaseReferenceStore store{data.path()};
    CaseReference reference(const std::string& label = "甲引乙") const {
        CaseReferenceAnchor from = store.anchor(project.id, pdfFingerprint, 0, 0, 4);
        CaseReferenceAnchor to = store.anchor(project.id, txtFingerprint, unitPosition(*this, txtFingerprint, "ABAB"), 5, 2);
        return CaseReference{UUID::random().lowercaseString(), label, "", from, to};
    }
    fs::path file() const { return store.fileURL(project.id); }
    std::string add(const fs::path& document) {
        ProjectStore(data.path() / "Projects").addDocuments({fileurl::encode(document)}, project.id);
        return FileDigest::sha256(document);
    }
};

// Runs body in a child process; its exit status is 0 when it returned, 1 when it threw, and the
// thrown message (or "") is written to the pipe.
std::pair<int, std::string> inChild(const std::function<void()>& body) {
    int pipeFDs[2];
    if (::pipe(pipeFDs) != 0) return {-1, ""};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFDs[0]);
        std::string message;
        int status = 0;
        try {
            body();
        } catch (const std::exception& error) {
            message = error.what();
            status = 1;
        }
        if (::write(pipeFDs[1], message.data(), message.size()) < 0) ::_exit(3);
        ::_exit(status);
    }
    ::close(pipeFDs[1]);
    std::string message;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(pipeFDs[0], buffer, sizeof buffer)) > 0) message.append(buffer, size_t(got));
    ::close(pipeFDs[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, message};
}

TEST(CaseReferenceStore, CaptureAndResolveExactly) {
    ReferenceFixture fixture;
    CaseReferenceAnchor anchor = fixture.store.anchor(fixture.project.id, fixture.pdfFingerprint, 0, 0, 4);
    EXPECT_EQ(anchor.quote, "ABAB");
    EXPECT_EQ(anchor.sourceName, "a.pdf");
    EXPECT_EQ(anchor.location, "第 1 頁");
    EXPECT_EQ(anchor.coordinateKind, (TextCoordinateConfiguration{"pdf", TextExtractionVersion::legacy}));
    CaseSearchHit hit = fixture.store.resolve(anchor, fixture.project.id);
    EXPECT_EQ(hit.position, 0);
    EXPECT_EQ(hit.context, "ABAB");
    EXPECT_EQ(hit.contextOffset, 0);
    EXPECT_EQ(hit.pageTextDigest, anchor.unitDigest);

    const UUID id = fixture.project.id;
    const std::string pdf = fixture.pdfFingerprint;
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"length 0", [&] { fixture.store.anchor(id, pdf, 0, 0, 0); }, CaseReferenceStore::rangeMessage},
        {"length 4001", [&] { fixture.store.anchor(id, pdf, 0, 0, 4'001); }, CaseReferenceStore::rangeMessage},
        {"negative offset", [&] { fixture.store.anchor(id, pdf, 0, -1, 2); }, CaseReferenceStore::rangeMessage},
        {"to the end", [&] { fixture.store.anchor(id, pdf, 0, 5, 2); }, ""},
        {"past the end", [&] { fixture.store.anchor(id, pdf, 0, 5, 3); }, CaseReferenceStore::rangeOutsideMessage},
        {"upper-case fingerprint", [&] { fixture.store.anchor(id, std::string(64, 'A'), 0, 0, 2); }, "引用位置無效。"},
        {"negative position", [&] { fixture.store.anchor(id, pdf, -1, 0, 2); }, "引用位置無效。"},
        {"other document", [&] { fixture.store.anchor(id, std::string(64, 'a'), 0, 0, 2); }, "引用文件不屬於此案件。"},
        {"no such page", [&] { fixture.store.anchor(id, pdf, 7, 0, 2); },
         "無法定位引用：已搜尋 頁面可能已移除或尚無可用文字，請核對原件。"},
    };
    for (const Case& c : cases) EXPECT_EQ(thrownMessage(c.call), c.expected) << c.name;

    // One changed character anywhere in the unit refuses the citation; nothing similar is taken.
    casesearchtest::saveRecognition(fixture.pdf, fixture.pdfFingerprint, 3,
                                    {casesearchtest::recognisedRegion(0, "ABAB ac"),
                                     casesearchtest::recognisedRegion(1, "x"), casesearchtest::recognisedRegion(2, "y")});
    EXPECT_EQ(thrownMessage([&] { fixture.store.resolve(anchor, id); }), CaseReferenceAnchor::changedMessage);
}

TEST(CaseReferenceStore, CaptureLimitsInLongTextAndSurrogates) {
    ReferenceFixture fixture;
    const fs::path longText = fixture.data.path() / "in" / "long.txt";
    storetest::writeFile(longText, std::string(4'000, 'x') + "\xF0\x9F\x98\x80" "end");
    const std::string fingerprint = fixture.add(longText);
    const int64_t position = unitPosition(fixture, fingerprint, "xxx");
    ASSERT_GE(position, 0);
    const UUID id = fixture.project.id;
    EXPECT_EQ(fixture.store.anchor(id, fingerprint, position, 0, 4'000).quote, std::string(4'000, 'x'));
    EXPECT_EQ(fixture.store.anchor(id, fingerprint, position, 4'000, 2).quote, "\xF0\x9F\x98\x80");
    EXPECT_EQ(fixture.store.anchor(id, fingerprint, position, 4'002, 3).quote, "end");
    EXPECT_EQ(thrownMessage([&] { fixture.store.anchor(id, fingerprint, position, 4'001, 2); }),
              CaseReferenceStore::rangeOutsideMessage);
    EXPECT_EQ(thrownMessage([&] { fixture.store.anchor(id, fingerprint, position, 3'999, 2); }),
              CaseReferenceStore::rangeOutsideMessage);
    EXPECT_EQ(thrownMessage([&] { fixture.store.anchor(id, fingerprint, position, 4'002, 4); }),
              CaseReferenceStore::rangeOutsideMessage);
}

TEST(CaseReferenceStore, AnchorFromASearchHit) {
    ReferenceFixture fixture;
    const UUID id = fixture.project.id;
    CaseSearchResult found = fixture.index().search(id, "third", 10);
    ASSERT_EQ(found.hits.size(), 1u);
    CaseSearchHit hit = found.hits[0];
    CaseReferenceAnchor anchor = fixture.store.anchor(id, hit);
    EXPECT_EQ(anchor.quote, "third");
    EXPECT_EQ(anchor.position, 2);
    CaseSearchHit noOffset = hit;
    noOffset.contextOffset.reset();
    EXPECT_EQ(thrownMessage([&] { fixture.store.anchor(id, noOffset); }), CaseReferenceStore::hitNotTextMessage);
    CaseSearchHit noDigest = hit;
    noDigest.pageTextDigest.reset();
    EXPECT_EQ(thrownMessage([&] { fixture.store.anchor(id, noDigest); }), CaseReferenceStore::recognitionChangedMessage);
    CaseSearchHit tooLong = hit;
    tooLong.length = int64_t(hit.context.size()) + 1;
    EXPECT_EQ(thrownMessage([&] { fixture.store.anchor(id, tooLong); }), CaseReferenceStore::hitNotTextMessage);
    // A plain-text hit needs no page digest; its quote is still checked against the unit.
    CaseSearchResult text = fixture.index().search(id, "second", 10);
    ASSERT_EQ(text.hits.size(), 1u);
    CaseSearchHit textHit = text.hits[0];
    textHit.pageTextDigest.reset();
    EXPECT_EQ(fixture.store.anchor(id, textHit).quote, "second");
}

struct FileStamp {
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const FileStamp& other) const {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileStamp stampOf(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    return {info.st_ino, info.st_mtim};
}

TEST(CaseReferenceStore, SaveUndoRedoAndTheRevision) {
    ReferenceFixture fixture;
    const UUID id = fixture.project.id;
    EXPECT_EQ(fixture.store.journal(id), CaseReferenceJournal::empty(id));
    EXPECT_FALSE(fs::exists(fixture.data.path() / "CaseReferences"));

    const CaseReference reference = fixture.reference();
    CaseReferenceJournal saved = fixture.store.save(reference, id, 0);
    EXPECT_EQ(saved.revision, 1);
    EXPECT_EQ(saved.validate(), std::vector<CaseReference>{reference});
    EXPECT_EQ(fixture.store.journal(id), saved);
    EXPECT_EQ(fs::status(fixture.file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Saving the same reference again changes nothing, not even the file.
    const FileStamp before = stampOf(fixture.file());
    EXPECT_EQ(fixture.store.save(reference, id, 1), saved);
    EXPECT_EQ(stampOf(fixture.file()), before);

    EXPECT_EQ(thrownMessage([&] { fixture.store.save(reference, id, 0); }), CaseReferenceStore::conflictMessage);
    EXPECT_EQ(thrownMessage([&] { fixture.store.redo(id, 1); }), CaseReferenceStore::nothingToRedoMessage);
    CaseReferenceJournal undone = fixture.store.undo(id, 1);
    EXPECT_EQ(undone.revision, 2);
    EXPECT_TRUE(undone.validate().empty());
    // A stale revision reports the conflict before anything else.
    EXPECT_EQ(thrownMessage([&] { fixture.store.undo(id, 1); }), CaseReferenceStore::conflictMessage);
    EXPECT_EQ(thrownMessage([&] { fixture.store.undo(id, 2); }), CaseReferenceStore::nothingToUndoMessage);
    CaseReferenceJournal redone = fixture.store.redo(id, 2);
    EXPECT_EQ(redone.validate(), std::vector<CaseReference>{reference});

    CaseReference renamed = reference;
    renamed.label = "改名";
    fixture.store.undo(id, 3);
    CaseReferenceJournal afterSave = fixture.store.save(fixture.reference("另一筆"), id, 4);
    EXPECT_EQ(afterSave.edits.size(), 1u);
    EXPECT_EQ(thrownMessage([&] { fixture.store.redo(id, 5); }), CaseReferenceStore::nothingToRedoMessage);
    EXPECT_EQ(thrownMessage([&] { fixture.store.remove(reference.id, id, 5); }), CaseReferenceJournal::notInForceMessage);
    EXPECT_EQ(fixture.store.remove(afterSave.edits[0].after->id, id, 5).revision, 6);
    EXPECT_EQ(thrownMessage([&] { fixture.store.undo(id, 2'147'483'646); }), CaseReferenceStore::conflictMessage);

    // A citation whose text changed since it was captured is refused when saved.
    CaseReference stale = fixture.reference("過期");
    storetest::writeFile(fixture.txt, "ABAB ab\nsecond line changed\n");
    EXPECT_NE(thrownMessage([&] { fixture.store.save(stale, id, 6); }), "");
    EXPECT_EQ(fixture.store.journal(id).revision, 6);
}

TEST(CaseReferenceStore, JournalFilesAreCheckedOnRead) {
    ReferenceFixture fixture;
    const UUID id = fixture.project.id;
    fixture.store.save(fixture.reference(), id, 0);
    const std::string stored = storetest::readFile(fixture.file());
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected;
    };
    nlohmann::json otherCase = nlohmann::json::parse(stored);
    otherCase["project"] = UUID::random().lowercaseString();
    nlohmann::json upperCase = nlohmann::json::parse(stored);
    upperCase["project"] = id.uuidString();
    nlohmann::json broken = nlohmann::json::parse(stored);
    broken["edits"][0]["after"]["from"]["quote"] = "";
    std::string withNul = stored;
    withNul.insert(stored.size() / 2, std::string(1, '\0'));
    const std::string invalid = CaseReferenceJournal::invalidMessage;
    const std::vector<Case> cases = {
        {"another case", otherCase.dump(), CaseReferenceStore::otherCaseMessage},
        {"upper-case project", upperCase.dump(), CaseReferenceStore::otherCaseMessage},
        {"bad anchor", broken.dump(), CaseReferenceAnchor::limitsMessage},
        {"truncated", stored.substr(0, stored.size() - 3), invalid},
        {"flipped byte", "[" + stored.substr(1), invalid},
        {"NUL", withNul, invalid},
        {"deep nesting", std::string(50'000, '[') + std::string(50'000, ']'), invalid},
        {"wrong type", "{\"cursor\":\"0\",\"edits\":[],\"project\":\"" + id.lowercaseString() +
                           "\",\"revision\":0,\"version\":1}",
         invalid},
    };
    for (const Case& c : cases) {
        storetest::writeFile(fixture.file(), c.bytes);
        EXPECT_EQ(thrownMessage([&] { fixture.store.journal(id); }), c.expected) << c.name;
        EXPECT_EQ(thrownMessage([&] { fixture.store.undo(id, 1); }), c.expected) << c.name;
    }
    // Over 16 MiB: the private reader refuses it without reading it whole.
    fs::resize_file(fixture.file(), CaseReferenceStore::fileLimit + 1);
    EXPECT_NE(thrownMessage([&] { fixture.store.journal(id); }), "");
    // The case must exist even when a file is there.
    const UUID unknown = UUID::random();
    storetest::writeFile(fixture.file().parent_path() / (unknown.lowercaseString() + ".json"), stored);
    EXPECT_EQ(thrownMessage([&] { fixture.store.journal(unknown); }), "找不到案件專案。");
}

TEST(CaseReferenceStore, TwoProcessesOnOneRevision) {
    ReferenceFixture fixture;
    const UUID id = fixture.project.id;
    const CaseReference first = fixture.reference("第一");
    const CaseReference second = fixture.reference("第二");
    fixture.store.save(first, id, 0);
    for (int64_t revision = 1; revision < 7; ++revision)
        revision % 2 ? fixture.store.undo(id, revision) : fixture.store.redo(id, revision);
    ASSERT_EQ(fixture.store.journal(id).revision, 7);

    auto winner = inChild([&] { fixture.store.save(second, id, 7); });
    auto loser = inChild([&] {
        CaseReference third = second;
        third.id = UUID::random().lowercaseString();
        fixture.store.save(third, id, 7);
    });
    EXPECT_EQ(winner.first, 0) << winner.second;
    EXPECT_EQ(loser.first, 1);
    EXPECT_EQ(loser.second, CaseReferenceStore::conflictMessage);
    CaseReferenceJournal now = fixture.store.journal(id);
    EXPECT_EQ(now.revision, 8);
    EXPECT_EQ(now.validate().size(), 2u);

    // At the same time: exactly one wins; the other is told of the conflict or of the held lock.
    auto racer = [&](const std::string& label) {
        return [&, label] {
            CaseReference r = second;
            r.id = UUID::random().lowercaseString();
            r.label = label;
            fixture.store.save(r, id, 8);
        };
    };
    pid_t a = ::fork();
    if (a == 0) ::_exit(inChild(racer("甲")).first);
    pid_t b = ::fork();
    if (b == 0) ::_exit(inChild(racer("乙")).first);
    int statusA = 0, statusB = 0;
    ::waitpid(a, &statusA, 0);
    ::waitpid(b, &statusB, 0);
    EXPECT_EQ(int(WEXITSTATUS(statusA) == 0) + int(WEXITSTATUS(statusB) == 0), 1);
    EXPECT_EQ(fixture.store.journal(id).revision, 9);
}

TEST(CaseReferenceStore, HeldLockRefusesAtOnce) {
    ReferenceFixture fixture;
    const UUID id = fixture.project.id;
    fixture.store.save(fixture.reference(), id, 0);
    const fs::path lock = fixture.file().parent_path() / (id.lowercaseString() + ".lock");
    {
        velvane::testsupport::HeldByChild holder([&] {
            int fd = ::open(lock.c_str(), O_RDWR);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        });
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(thrownMessage([&] { fixture.store.undo(id, 1); }), CaseReferenceStore::busyMessage);
        // Readers take no lock.
        EXPECT_EQ(fixture.store.journal(id).revision, 1);
    }
    EXPECT_EQ(fixture.store.undo(id, 1).revision, 2);
}

TEST(CaseReferenceStore, KilledWritersLeaveAWholeJournal) {
    ReferenceFixture fixture;
    const UUID id = fixture.project.id;
    fixture.store.save(fixture.reference(), id, 0);
    for (int round = 0; round < 12; ++round) {
        pid_t writer = ::fork();
        if (writer == 0) {
            for (;;) {
                try {
                    CaseReferenceJournal journal = fixture.store.journal(id);
                    journal.cursor ? fixture.store.undo(id, journal.revision) : fixture.store.redo(id, journal.revision);
                } catch (...) {
                }
            }
        }
        ::usleep(useconds_t(20'000 + 7'000 * round));
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        CaseReferenceJournal journal;
        ASSERT_NO_THROW(journal = fixture.store.journal(id)) << round;
        EXPECT_NO_THROW(journal.validate());
        // The killed writer's lock went with it.
        EXPECT_NO_THROW(journal.cursor ? fixture.store.undo(id, journal.revision) : fixture.store.redo(id, journal.revision));
    }
}

TEST(CaseReferenceStore, LinksAreRefused) {
    ReferenceFixture fixture;
    const UUID id = fixture.project.id;
    const CaseReference reference = fixture.reference();
    const fs::path folder = fixture.data.path() / "CaseReferences";
    const fs::path elsewhere = fixture.data.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, folder);
    EXPECT_EQ(thrownMessage([&] { fixture.store.journal(id); }), CaseReferenceStore::linkMessage);
    EXPECT_EQ(thrownMessage([&] { fixture.store.save(reference, id, 0); }), CaseReferenceStore::linkMessage);
    fs::remove(folder);

    fixture.store.save(reference, id, 0);
    const fs::path file = fixture.file();
    fs::rename(file, elsewhere / "journal.json");
    fs::create_symlink(elsewhere / "journal.json", file);
    EXPECT_EQ(thrownMessage([&] { fixture.store.journal(id); }), CaseReferenceStore::linkMessage);
    fs::remove(file);
    fs::rename(elsewhere / "journal.json", file);

    const fs::path lock = folder / (id.lowercaseString() + ".lock");
    fs::remove(lock);
    fs::create_symlink(elsewhere / "lock", lock);
    EXPECT_EQ(thrownMessage([&] { fixture.store.undo(id, 1); }), CaseReferenceStore::lockFailedMessage);
    EXPECT_EQ(fixture.store.journal(id).revision, 1);
}

}  // namespace
}  // namespace velvane::core
