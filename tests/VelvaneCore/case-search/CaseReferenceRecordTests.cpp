// The anchor and reference checks and the journal replay, all without files.
#include <gtest/gtest.h>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/records/CaseReferenceJournal.h"
#include "CaseSearchFixture.h"

namespace velvane::core {
namespace {

using casesearchtest::thrownMessage;

CaseReferenceAnchor textAnchor(char digit = 'a') {
    CaseReferenceAnchor anchor;
    anchor.fingerprint = std::string(64, digit);
    anchor.sourceName = "a.pdf";
    anchor.location = "第 1 頁";
    anchor.coordinateKind = {"pdf", TextExtractionVersion::legacy};
    anchor.position = 0;
    anchor.offset = 1;
    anchor.length = 2;
    anchor.quote = "乙丙";
    anchor.unitDigest = FileDigest::sha256Hex("甲乙丙丁");
    return anchor;
}

PDFTableReference tableReference(const std::string& fingerprint) {
    return PDFTableReference{1, std::string(64, '1'), std::string(64, '2'), fingerprint, 0, std::nullopt};
}

std::string idOf(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
    return text;
}

CaseReference reference(int n, std::string label = "引用") {
    return CaseReference{idOf(n), std::move(label), "", textAnchor('a'), textAnchor('b')};
}

TEST(CaseReferenceAnchor, Checks) {
    const std::string version = CaseReferenceAnchor::versionMessage;
    const std::string table = CaseReferenceAnchor::tableSourceMessage;
    const std::string mixed = CaseReferenceAnchor::mixedTableMessage;
    const std::string key = CaseReferenceAnchor::sourceKeyMessage;
    const std::string limits = CaseReferenceAnchor::limitsMessage;
    struct Case {
        std::string name;
        std::function<void(CaseReferenceAnchor&)> change;
        std::string expected;
    };
    auto word = [](CaseReferenceAnchor& a) {
        a.coordinateKind = {"text", TextExtractionVersion::wordControlsV1};
        a.sourceName = "合約.DOCX";
    };
    auto slides = [](CaseReferenceAnchor& a) {
        a.coordinateKind = {"text", TextExtractionVersion::powerPointFieldsV1};
        a.sourceName = "簡報.pptx";
    };
    auto tableAnchor = [](CaseReferenceAnchor& a) {
        a.coordinateKind = {"pdf-table", TextExtractionVersion::legacy};
        a.pdfTable = tableReference(a.fingerprint);
    };
    const std::vector<Case> cases = {
        {"plain", [](CaseReferenceAnchor&) {}, ""},
        {"word in capitals", word, ""},
        {"word named pptx", [&](CaseReferenceAnchor& a) { word(a); a.sourceName = "a.pptx"; }, version},
        {"word with key", [&](CaseReferenceAnchor& a) { word(a); a.sourceKey = "ppt/slides/slide3.xml#p:12"; }, version},
        {"slides with key", [&](CaseReferenceAnchor& a) { slides(a); a.sourceKey = "ppt/slides/slide3.xml#p:12"; }, ""},
        {"legacy text key", [](CaseReferenceAnchor& a) { a.coordinateKind.value = "text"; a.sourceKey = "ppt/slides/slide3.xml#p:12"; }, ""},
        {"key p:0", [](CaseReferenceAnchor& a) { a.coordinateKind.value = "text"; a.sourceKey = "ppt/slides/slide3.xml#p:0"; }, key},
        {"key p:01", [](CaseReferenceAnchor& a) { a.coordinateKind.value = "text"; a.sourceKey = "ppt/slides/slide3.xml#p:01"; }, key},
        {"key not ppt", [](CaseReferenceAnchor& a) { a.coordinateKind.value = "text"; a.sourceKey = "word/document.xml#p:1"; }, key},
        {"key line feed", [](CaseReferenceAnchor& a) { a.coordinateKind.value = "text"; a.sourceKey = "ppt/slides/slide3.xml#p:1\n"; }, key},
        {"key ten digits", [](CaseReferenceAnchor& a) { a.coordinateKind.value = "text"; a.sourceKey = "ppt/s.xml#p:1234567890"; }, key},
        {"pdf with key", [](CaseReferenceAnchor& a) { a.sourceKey = "ppt/slides/slide3.xml#p:12"; }, key},
        {"pdf with table", [](CaseReferenceAnchor& a) { a.pdfTable = tableReference(a.fingerprint); }, mixed},
        {"table at 4999", [&](CaseReferenceAnchor& a) { tableAnchor(a); a.position = 4'999; }, ""},
        {"table at 5000", [&](CaseReferenceAnchor& a) { tableAnchor(a); a.position = 5'000; }, table},
        {"table other document", [&](CaseReferenceAnchor& a) { tableAnchor(a); a.pdfTable->fingerprint = std::string(64, 'c'); }, table},
        {"table bad identity", [&](CaseReferenceAnchor& a) { tableAnchor(a); a.pdfTable->table = 1'000; }, PDFTableReference::identityMessage},
        {"table without reference", [](CaseReferenceAnchor& a) { a.coordinateKind.value = "pdf-table"; }, table},
        {"upper-case fingerprint", [](CaseReferenceAnchor& a) { a.fingerprint = std::string(64, 'A'); }, limits},
        {"unknown kind", [](CaseReferenceAnchor& a) { a.coordinateKind.value = "docx"; }, limits},
        {"negative offset", [](CaseReferenceAnchor& a) { a.offset = -1; }, limits},
        {"length 0", [](CaseReferenceAnchor& a) { a.length = 0; a.quote = ""; }, limits},
        {"length 4000", [](CaseReferenceAnchor& a) { a.length = 4'000; a.quote = std::string(4'000, 'x'); }, ""},
        {"length 4001", [](CaseReferenceAnchor& a) { a.length = 4'001; a.quote = std::string(4'001, 'x'); }, limits},
        {"quote length differs", [](CaseReferenceAnchor& a) { a.quote = "乙丙丁"; }, limits},
        {"surrogate pair counts 2", [](CaseReferenceAnchor& a) { a.quote = "a\xF0\x9F\x98\x80" "b"; a.length = 4; }, ""},
        {"only spaces", [](CaseReferenceAnchor& a) { a.quote = " \n"; }, limits},
        {"position too large", [](CaseReferenceAnchor& a) { a.position = 2'147'483'647; }, limits},
        {"empty source name", [](CaseReferenceAnchor& a) { a.sourceName = ""; }, limits},
        {"long location", [](CaseReferenceAnchor& a) { a.location = std::string(4'097, 'x'); }, limits},
    };
    for (const Case& c : cases) {
        CaseReferenceAnchor anchor = textAnchor();
        c.change(anchor);
        EXPECT_EQ(thrownMessage([&] { anchor.validate(); }), c.expected) << c.name;
    }
}

TEST(CaseReferenceAnchor, VerifyNeedsTheWholeUnitUnchanged) {
    const CaseReferenceAnchor anchor = textAnchor();
    CaseReferenceUnit unit{anchor.fingerprint, "file:///a.pdf", "pdf", "第 1 頁", "甲乙丙丁", 0, std::nullopt,
                           std::nullopt,       false,           TextExtractionVersion::legacy};
    EXPECT_NO_THROW(anchor.verify(unit));
    const std::string changed = CaseReferenceAnchor::changedMessage;
    std::vector<std::function<void(CaseReferenceUnit&)>> changes = {
        [](CaseReferenceUnit& u) { u.text = "甲乙丙戊"; },  // outside the quoted span
        [](CaseReferenceUnit& u) { u.position = 1; },
        [](CaseReferenceUnit& u) { u.kind = "image"; },
        [](CaseReferenceUnit& u) { u.extractionVersion = TextExtractionVersion::wordControlsV1; },
        [](CaseReferenceUnit& u) { u.fingerprint = std::string(64, 'f'); },
    };
    for (auto& change : changes) {
        CaseReferenceUnit other = unit;
        change(other);
        EXPECT_EQ(thrownMessage([&] { anchor.verify(other); }), changed);
    }
    // A source key finds the unit wherever it moved.
    CaseReferenceAnchor keyed = anchor;
    keyed.coordinateKind.value = "text";
    keyed.sourceKey = "ppt/slides/slide1.xml#p:1";
    CaseReferenceUnit moved = unit;
    moved.kind = "text";
    moved.position = 9;
    moved.sourceKey = keyed.sourceKey;
    EXPECT_NO_THROW(keyed.verify(moved));
    CaseReferenceAnchor unkeyed = anchor;
    unkeyed.coordinateKind.value = "text";
    EXPECT_EQ(thrownMessage([&] { unkeyed.verify(moved); }), changed);
}

TEST(CaseReferenceAnchor, WholeCharacterRanges) {
    const std::string text = "a\xF0\x9F\x98\x80" "e\xCC\x81z";  // a, emoji (2 units), e + combining accent, z
    EXPECT_EQ(casereference::wholeCharacterRange(text, 1, 2), "\xF0\x9F\x98\x80");
    EXPECT_FALSE(casereference::wholeCharacterRange(text, 2, 1));
    EXPECT_FALSE(casereference::wholeCharacterRange(text, 3, 1));  // cuts the accent off
    EXPECT_EQ(casereference::wholeCharacterRange(text, 3, 2), "e\xCC\x81");
    EXPECT_EQ(casereference::wholeCharacterRange(text, 5, 1), "z");
    EXPECT_FALSE(casereference::wholeCharacterRange(text, 5, 2));
}

TEST(CaseReference, NameChecks) {
    const std::string invalid = CaseReference::invalidMessage;
    EXPECT_EQ(thrownMessage([&] { reference(1).validate(); }), "");
    CaseReference upper = reference(1);
    upper.id = "00000000-0000-4000-8000-00000000000A";
    EXPECT_EQ(thrownMessage([&] { upper.validate(); }), invalid);
    CaseReference blank = reference(1, " \n");
    EXPECT_EQ(thrownMessage([&] { blank.validate(); }), invalid);
    CaseReference longLabel = reference(1, std::string(161, 'x'));
    EXPECT_EQ(thrownMessage([&] { longLabel.validate(); }), invalid);
    CaseReference longNote = reference(1);
    longNote.note = std::string(2'001, 'x');
    EXPECT_EQ(thrownMessage([&] { longNote.validate(); }), invalid);
    CaseReference badAnchor = reference(1);
    badAnchor.to.offset = -1;
    EXPECT_EQ(thrownMessage([&] { badAnchor.validate(); }), CaseReferenceAnchor::limitsMessage);
}

CaseReferenceJournal journalOf(std::vector<CaseReferenceJournal::Edit> edits, int64_t cursor) {
    CaseReferenceJournal journal = CaseReferenceJournal::empty(*UUID::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    journal.revision = int64_t(edits.size());
    journal.cursor = cursor;
    journal.edits = std::move(edits);
    return journal;
}

TEST(CaseReferenceJournal, ReplayChecksTheChain) {
    const CaseReference a = reference(2), b = reference(1);
    CaseReference a2 = a;
    a2.note = "改過";
    const std::string chain = CaseReferenceJournal::chainMessage;
    struct Case {
        std::string name;
        CaseReferenceJournal journal;
        std::string expected;
        size_t inForce;
    };
    const std::vector<Case> cases = {
        {"empty", journalOf({}, 0), "", 0},
        {"cursor 0 with edits", journalOf({{std::nullopt, a}}, 0), "", 0},
        {"create update remove", journalOf({{std::nullopt, a}, {a, a2}, {a2, std::nullopt}}, 3), "", 0},
        {"redo tail held too", journalOf({{std::nullopt, a}, {std::nullopt, a}}, 1), chain, 0},
        {"no side", journalOf({{std::nullopt, std::nullopt}}, 1), chain, 0},
        {"same sides", journalOf({{std::nullopt, a}, {a, a}}, 2), chain, 0},
        {"different ids", journalOf({{std::nullopt, a}, {a, b}}, 2), chain, 0},
        {"stale before", journalOf({{std::nullopt, a}, {a2, std::nullopt}}, 2), chain, 0},
        {"remove unknown", journalOf({{a, std::nullopt}}, 1), chain, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thrownMessage([&] { c.journal.validate(); }), c.expected) << c.name;
    // Sorted by id whatever the order of creation; the cursor decides what is in force.
    std::vector<CaseReference> inForce = journalOf({{std::nullopt, a}, {std::nullopt, b}}, 2).validate();
    ASSERT_EQ(inForce.size(), 2u);
    EXPECT_EQ(inForce[0].id, b.id);
    EXPECT_EQ(journalOf({{std::nullopt, a}, {std::nullopt, b}}, 1).validate(), std::vector<CaseReference>{a});
}

TEST(CaseReferenceJournal, HeaderBounds) {
    const CaseReference a = reference(1);
    const std::string invalid = CaseReferenceJournal::invalidMessage;
    CaseReferenceJournal good = journalOf({{std::nullopt, a}}, 1);
    EXPECT_EQ(thrownMessage([&] { good.validate(); }), "");
    std::vector<std::pair<std::string, std::function<void(CaseReferenceJournal&)>>> changes = {
        {"upper-case project", [](CaseReferenceJournal& j) { j.project = "6F9619FF-8B86-D011-B42D-00C04FC964FF"; }},
        {"version 0", [](CaseReferenceJournal& j) { j.version = 0; }},
        {"version 4", [](CaseReferenceJournal& j) { j.version = 4; }},
        {"revision below edits", [](CaseReferenceJournal& j) { j.revision = 0; }},
        {"revision too high", [](CaseReferenceJournal& j) { j.revision = 2'147'483'647; }},
        {"cursor past edits", [](CaseReferenceJournal& j) { j.cursor = 2; }},
        {"negative cursor", [](CaseReferenceJournal& j) { j.cursor = -1; }},
    };
    for (auto& [name, change] : changes) {
        CaseReferenceJournal journal = good;
        change(journal);
        EXPECT_EQ(thrownMessage([&] { journal.validate(); }), invalid) << name;
    }
}

TEST(CaseReferenceJournal, ReferenceAndEditLimits) {
    CaseReferenceJournal journal = journalOf({}, 0);
    for (int n = 0; n < 5'000; ++n) journal.record(std::nullopt, reference(n));
    journal.revision = int64_t(journal.edits.size());
    EXPECT_EQ(journal.validate().size(), 5'000u);
    CaseReferenceJournal over = journal;
    over.record(std::nullopt, reference(5'000));
    over.revision += 1;
    EXPECT_EQ(thrownMessage([&] { over.validate(); }), CaseReferenceJournal::tooManyMessage);
    // Over the limit only in the redo tail: still refused.
    over.cursor = 4'000;
    EXPECT_EQ(thrownMessage([&] { over.validate(); }), CaseReferenceJournal::tooManyMessage);

    for (int n = 0; n < 5'000; ++n) {
        CaseReference renamed = reference(n, "改名");
        journal.record(reference(n), renamed);
    }
    journal.revision = int64_t(journal.edits.size());
    ASSERT_EQ(journal.edits.size(), 10'000u);
    EXPECT_EQ(thrownMessage([&] { journal.validate(); }), "");
    // Encoded and read back, the journal is the same.
    EXPECT_EQ(CaseReferenceJournal::decode(journal.encode()), journal);
    journal.record(reference(0, "改名"), std::nullopt);
    journal.revision += 1;
    EXPECT_EQ(thrownMessage([&] { journal.validate(); }), CaseReferenceJournal::invalidMessage);
}

TEST(CaseReferenceJournal, VersionGatesAndRaising) {
    CaseReference table = reference(1);
    table.to.coordinateKind = {"pdf-table", TextExtractionVersion::legacy};
    table.to.pdfTable = tableReference(table.to.fingerprint);
    CaseReference word = reference(2);
    word.from.coordinateKind = {"text", TextExtractionVersion::wordControlsV1};
    word.from.sourceName = "a.docx";

    CaseReferenceJournal v2 = journalOf({{std::nullopt, table}}, 1);
    v2.version = 2;
    EXPECT_EQ(thrownMessage([&] { v2.validate(); }), "");
    CaseReferenceJournal v1 = v2;
    v1.version = 1;
    EXPECT_EQ(thrownMessage([&] { v1.validate(); }), CaseReferenceJournal::tableVersionMessage);
    CaseReferenceJournal wordIn2 = journalOf({{std::nullopt, word}}, 1);
    wordIn2.version = 2;
    EXPECT_EQ(thrownMessage([&] { wordIn2.validate(); }), CaseReferenceJournal::textVersionMessage);

    // As the store does it: every stored change raises the revision.
    CaseReferenceJournal journal = journalOf({}, 0);
    auto stored = [&](const std::function<void()>& change) {
        const CaseReferenceJournal before = journal;
        change();
        if (!(journal == before)) journal.revision += 1;
    };
    stored([&] { journal.recordSave(table); });
    EXPECT_EQ(journal.version, 2);
    stored([&] { journal.recordSave(word); });
    EXPECT_EQ(journal.version, 3);
    stored([&] { journal.recordRemoval(word.id); });
    EXPECT_EQ(journal.version, 3);
    const CaseReferenceJournal before = journal;
    stored([&] { journal.recordSave(table); });  // equal to the one in force: nothing recorded
    EXPECT_EQ(journal, before);
    EXPECT_EQ(thrownMessage([&] { journal.recordRemoval(word.id); }), CaseReferenceJournal::notInForceMessage);
    // A save after two undos drops both undone edits.
    journal.cursor -= 2;
    stored([&] { journal.recordSave(reference(3)); });
    EXPECT_EQ(journal.cursor, int64_t(journal.edits.size()));
    EXPECT_EQ(journal.edits.size(), 2u);
    EXPECT_EQ(thrownMessage([&] { journal.validate(); }), "");
}

TEST(CaseReferenceJournal, DecodingIsStrict) {
    CaseReferenceJournal journal = journalOf({{std::nullopt, reference(1)}}, 1);
    const std::string bytes = journal.encode();
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_EQ(bytes.find("\": "), std::string::npos);
    EXPECT_EQ(bytes.rfind("{\"cursor\":1,\"edits\":[{\"after\":{", 0), 0u);
    nlohmann::json value = nlohmann::json::parse(bytes);
    value["edits"][0] = nlohmann::json::object();
    CaseReferenceJournal sideless = CaseReferenceJournal::decode(value.dump());
    EXPECT_EQ(thrownMessage([&] { sideless.validate(); }), CaseReferenceJournal::chainMessage);
    nlohmann::json nullSide = nlohmann::json::parse(bytes);
    nullSide["edits"][0]["before"] = nullptr;
    EXPECT_EQ(CaseReferenceJournal::decode(nullSide.dump()), journal);
    for (const char* key : {"cursor", "edits", "project", "revision", "version"}) {
        nlohmann::json missing = nlohmann::json::parse(bytes);
        missing.erase(key);
        EXPECT_THROW(CaseReferenceJournal::decode(missing.dump()), JSONFieldError) << key;
    }
    nlohmann::json textRevision = nlohmann::json::parse(bytes);
    textRevision["revision"] = "1";
    EXPECT_THROW(CaseReferenceJournal::decode(textRevision.dump()), JSONFieldError);
}

}  // namespace
}  // namespace velvane::core
