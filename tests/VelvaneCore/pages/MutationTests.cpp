// Damaged input must end in a user message, never in a crash: mutated PDFs go through opening,
// rendering, text and the content checks; mutated images through every decoder. Each case runs
// in a child process with a time limit, so a crash or a sanitizer report fails the test while a
// file that merely renders slowly (the renderer has no cancellation; worker runs bound it with
// their own time limits) is only counted. The number of mutations per seed comes from
// VELVANE_MUTATIONS (default 12, so the suite stays fast); the sanitizer build runs hundreds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>

#include "ImageFixtures.h"
#include "PDFFixtures.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/images/ImageService.h"
#include "VelvaneCore/pdf/NativePDFText.h"
#include "VelvaneCore/pdf/PDFPageText.h"
#include "VelvaneCore/pdf/PDFService.h"
#include "VelvaneCore/pdf/RasterContentScanner.h"

using namespace velvane::core;
using namespace pagetest;

namespace {

int mutationsPerSeed() {
    const char* value = std::getenv("VELVANE_MUTATIONS");
    int n = value ? std::atoi(value) : 0;
    return n > 0 ? n : 12;
}

struct Outcome {
    int passed = 0, slow = 0, failed = 0;
    std::vector<std::string> failures;
};

// Runs one case in a child; exit 0 = handled, 3 = unexpected exception, anything else = crash.
void runIsolated(const std::function<void()>& action, Outcome& outcome, const std::string& label) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        alarm(10);
        try {
            action();
        } catch (...) {
            _exit(3);
        }
        _exit(::testing::Test::HasFailure() ? 4 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        ++outcome.passed;
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        ++outcome.slow;
    } else {
        ++outcome.failed;
        outcome.failures.push_back(label + (WIFSIGNALED(status) ? " signal " + std::to_string(WTERMSIG(status))
                                                                 : " exit " + std::to_string(WEXITSTATUS(status))));
    }
}

std::string mutate(const std::string& seed, std::mt19937& random) {
    std::string bytes = seed;
    auto position = [&] { return bytes.empty() ? size_t(0) : size_t(random() % bytes.size()); };
    int edits = 1 + int(random() % 8);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        switch (random() % 7) {
        case 0:  // flip bits
            bytes[position()] ^= char(1u << (random() % 8));
            break;
        case 1: {  // interesting byte values
            static const char values[] = {'\0', '\xFF', '\x7F', '\x80', '0', '9', '(', ')', '<', '>', '/', '[', ']', ' '};
            bytes[position()] = values[random() % sizeof values];
            break;
        }
        case 2:  // truncate
            bytes.resize(position());
            break;
        case 3: {  // delete a run
            size_t at = position();
            bytes.erase(at, std::min<size_t>(random() % 64, bytes.size() - at));
            break;
        }
        case 4: {  // duplicate a run somewhere else
            size_t from = position(), length = std::min<size_t>(random() % 256, bytes.size() - from);
            bytes.insert(position(), bytes.substr(from, length));
            break;
        }
        case 5: {  // large numbers where digits were
            size_t at = position();
            for (size_t i = at; i < bytes.size() && i < at + 200; ++i)
                if (bytes[i] >= '0' && bytes[i] <= '9') {
                    bytes.insert(i, "99999999");
                    break;
                }
            break;
        }
        default: {  // swap two bytes
            size_t a = position(), b = position();
            std::swap(bytes[a], bytes[b]);
            break;
        }
        }
    }
    return bytes;
}

// Everything a caller may do with a PDF it did not make; only user messages may come out.
void exercisePDF(const std::string& bytes) {
    std::optional<PDFDocument> document;
    try {
        document = PDFDocument::openData(bytes);
    } catch (const PDFDocument::OpenError&) {
        return;
    }
    (void)document->allowsCopying();
    (void)document->producer();
    int pages = std::min(document->pageCount(), 3);
    for (int i = 0; i < pages; ++i) {
        auto page = document->page(i);
        if (!page) continue;
        try {
            PageBitmap image = PDFService::renderPageImage(*page, 12);
            ASSERT_EQ(image.rgba.size(), size_t(image.width) * image.height * 4);
        } catch (const RedactError&) {
        }
        PDFPageText text = PDFPageText::read(*page);
        if (text.hasPositions()) {
            ASSERT_TRUE(text.normalizedBounds(TextRange{0, 1}).has_value());
        }
        (void)NativePDFText::hasOCRTextLayer(*page);
        (void)RasterContentScanner::pageMayHaveRasterContent(*page);
        try {
            for (const auto& region : NativePDFText::regions(*page, i)) ASSERT_FALSE(region.glyphs.empty());
        } catch (const RedactError&) {
        }
    }
    (void)NativePDFText::hasUsableTextLayer(*document, std::nullopt);
}

void exerciseImage(const std::string& bytes, ImageType type) {
    try {
        PageBitmap image = ImageService::decode(bytes, type);
        ASSERT_GE(image.width, 1);
        ASSERT_GE(image.height, 1);
        ASSERT_EQ(image.rgba.size(), size_t(image.width) * image.height * 4);
    } catch (const RedactError&) {
    }
}

std::vector<std::string> pdfSeeds() {
    std::vector<std::string> seeds;
    seeds.push_back(cairoTextPDF({{{72, 100, "Alice Chen 0912-345-678"}, {72, 140, "王小明 住在台北市"}}}, true));
    seeds.push_back(rotatedPDF(cairoTextPDF({{{72, 100, "Turned page"}}}), 0, 90));
    {
        PDFBuilder b;
        auto image = b.stream("<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                              std::string(12, '\x40'));
        auto form = b.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Im " +
                                 PDFBuilder::ref(image) + " >> >> >>",
                             "q 10 0 0 10 0 0 cm /Im Do Q");
        auto pattern = b.stream("<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                                "/Resources << /XObject << /Fm " + PDFBuilder::ref(form) + " >> >> >>",
                                "/Fm Do");
        auto appearance = b.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 50 20] /Resources << /Font << /F1 << "
                                   "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
                                   "BT /F1 9 Tf 2 5 Td (note) Tj ET");
        b.addPage("/Pattern cs /P scn 0 0 200 200 re f BT 3 Tr /F1 12 Tf 72 700 Td (Hidden layer) Tj ET "
                  "BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI",
                  "<< /Pattern << /P " + PDFBuilder::ref(pattern) +
                      " >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /GlyphLessFont >> >> >>",
                  "/Annots [<< /Type /Annot /Subtype /FreeText /Rect [100 100 150 120] /F 36 /AP << /N " +
                      PDFBuilder::ref(appearance) + " >> >>]");
        seeds.push_back(b.bytes());
        seeds.push_back(b.encryptedBytes("", "owner", false));
    }
    return seeds;
}

std::vector<std::pair<std::string, ImageType>> imageSeeds() {
    const Painter stripes = [](int x, int y) { return RGBA{uint8_t(x * 20), uint8_t(y * 20), 90, uint8_t(x < 3 ? 0 : 255)}; };
    return {{withOrientation(makeJPEG(12, 8, stripes), 6), ImageType::jpeg},
            {makePNG(12, 8, stripes), ImageType::png},
            {withAnimation(makePNG(6, 4, stripes), 1), ImageType::png},
            {makeTIFF(6, 4, 1, stripes), ImageType::tiff},
            {makeTIFF(6, 4, 2, stripes), ImageType::tiff}};
}

}  // namespace

TEST(MutationTest, DamagedPDFsEndInMessages) {
    std::mt19937 random(20240611);
    Outcome outcome;
    int seedNumber = 0;
    for (const std::string& seed : pdfSeeds()) {
        runIsolated([&] { exercisePDF(seed); }, outcome, "seed " + std::to_string(seedNumber));
        for (int i = 0; i < mutationsPerSeed(); ++i) {
            std::string bytes = mutate(seed, random);
            runIsolated([&] { exercisePDF(bytes); }, outcome,
                        "seed " + std::to_string(seedNumber) + " mutation " + std::to_string(i));
        }
        ++seedNumber;
    }
    std::cout << "PDF cases: " << outcome.passed << " handled, " << outcome.slow << " over the time limit, "
              << outcome.failed << " failed\n";
    EXPECT_EQ(outcome.failed, 0) << ::testing::PrintToString(outcome.failures);
}

TEST(MutationTest, DamagedImagesEndInMessages) {
    std::mt19937 random(20240612);
    Outcome outcome;
    int seedNumber = 0;
    for (const auto& [seed, type] : imageSeeds()) {
        runIsolated([&] { exerciseImage(seed, type); }, outcome, "seed " + std::to_string(seedNumber));
        for (int i = 0; i < mutationsPerSeed(); ++i) {
            std::string bytes = mutate(seed, random);
            runIsolated([&] { exerciseImage(bytes, type); }, outcome,
                        "seed " + std::to_string(seedNumber) + " mutation " + std::to_string(i));
        }
        ++seedNumber;
    }
    std::cout << "image cases: " << outcome.passed << " handled, " << outcome.slow << " over the time limit, "
              << outcome.failed << " failed\n";
    EXPECT_EQ(outcome.failed, 0) << ::testing::PrintToString(outcome.failures);
    EXPECT_EQ(outcome.slow, 0);
}
