#include "pdf-pages/ToolFrame.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "pdf-pages/Commands.h"
#include "pdf-pages/OriginalLayers.h"
#include "pdf-pages/annotations/AnnotationIndex.h"
#include "pdf-pages/annotations/ReviewMarkup.h"
#include "pdf-pages/form-design/FormDesign.h"
#include "pdf-pages/form-design/RadioGroups.h"

namespace velvane::pdfpages {

std::optional<std::string> StringRequestSource::readAll(size_t maxBytes) {
    if (text_.size() > maxBytes) return std::nullopt;
    return text_;
}

std::optional<std::string> DescriptorRequestSource::readAll(size_t maxBytes) {
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return text;
        if (text.size() + size_t(n) > maxBytes) return std::nullopt;
        text.append(buffer, size_t(n));
    }
}

namespace {

using Handler = int (*)(const CommandCall&);

struct CommandWord {
    const char* word;
    Handler handler;
};

// Order of comparison is part of the contract.
constexpr CommandWord kCommands[] = {
    {"--markup-pdf", markupPDF},
    {"--flatten-pdf", flattenPDF},
    {"--protect-pdf", protectPDF},
    {"--visual-signature", visualSignatureCommand},
    {"--multiple-choices", listCommand},
    {"--radio-buttons", radioCommand},
    {"--design-text-form", textDesignCommand},
    {"--design-radio-form", textDesignCommand},
};

// qpdf reads IN lazily while it writes OUT: OUT naming IN would destroy the source mid-read.
bool outputNamesInput(const CommandCall& call) {
    return call.writes() && namesSameFile(call.inputPath(), call.outputPath());
}

int dispatch(const CommandCall& call) {
    const auto& argv = call.argv;
    if (argv.size() == 2) return planMode(call);
    if (argv.size() == 4 && argv[1] == "--finalize-filled-form") {
        if (outputNamesInput(call)) return kFailure;
        return finalizeFilledAppearances(call);
    }
    if (argv.size() == 3 && argv[1] == "--annotation-index") return annotationIndex(call.inputPath(), call.output);
    if (argv.size() == 3 || argv.size() == 4) {
        for (const CommandWord& command : kCommands) {
            if (argv[1] != command.word) continue;
            if (outputNamesInput(call)) return kFailure;
            return command.handler(call);
        }
    }
    return kFailure;
}

}  // namespace

ToolResult runTool(const std::vector<std::string>& argv, RequestSource& input) {
    ToolResult result;
    std::string output;
    CommandCall call{argv, input, output};
    try {
        result.status = dispatch(call);
    } catch (const OriginalLayers::Unsupported&) {
        result.status = kUnsupportedLayers;
    } catch (const std::exception&) {
        result.status = kFailure;
    } catch (...) {
        result.status = kFailure;
    }
    if (result.status == kSuccess) result.standardOutput = std::move(output);
    return result;
}

ToolResult runTool(const std::vector<std::string>& argv, const std::string& standardInput) {
    StringRequestSource input(standardInput);
    return runTool(argv, input);
}

}  // namespace velvane::pdfpages
