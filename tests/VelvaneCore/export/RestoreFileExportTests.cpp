// The export front end's restore file: a reversible text copy outside a case leaves with a private
// restore file that holds the original, sealed when a password is given, and nothing stays behind
// when the export fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "StoreTestSupport.h"
#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/codebook/RecoveryVault.h"
#include "VelvaneCore/export/DocumentExporter.h"
#include "VelvaneCore/export/RecoveryExporter.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/recovery/ReadableTokenStore.h"
#include "VelvaneCore/text-documents/TextDocument.h"

using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

const std::string password = "這是一組足足有十二個字的密碼";

class RestoreFileExport : public ::testing::Test {
public:
    storetest::DataFolder data;
    fs::path folder = data.path() / "docs";
    fs::path file = folder / "報告.txt";
    fs::path restoreFile = data.path() / "private" / "報告.vvrestore";
    const std::string content = "姓名 王小明\n電話 0912-345-678\n";
    DocumentJob job;

    RestoreFileExport() {
        fs::create_directories(folder);
        fs::create_directories(restoreFile.parent_path());
        storetest::writeFile(file, content);
        job = storetest::jobFor(storetest::keyFor(file, FileDigest::sha256(file)), 2, {0, 1}, true);
        DocumentJobStore().save(job);
    }

    Mask maskOver(int64_t unit, const std::string& text) const {
        TextDocument document = TextDocuments::load(content, "txt", TextExtractionVersion::legacy);
        const std::string& line = document.units.at(size_t(unit)).text;
        size_t at = line.find(text);
        return storetest::maskOn(unit, double(unicode::utf16Length(line.substr(0, at))) / double(unicode::utf16Length(line)),
                                 "姓名", text);
    }

    DocumentExportRequest request(std::optional<std::string> scope = std::nullopt) {
        std::optional<SavedDocumentReview> stored = AnalysisProgressStore().loadReview(job);
        SavedDocumentReview review =
            stored ? *stored : storetest::reviewFor(job.key, {maskOver(0, "王小明"), maskOver(1, "0912-345-678")});
        for (Mask& mask : review.review.masks) mask.replacement.reset();
        review.reviewed = {0, 1};
        review.review.reversibleOutput = true;
        review.review.readableScope = scope;
        DocumentExportRequest request;
        request.job = job;
        request.review = AnalysisProgressStore().saveReview(review);
        request.restoreFile = restoreFile;
        request.password = password;
        return request;
    }

    std::string refusal(const DocumentExportRequest& request) {
        try {
            DocumentExporter::exportDocument(request);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    std::vector<std::string> names(const fs::path& dir) const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(dir)) result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

    int64_t exportEvents() const {
        auto events = DocumentHistoryStore().events(job.key.fingerprint);
        return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.kind == "export"; });
    }

    void expectNothingLeft() {
        EXPECT_EQ(names(folder), (std::vector<std::string>{"報告.txt"}));
        EXPECT_FALSE(fs::exists(restoreFile));
        EXPECT_FALSE(fs::exists(data.path() / "RecoveryIndex"));
        EXPECT_EQ(exportEvents(), 0);
    }
};

TEST_F(RestoreFileExport, sealedRestoreFileBesideACodedCopyAndOneCatalogRecord) {
    DocumentExportCompletion done = DocumentExporter::exportDocument(request());
    EXPECT_EQ(done.output, folder / "報告_AI編碼.txt");
    std::string copy = storetest::readFile(done.output);
    EXPECT_EQ(copy.find("王小明"), std::string::npos) << copy;
    std::string sealed = storetest::readFile(restoreFile);
    EXPECT_EQ(sealed.substr(0, 16), RecoveryVault::header());
    struct stat info {};
    ASSERT_EQ(::lstat(restoreFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    RecoveryPayload payload = RecoveryVault::open(sealed, password);
    EXPECT_EQ(payload.original, content);
    EXPECT_EQ(payload.fileExtension, "txt");
    EXPECT_EQ(payload.redactedHash, FileDigest::sha256(done.output));
    EXPECT_EQ(payload.entries.size(), 2u);
    EXPECT_EQ(exportEvents(), 1);

    std::vector<RecoveryRecord> records = RecoveryExporter::catalog(data.path()).records(false);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].label, "報告.txt");  // the original's name, not the copy's
    EXPECT_TRUE(records[0].encrypted);
    EXPECT_EQ(records[0].tokens.size(), 2u);
    EXPECT_EQ(records[0].outputHash, payload.redactedHash);
}

TEST_F(RestoreFileExport, emptyPasswordWritesThePlainForm) {
    DocumentExportRequest r = request();
    r.password.clear();
    DocumentExporter::exportDocument(r);
    std::string plain = storetest::readFile(restoreFile);
    EXPECT_EQ(plain.front(), '{');
    EXPECT_EQ(RecoveryVault::open(plain, "").original, content);
}

TEST_F(RestoreFileExport, refusalsLeaveNothing) {
    struct Case {
        const char* what;
        std::function<void(DocumentExportRequest&)> change;
        std::string message;
    };
    std::vector<Case> cases{
        {"no location", [](DocumentExportRequest& r) { r.restoreFile.reset(); }, DocumentExporter::restoreFileMessage},
        {"eleven characters", [](DocumentExportRequest& r) { r.password = "一二三四五六七八九十壹"; },
         DocumentExporter::restoreFileMessage},
        {"failure after the restore file",
         [](DocumentExportRequest& r) { r.afterRestoreFile = [] { throw RedactError("模擬的失敗。"); }; },
         "模擬的失敗。"},
        {"cancelled after the restore file",
         [](DocumentExportRequest& r) {
             auto stop = std::make_shared<std::stop_source>();
             r.stop = stop->get_token();
             r.afterRestoreFile = [stop] { stop->request_stop(); };
         },
         "std::exception"},
    };
    for (const Case& c : cases) {
        DocumentExportRequest r = request();
        c.change(r);
        std::string message = refusal(r);
        if (c.message != "std::exception") {
            EXPECT_EQ(message, c.message) << c.what;
        }
        EXPECT_FALSE(message.empty()) << c.what;
        expectNothingLeft();
    }
}

TEST_F(RestoreFileExport, aTakenRestorePathIsNeverTouched) {
    storetest::writeFile(restoreFile, "someone else's file");
    EXPECT_EQ(refusal(request()), "無法建立新檔案；請選擇可寫入且尚未存在的檔名。");
    EXPECT_EQ(storetest::readFile(restoreFile), "someone else's file");
    EXPECT_EQ(names(folder), (std::vector<std::string>{"報告.txt"}));
    EXPECT_EQ(exportEvents(), 0);
}

TEST_F(RestoreFileExport, readableScopeTakesCodesFromItsCodebook) {
    DocumentExportCompletion done = DocumentExporter::exportDocument(request(std::string("委任案")));
    ReadableTokenStore store(data.path() / "ReadableIdentities");
    ASSERT_TRUE(fs::exists(store.codebookPath("委任案")));
    ReadableCodebook codebook = ReadableTokenStore::decode(storetest::readFile(store.codebookPath("委任案")));
    ASSERT_EQ(codebook.entries.size(), 2u);
    std::string copy = storetest::readFile(done.output);
    for (const auto& entry : codebook.entries) EXPECT_NE(copy.find(entry.token), std::string::npos) << copy;
    RecoveryPayload payload = RecoveryVault::open(storetest::readFile(restoreFile), password);
    std::set<std::string> tokens;
    for (const auto& entry : payload.entries) tokens.insert(entry.token);
    EXPECT_TRUE(tokens.count(codebook.entries[0].token));

    // A second document of the same scope keeps the codes.
    fs::remove(restoreFile);
    DocumentExportCompletion again = DocumentExporter::exportDocument(request(std::string("委任案")));
    EXPECT_EQ(storetest::readFile(again.output), copy);
    EXPECT_EQ(ReadableTokenStore::decode(storetest::readFile(store.codebookPath("委任案"))), codebook);
}

}  // namespace
