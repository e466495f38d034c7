// Damaged input through every command: PDFs mutated at token level in QDF form, and mutated
// requests. Every run must end with a status of its command's set and print nothing or one JSON
// value; the sanitizer build turns memory and undefined-behaviour faults into failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <set>

#include "pdf-pages/StrictBase64.h"
#include "tests/pdf-pages/support/Mutation.h"
#include "tests/pdf-pages/support/PDFFixtures.h"
#include "tests/pdf-pages/support/ToolRunner.h"
#include "tests/support/TestFolder.h"

using namespace velvane::testsupport;
using nlohmann::json;
using velvane::pdfpages::encodeBase64;

namespace {

std::string text(const std::string& utf8) { return QPDFObjectHandle::newUnicodeString(utf8).unparse(); }

// One document with something for every command: markup without appearances, a note with its
// popup, a widget naming /Helv, a multiple-selection list, radio kids, layers and an outline.
void buildRichDocument(FixtureDocument& doc, const std::string& layerName) {
    QPDFObjectHandle group = doc.indirect("<< /Type /OCG /Name " + text(layerName) + " >>");
    QPDFObjectHandle page = doc.addPage(300, 300, "/OC /L BDC 1 0 0 rg 0 0 50 50 re f EMC",
                                        "<< /Properties << /L " + ref(group) + " >> >>");
    doc.addPage(200, 100, "0 g 0 0 10 10 re f");
    doc.pdf().getRoot().replaceKey("/OCProperties", QPDFObjectHandle::parse(&doc.pdf(),
        "<< /OCGs [" + ref(group) + "] /D << /ON [" + ref(group) + "] /Order [" + ref(group) + "] >> "
        "/Configs [<< /Name (alt) /BaseState /Unchanged /OFF [" + ref(group) + "] >>] >>"));
    doc.addAnnotation(page, "<< /Type /Annot /Subtype /Square /Rect [20 20 80 60] /C [0 0 1] /IC [1 0 0] /BS << /W 2 /S /D /D [3 2] >> >>");
    doc.addAnnotation(page, "<< /Type /Annot /Subtype /Ink /Rect [100 20 160 60] /InkList [[105 25 150 55 155 30]] /CA 0.5 >>");
    doc.addAnnotation(page, "<< /Type /Annot /Subtype /Squiggly /Rect [20 100 120 120] /QuadPoints [20 120 120 120 20 100 120 100] >>");
    QPDFObjectHandle marked = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Highlight /Rect [0 0 10 10] /QuadPoints [0 10 10 10 0 0 10 0] >>");
    QPDFObjectHandle note = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Text /Rect [200 250 220 270] /IRT " + ref(marked) + " >>");
    note.replaceKey("/Popup", doc.addAnnotation(page, "<< /Type /Annot /Subtype /Popup /Rect [220 250 300 290] /Parent " + ref(note) + " >>"));
    QPDFObjectHandle nested = doc.form("BT /F9 8 Tf (x) Tj ET", 10, 10);
    QPDFObjectHandle ap = doc.form("0 0 1 rg 0 0 100 30 re f BT /Helv 12 Tf (Hi) Tj ET /N1 Do", 100, 30,
                                   "<< /XObject << /N1 " + ref(nested) + " >> >>");
    doc.addField(doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [20 200 120 230] /AP << /N " + ref(ap) + " >> >>"));
    doc.addField(doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 2097152 /T (list) /Opt [(a) [(b) (B)] (c)] /V [(b)] /I [1] /DA (/Helv 300 Tf) /TI 1 /Rect [150 150 250 250] /OstrellListAppearance 1 /AP << /N " + ref(doc.form("1 g 0 0 100 100 re f", 100, 100)) + " >> >>"));
    QPDFObjectHandle on = doc.form("0 g 0 0 10 10 re f", 10, 10);
    doc.addRadioGroup(page, {4, 0}, on, "[260 10 270 20]");
    QPDFObjectHandle outline = doc.indirect("<< /Type /Outlines >>");
    doc.pdf().getRoot().replaceKey("/Outlines", outline);
}

struct Command {
    const char* name;
    std::function<std::vector<std::string>(const std::string& in, const std::string& out)> arguments;
    std::string request;
    std::set<int> statuses;
};

class Mutations : public ::testing::Test {
protected:
    void SetUp() override {
        FixtureDocument seed, second;
        buildRichDocument(seed, "甲");
        qdf = seed.qdfBytes();
        buildRichDocument(second, "乙");
        second.write(folder / "second.pdf");
        std::string picture = encodeBase64(picturePDF(40, 20, 0, 0, 1));
        json plan = {{"selections", json::array({{{"file", "IN"}, {"range", "1-2"}},
                                                 {{"file", (folder / "second.pdf").string()}, {"range", "1"}}})},
                     {"rotate", "+90:2"},
                     {"pageCount", 3},
                     {"bookmarks", json::array({{{"level", 1}, {"page", 0}, {"title", "a"}}, {{"level", 2}, {"page", 2}, {"title", "b"}}})},
                     {"pageLabels", json::array({nullptr, {{"style", "R"}, {"prefix", "p"}, {"number", 4}}, nullptr})}};
        json finalisation = json::array(
            {{{"name", "name"}, {"kind", "text"}, {"page", 0}, {"index", 6}, {"rect", {20, 200, 120, 230}}, {"appearance", picture}},
             {{"name", "list"}, {"kind", "list"}, {"page", 0}, {"index", 7}, {"rect", {150, 150, 250, 250}}},
             {{"name", "radio"}, {"kind", "button"}, {"page", 0}, {"index", 8}, {"rect", {260, 10, 270, 20}}},
             {{"name", "radio"}, {"kind", "button"}, {"page", 0}, {"index", 9}, {"rect", {260, 10, 270, 20}}}});
        json list = {{"list", {{"labels", {"a", "B", "c"}}, {"exports", {"a", "b", "c"}}, {"selected", {0, 2}}}}};
        auto inOut = [](std::string word) {
            return [word](const std::string& in, const std::string& out) { return std::vector<std::string>{word, in, out}; };
        };
        auto inOnly = [](std::string word) {
            return [word](const std::string& in, const std::string&) { return std::vector<std::string>{word, in}; };
        };
        const std::set<int> flattenSet{0, 1, 32, 33, 34, 35};
        commands = {
            {"flatten report", inOnly("--flatten-pdf"), R"({"forms":true,"annotations":true})", flattenSet},
            {"flatten", inOut("--flatten-pdf"), R"({"forms":true,"annotations":true})", flattenSet},
            {"flatten forms", inOut("--flatten-pdf"), R"({"forms":true,"annotations":false})", flattenSet},
            {"protect check", inOnly("--protect-pdf"), R"({"existingOwner":""})", {0, 1, 2, 3}},
            {"protect", inOut("--protect-pdf"), R"({"existingOwner":"","reader":"r","owner":"o","printing":true,"editing":false})", {0, 1, 2, 3}},
            {"signature check", inOnly("--visual-signature"), "", {0, 1}},
            {"signature", inOut("--visual-signature"), json({{"page", 1}, {"rect", {1, 1, 41, 21}}, {"id", "x"}, {"appearance", picture}}).dump(), {0, 1}},
            {"lists", inOnly("--multiple-choices"), "", {0, 1}},
            {"lists write", inOut("--multiple-choices"), list.dump(), {0, 1}},
            {"finalize", inOut("--finalize-filled-form"), finalisation.dump(), {0, 1}},
            {"plan", [](const std::string&, const std::string& out) { return std::vector<std::string>{out}; }, plan.dump(), {0, 1, 36}},
        };
    }

    void check(const Command& command, const std::string& in, const std::string& request) {
        std::string out = (folder / "out.pdf").string();
        std::string input = request;
        for (size_t at = input.find("\"IN\""); at != std::string::npos; at = input.find("\"IN\"", at))
            input.replace(at, 4, json(in).dump());
        auto result = runPages(command.arguments(in, out), input);
        EXPECT_TRUE(command.statuses.count(result.status)) << command.name << " gave " << result.status;
        EXPECT_TRUE(result.standardOutput.empty() || isOneJSONValue(result.standardOutput)) << command.name;
        std::filesystem::remove(out);
        ++runs;
        if (result.status == 0) ++successes;
    }

    double budgetSeconds() const {
        const char* text = std::getenv("VELVANE_MUTATION_SECONDS");
        return text ? std::atof(text) : 15;
    }

    TemporaryFolder folder;
    std::string qdf;
    std::vector<Command> commands;
    int runs = 0;
    int successes = 0;  // damage that the commands work through
};

TEST_F(Mutations, SeedsPassEveryCommand) {
    writeFile(folder / "seed.pdf", qdf);
    for (const Command& command : commands) {
        std::string out = (folder / "out.pdf").string();
        std::string input = command.request;
        if (auto at = input.find("\"IN\""); at != std::string::npos) input.replace(at, 4, json((folder / "seed.pdf").string()).dump());
        auto result = runPages(command.arguments((folder / "seed.pdf").string(), out), input);
        EXPECT_EQ(result.status, 0) << command.name;
        std::filesystem::remove(out);
    }
}

TEST_F(Mutations, DamagedDocumentsAndRequests) {
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    TokenMutator mutator(20261217);
    std::string path = (folder / "mutated.pdf").string();
    writeFile(folder / "seed.pdf", qdf);
    for (int round = 0; elapsed() < budgetSeconds(); ++round) {
        writeFile(path, mutator.mutatePDF(qdf, 1 + round % 4));
        for (const Command& command : commands) check(command, path, command.request);
        for (const Command& command : commands)
            if (!command.request.empty()) check(command, (folder / "seed.pdf").string(), mutator.mutateJSON(command.request, 1 + round % 3));
    }
    EXPECT_GT(runs, 0);
    EXPECT_GT(successes, 0);
    RecordProperty("runs", runs);
    RecordProperty("successes", successes);
}

}  // namespace
