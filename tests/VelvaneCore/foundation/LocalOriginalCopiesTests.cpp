#define POINTERHOLDER_TRANSITION 4  // qpdf: no deprecated PointerHolder
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "FoundationTestSupport.h"
#include "VelvaneCore/foundation/LocalOriginalCopies.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileDigest.h"

using namespace velvane::core;
using velvane::testing::ScopedEnvironment;
using velvane::testing::TemporaryFolder;

namespace {

void writePDF(const std::filesystem::path& path, int pages) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    for (int i = 0; i < pages; ++i) {
        auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 200 200] /Resources << >> >>"));
        helper.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter writer(pdf, path.c_str());
    writer.write();
}

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RedactError& e) {
        return e.description();
    }
    return "<no error>";
}

class LocalCopies : public ::testing::Test {
protected:
    TemporaryFolder data;
    TemporaryFolder documents;
    ScopedEnvironment dataVariable{"VELVANE_DATA_DIR", data.path().string()};
    std::filesystem::path source = documents / "合約.pdf";
    std::string fingerprint;

    void SetUp() override {
        writePDF(source, 2);
        fingerprint = FileDigest::sha256(source);
    }
    std::filesystem::path save(int writtenPages, const std::filesystem::path& from = {}) {
        return saveLocalOriginalCopy(from.empty() ? source : from, fingerprint, 2, "FilledForms", "_表單原文",
                                     [&](const std::filesystem::path& to) { writePDF(to, writtenPages); });
    }
    size_t entries() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(data / "FilledForms")) ++n;
        return n;
    }
};

TEST_F(LocalCopies, NamesCountUpAndFolderIsPrivate) {
    EXPECT_EQ(save(2), data / "FilledForms" / "合約_表單原文.pdf");
    EXPECT_EQ(save(2), data / "FilledForms" / "合約_表單原文_2.pdf");
    EXPECT_EQ(save(2), data / "FilledForms" / "合約_表單原文_3.pdf");
    EXPECT_EQ(entries(), 3u);
    struct stat info{};
    ASSERT_EQ(stat((data / "FilledForms").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(pdfPageCount(data / "FilledForms" / "合約_表單原文.pdf"), 2);
}

TEST_F(LocalCopies, SourceWithoutExtensionKeepsItsWholeName) {
    auto bare = documents / "合約";
    std::filesystem::copy_file(source, bare);
    EXPECT_EQ(save(2, bare), data / "FilledForms" / "合約_表單原文.pdf");
}

TEST_F(LocalCopies, WrongPageCountLeavesNothingBehind) {
    EXPECT_EQ(messageOf([&] { save(3); }), "另存期間原件已變更，或副本頁數不符。");
    EXPECT_EQ(entries(), 0u);
}

TEST_F(LocalCopies, ChangedSourceIsRefused) {
    fingerprint = std::string(64, '0');
    EXPECT_EQ(messageOf([&] { save(2); }), "原件已變更，請重新開啟。");
    EXPECT_EQ(entries(), 0u);
}

TEST_F(LocalCopies, SourceChangedWhileWriting) {
    std::string error = messageOf([&] {
        saveLocalOriginalCopy(source, fingerprint, 2, "FilledForms", "_表單原文", [&](const std::filesystem::path& to) {
            writePDF(to, 2);
            std::ofstream(source, std::ios::app) << "%changed\n";
        });
    });
    EXPECT_EQ(error, "另存期間原件已變更，或副本頁數不符。");
    EXPECT_EQ(entries(), 0u);
}

TEST_F(LocalCopies, NotAPDFAndWriterFailures) {
    EXPECT_EQ(messageOf([&] {
                  saveLocalOriginalCopy(source, fingerprint, 2, "FilledForms", "_x",
                                        [](const std::filesystem::path& to) { std::ofstream(to) << "not a pdf"; });
              }),
              "另存期間原件已變更，或副本頁數不符。");
    EXPECT_THROW(saveLocalOriginalCopy(source, fingerprint, 2, "FilledForms", "_x",
                                       [](const std::filesystem::path&) { throw std::runtime_error("writer"); }),
                 std::runtime_error);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(LocalCopies, LinkedFolderIsRefused) {
    TemporaryFolder elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), data / "FilledForms");
    EXPECT_EQ(messageOf([&] { save(2); }), "無法使用本機原文副本資料夾。");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    std::filesystem::remove(data / "FilledForms");
    std::filesystem::create_symlink(data / "nowhere", data / "FilledForms");
    EXPECT_EQ(messageOf([&] { save(2); }), "無法使用本機原文副本資料夾。");
}

}  // namespace
