// Opening an edited copy: the refusals before anything opens, and the road into analysis.
#include <gtest/gtest.h>

#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/session/ScriptedSession.h"

namespace velvane::app {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedWorld;

TEST(EditedCopy, RefusalsLeaveTheSessionAsItWas) {
    struct Case {
        std::string name;
        std::function<void(ScriptedWorld&, AppModel&, PDFContentExport&)> arrange;
        std::string error;
    };
    std::vector<Case> cases = {
        {"text workspace busy", [](auto&, AppModel& m, auto&) { m.setTextBusy(true); },
         "目前仍有工作執行中，請稍後開啟編輯副本。"},
        {"copy changed since export", [](auto&, auto&, PDFContentExport& e) { e.fingerprint = std::string(64, 'a'); },
         "編輯副本已改變，未開始辨識。請重新開啟目前的文件。"},
        {"original left its case",
         [](auto&, auto&, PDFContentExport& e) { e.projectID = UUID::random(); },
         "原件的案件歸屬已變更，請重新另存編輯副本。"},
        {"copy belongs to another case",
         [](ScriptedWorld&, auto&, PDFContentExport& e) {
             core::ProjectStore projects;
             auto project = projects.create("甲案", false);
             projects.addDocuments({core::fileurl::encode(e.output)}, project.id);
         },
         "編輯副本已屬於其他案件，請從該案件開啟文件。"},
        {"another holder of the work lock",
         [](ScriptedWorld& w, auto&, PDFContentExport& e) {
             static std::shared_ptr<core::DocumentWorkLease> held;
             held = core::DocumentWorkLease::open(e.fingerprint, w.data);
         },
         core::DocumentWorkBusy::text},
    };
    for (const auto& c : cases) {
        ScriptedWorld world;
        fs::path original = world.writePDF(1, "original.pdf");
        fs::path copy = world.writePDF(2, "copy.pdf");
        PDFContentExport exported{copy.string(), core::FileDigest::sha256(copy), core::FileDigest::sha256(original),
                                  std::nullopt};
        auto m = world.make();
        c.arrange(world, *m, exported);
        m->openEditedCopy(exported);
        world.settle(*m);
        EXPECT_EQ(m->error(), c.error) << c.name;
        EXPECT_FALSE(m->source()) << c.name;
        EXPECT_EQ(world.analysis->calls, 0) << c.name;
    }
}

TEST(EditedCopy, NewCopyOpensAndStartsItsAnalysis) {
    ScriptedWorld world;
    world.pageCount = 2;
    world.answer({testing::maskOn(0, {0.1, 0.1, 0.2, 0.05})});
    fs::path original = world.writePDF(1, "original.pdf");
    fs::path copy = world.writePDF(2, "copy.pdf");
    PDFContentExport exported{copy.string(), core::FileDigest::sha256(copy), core::FileDigest::sha256(original),
                              std::nullopt};
    auto m = world.make();
    m->openEditedCopy(exported);
    world.settle(*m);
    world.actor->runUntil([&] { return m->analyzed() || m->error(); }, std::chrono::seconds(30));
    world.settle(*m);
    EXPECT_FALSE(m->error()) << *m->error();
    EXPECT_EQ(m->source(), copy);
    EXPECT_EQ(world.analysis->calls, 1);
    EXPECT_TRUE(m->analyzed());
}

}  // namespace
}  // namespace velvane::app
