// Citations into saved PDF tables, over a fake of the table sessions: units of a selection,
// anchors from a range of the table text, resolution to the table's place, and the refusals
// when the selection or its source moved on.
#include <gtest/gtest.h>

#include "VelvaneCore/case-search/CaseReferenceStore.h"
#include "VelvaneCore/platform/FileURL.h"
#include "tests/VelvaneCore/case-search/CaseSearchFixture.h"

namespace velvane::core {
namespace {

using casesearchtest::thrownMessage;

class FakeTableSessions : public TableCitationSessions {
public:
    PDFTableReferenceSource cited;
    std::vector<CaseSearchHit> places;
    int64_t current = 3;
    mutable int calls = 0;
    int64_t bumpAfterCalls = -1;  // the session moves to the next revision after that many place lookups

    std::vector<CaseSearchHit> locatedPlaces(const std::string&, int64_t revision) const override {
        if (revision != current) throw RedactError(selectionChangedMessage);
        ++calls;
        return places;
    }
    PDFTableReferenceSource citationSource(const std::string&, int64_t revision) const override {
        if (revision != current) throw RedactError(selectionChangedMessage);
        return cited;
    }
    int64_t revision(const std::string&) const override {
        return bumpAfterCalls >= 0 && calls >= bumpAfterCalls ? current + 1 : current;
    }
    PDFTableReferenceSource source(const PDFTableReference& reference, const std::string&) const override {
        if (reference != cited.reference) throw RedactError(referenceGoneMessage);
        return cited;
    }
};

struct TableCase : casesearchtest::CaseFixture {
    std::shared_ptr<FakeTableSessions> sessions = std::make_shared<FakeTableSessions>();
    CaseReferenceStore store{data.path()};
    const CaseReferenceTableSelection selection{std::string(64, '5'), 3};

    TableCase() {
        store.tables = sessions;
        PDFTableReference reference{1, selection.session, std::string(64, '6'), pdfFingerprint, 0, std::nullopt};
        CaseSearchHit place;
        place.fingerprint = pdfFingerprint;
        place.source = fileurl::encode(pdf);
        place.location = "第 2 頁 · 表格 1 · 整張表格";
        place.context = "整張表格";
        place.coordinateKind = {"pdf", TextExtractionVersion::legacy};
        place.position = 1;
        place.tableBounds = std::vector<double>{0.1, 0.2, 0.6, 0.3};
        sessions->cited = PDFTableReferenceSource{reference, place, "甲\t乙\n丙\t丁", false};
        sessions->places = {place};
    }
};

TEST(TableCitations, RangeOfTheTableTextResolvesToTheTable) {
    TableCase fixture;
    const UUID id = fixture.project.id;
    std::vector<CaseReferenceUnit> units = fixture.store.tableUnits(id, fixture.selection);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].kind, "pdf-table");
    EXPECT_EQ(units[0].text, "甲\t乙\n丙\t丁");

    CaseReferenceAnchor anchor = fixture.store.tableAnchor(id, fixture.selection, 2, 1);
    EXPECT_EQ(anchor.quote, "乙");
    EXPECT_EQ(anchor.coordinateKind, (TextCoordinateConfiguration{"pdf-table", TextExtractionVersion::legacy}));
    ASSERT_TRUE(anchor.pdfTable);

    CaseSearchHit place = fixture.store.resolve(anchor, id);
    EXPECT_EQ(place.coordinateKind, (TextCoordinateConfiguration{"pdf", TextExtractionVersion::legacy}));
    EXPECT_EQ(place.offset, 0);
    EXPECT_EQ(place.length, 0);
    EXPECT_EQ(place.tableBounds, (std::vector<double>{0.1, 0.2, 0.6, 0.3}));
    EXPECT_EQ(place.context, "乙");

    // A table citation raises the journal to version 2.
    CaseReferenceAnchor text = fixture.store.anchor(id, fixture.pdfFingerprint, 0, 0, 4);
    CaseReference reference{UUID::random().lowercaseString(), "表格", "", anchor, text};
    EXPECT_EQ(fixture.store.save(reference, id, 0).version, 2);

    // The table text changed since: the citation no longer resolves.
    fixture.sessions->cited.text = "甲\t乙\n丙\t戊";
    EXPECT_EQ(thrownMessage([&] { fixture.store.resolve(anchor, id); }), CaseReferenceAnchor::changedMessage);
}

TEST(TableCitations, Refusals) {
    const std::string badRange = "請提供PDF表格快照內有效的文字範圍。";
    const std::string moved = TableCitationSessions::selectionChangedMessage;
    {
        TableCase fixture;
        const UUID id = fixture.project.id;
        EXPECT_EQ(thrownMessage([&] { fixture.store.tableAnchor(id, fixture.selection, 6, 2); }), badRange);
        EXPECT_EQ(thrownMessage([&] { fixture.store.tableAnchor(id, fixture.selection, 0, 0); }), badRange);
        EXPECT_EQ(thrownMessage([&] { fixture.store.tableAnchor(id, fixture.selection, 1, 1); }),
                  CaseReferenceAnchor::limitsMessage);  // a lone tab is no citable text
        EXPECT_EQ(thrownMessage([&] { fixture.store.tableUnits(id, {fixture.selection.session, 2}); }), moved);
        fixture.sessions->places.push_back(fixture.sessions->places.front());
        EXPECT_EQ(thrownMessage([&] { fixture.store.tableAnchor(id, fixture.selection, 0, 1); }), badRange);
    }
    {
        TableCase fixture;
        fixture.sessions->bumpAfterCalls = 1;  // the session changed while its places were read
        EXPECT_EQ(thrownMessage([&] { fixture.store.tableUnits(fixture.project.id, fixture.selection); }), moved);
    }
    {
        TableCase fixture;
        fixture.sessions->cited.reference.fingerprint = std::string(64, '9');
        EXPECT_EQ(thrownMessage([&] { fixture.store.tableUnits(fixture.project.id, fixture.selection); }),
                  "引用文件不屬於此案件。");
    }
    {
        // Without stored table sessions every table operation is refused.
        TableCase fixture;
        CaseReferenceAnchor anchor = fixture.store.tableAnchor(fixture.project.id, fixture.selection, 0, 1);
        CaseReferenceStore plain(fixture.data.path());
        EXPECT_EQ(thrownMessage([&] { plain.tableUnits(fixture.project.id, fixture.selection); }), moved);
        EXPECT_EQ(thrownMessage([&] { plain.resolve(anchor, fixture.project.id); }),
                  TableCitationSessions::referenceGoneMessage);
    }
}

}  // namespace
}  // namespace velvane::core
