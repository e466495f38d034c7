// Damaged input through the annotation, markup, radio and form-design commands: PDFs mutated at
// token level, mutated requests and mutated rich text. Every run must end with a status of its
// command's set and print nothing or one JSON value; the sanitizer build turns memory and
// undefined-behaviour faults into failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>

#include "pdf-pages/annotations/AnnotationText.h"
#include "tests/pdf-pages/support/Mutation.h"
#include "tests/pdf-pages/support/PDFFixtures.h"
#include "tests/pdf-pages/support/ToolRunner.h"
#include "tests/support/TestFolder.h"

using namespace velvane::testsupport;
using nlohmann::json;

namespace {

const std::string kRichText = "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\"><p>一 <b>two</b></p>"
                              "<div>three<br/>four</div><![CDATA[five]]>&amp;</body>";

// Annotations with rich text and threads, a radio group with distinct states, and designable
// text, check-box and dropdown fields.
void buildDocument(FixtureDocument& doc) {
    QPDFObjectHandle page = doc.addPage(300, 300);
    doc.addPage(200, 200);
    QPDFObjectHandle note = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Text /Rect [10 10 34 34] /T (a) /RC " +
                                                        QPDFObjectHandle::newString(kRichText).unparse() + " >>");
    QPDFObjectHandle popup = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Popup /Rect [40 10 90 40] >>");
    popup.replaceKey("/Parent", note);
    note.replaceKey("/Popup", popup);
    QPDFObjectHandle rich = doc.pdf().newStream(kRichText);
    QPDFObjectHandle square = doc.addAnnotation(page, "<< /Type /Annot /Subtype /Square /Rect [100 10 150 40] /IRT " +
                                                          ref(note) + " /RT /Group >>");
    square.replaceKey("/RC", rich);
    doc.addAnnotation(page, "<< /Type /Annot /Subtype /Text /Rect [160 10 184 34] /Contents (r) /IRT " + ref(note) + " >>");

    QPDFObjectHandle group = doc.indirect("<< /FT /Btn /Ff 49152 /T (radio) /V /B /Kids [] /Opt [(x) (y)] >>");
    QPDFObjectHandle off = doc.form("", 10, 10), on = doc.form("0 g 0 0 10 10 re f", 10, 10);
    for (const char* state : {"/A", "/B"}) {
        QPDFObjectHandle kid = doc.addAnnotation(page, std::string("<< /Type /Annot /Subtype /Widget /Rect [") +
                                                           (state[1] == 'A' ? "200 200 210" : "220 200 230") + " 210] /AS " +
                                                           (state[1] == 'B' ? state : "/Off") + " /AP " +
                                                           ref(doc.indirect(std::string("<< /N << ") + state + " " + ref(on) +
                                                                            " /Off " + ref(off) + " >> >>")) + " >>");
        kid.replaceKey("/Parent", group);
        group.getKey("/Kids").appendItem(kid);
    }
    doc.addField(group);
    doc.addField(doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (v) /Rect [20 250 120 270] >>"));
    doc.addField(doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (check) /Rect [20 220 40 240] /AS /On "
                                         "/AP << /N << /Off " + ref(off) + " /On " + ref(on) + " >> >> >>"));
    doc.addField(doc.addAnnotation(page, "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (drop) /Rect [20 190 120 210] "
                                         "/Opt [(x) [(y) (Y)]] /V (y) >>"));
}

struct Command {
    const char* name;
    std::vector<std::string> words;  // command word, then "IN" and "OUT" placeholders
    std::string request;
    std::set<int> statuses;
};

class AnnotationMutations : public ::testing::Test {
protected:
    void SetUp() override {
        FixtureDocument seed;
        buildDocument(seed);
        qdf = seed.qdfBytes();
        json markup = {{"items", {{{"id", "0b5e9c1c-2f0e-4c8e-9a55-3f4c2a1d7e60"}, {"kind", "note"}, {"page", 0},
                                   {"rect", {200, 100, 224, 124}}, {"color", {1, 0, 0}}, {"opacity", 1}, {"width", 1},
                                   {"contents", "回覆"}, {"replyTo", "source:0:0"}},
                                  {{"id", "1b5e9c1c-2f0e-4c8e-9a55-3f4c2a1d7e60"}, {"kind", "stamp"}, {"stamp", "draft"},
                                   {"page", 0}, {"rect", {100, 100, 180, 130}}, {"color", {0, 0, 1}}, {"opacity", 0.5},
                                   {"width", 2}},
                                  {{"id", "2b5e9c1c-2f0e-4c8e-9a55-3f4c2a1d7e60"}, {"kind", "ink"}, {"page", 0},
                                   {"rect", {100, 140, 180, 180}}, {"color", {0, 0, 1}}, {"opacity", 1}, {"width", 2},
                                   {"strokes", {{110, 150, 170, 170}, {120, 160}}}}}},
                       {"sourceEdits", {{{"id", "0:3"}, {"kind", "Text"}, {"contents", "新"}}}}};
        json radios = json::array();
        for (int k = 0; k < 2; ++k) {
            std::string option = k == 0 ? "A" : "B";
            radios.push_back({{"group", "radio"}, {"page", 0}, {"rect", {200.0 + 20 * k, 200, 210.0 + 20 * k, 210}},
                              {"stageOption", option}, {"option", option + "2"}, {"on", k == 0}, {"groupFlags", 49152},
                              {"exportValue", option}});
        }
        json design = {{{"original", "name"}, {"name", "姓名"}, {"value", "王"}, {"preset", ""}},
                       {{"name", "新"}, {"onName", "Yes"}, {"rect", {50, 50, 70, 70}}, {"value", "Yes"}, {"page", 1}}};
        json radioDesign = {{"name", "選項"}, {"value", "/a"}, {"preset", "/Off"},
                            {"options", {{{"key", "/a"}, {"label", "甲"}, {"page", 0}, {"rect", {10, 100, 30, 120}}},
                                         {{"key", "/b"}, {"label", "乙"}, {"page", 1}, {"rect", {10, 100, 30, 120}}}}}};
        commands = {
            {"annotation index", {"--annotation-index", "IN"}, "", {0, 1, 35}},
            {"markup report", {"--markup-pdf", "IN"}, markup.dump(), {0, 1, 33, 35}},
            {"markup", {"--markup-pdf", "IN", "OUT"}, markup.dump(), {0, 1, 33, 35}},
            {"radios", {"--radio-buttons", "IN"}, "", {0, 1}},
            {"radios write", {"--radio-buttons", "IN", "OUT"}, radios.dump(), {0, 1}},
            {"text design", {"--design-text-form", "IN"}, "", {0, 1}},
            {"text design write", {"--design-text-form", "IN", "OUT"}, design.dump(), {0, 1}},
            {"radio design", {"--design-radio-form", "IN"}, "", {0, 1}},
            {"radio design write", {"--design-radio-form", "IN", "OUT"}, radioDesign.dump(), {0, 1}},
        };
    }

    velvane::pdfpages::ToolResult run(const Command& command, const std::string& in, const std::string& request) {
        std::vector<std::string> arguments;
        for (const std::string& word : command.words) {
            arguments.push_back(word == "IN" ? in : word == "OUT" ? (folder / "out.pdf").string() : word);
        }
        auto result = runPages(arguments, request);
        std::filesystem::remove(folder / "out.pdf");
        return result;
    }

    void check(const Command& command, const std::string& in, const std::string& request) {
        auto result = run(command, in, request);
        EXPECT_TRUE(command.statuses.count(result.status)) << command.name << " gave " << result.status;
        EXPECT_TRUE(result.standardOutput.empty() || isOneJSONValue(result.standardOutput)) << command.name;
        if (result.status == 0) ++successes;
        ++runs;
    }

    double budgetSeconds() const {
        const char* text = std::getenv("VELVANE_MUTATION_SECONDS");
        return text ? std::atof(text) : 12;
    }

    TemporaryFolder folder;
    std::string qdf;
    std::vector<Command> commands;
    int runs = 0;
    int successes = 0;
};

TEST_F(AnnotationMutations, SeedsPassEveryCommand) {
    writeFile(folder / "seed.pdf", qdf);
    for (const Command& command : commands) {
        auto result = run(command, (folder / "seed.pdf").string(), command.request);
        EXPECT_EQ(result.status, 0) << command.name;
    }
}

TEST_F(AnnotationMutations, DamagedDocumentsRequestsAndRichText) {
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    TokenMutator mutator(20261218);
    std::mt19937_64 random(7);
    const std::string marks = "<>/&;![]?\"'= \xEF\xBB\xBF\xFE\xFF\x00";
    std::string path = (folder / "mutated.pdf").string(), seed = (folder / "seed.pdf").string();
    writeFile(seed, qdf);
    for (int round = 0; elapsed() < budgetSeconds(); ++round) {
        writeFile(path, mutator.mutatePDF(qdf, 1 + round % 4));
        for (const Command& command : commands) check(command, path, command.request);
        for (const Command& command : commands) {
            if (!command.request.empty()) check(command, seed, mutator.mutateJSON(command.request, 1 + round % 3));
        }
        // Rich text with XML-significant bytes inserted, replaced or removed.
        std::string rich = kRichText;
        for (int edit = 0; edit < 1 + round % 5; ++edit) {
            size_t at = std::uniform_int_distribution<size_t>(0, rich.size() - 1)(random);
            char c = marks[std::uniform_int_distribution<size_t>(0, marks.size() - 1)(random)];
            switch (random() % 3) {
                case 0: rich.insert(at, 1, c); break;
                case 1: rich[at] = c; break;
                default: rich.erase(at, 1);
            }
        }
        EXPECT_NO_THROW(velvane::pdfpages::plainTextFromRichText(rich));
    }
    EXPECT_GT(runs, 0);
    EXPECT_GT(successes, 0);
    RecordProperty("runs", runs);
}

}  // namespace
