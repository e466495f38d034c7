#include "pdf-pages/PageAssembly.h"

#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFLogger.hh>

#include <cmath>
#include <iostream>
#include <set>

#include "VelvaneCore/platform/Unicode.h"
#include "pdf-pages/Commands.h"
#include "pdf-pages/OriginalLayers.h"
#include "pdf-pages/UnnamedFile.h"

namespace velvane::pdfpages {

namespace {

const std::set<std::string> kTrimmedCatalogKeys = {"/Type", "/Pages", "/AcroForm", "/PageLabels", "/OCProperties"};

constexpr size_t kMaxLabels = 100'000;
constexpr int64_t kMaxPrefixUnits = 512;
constexpr size_t kMaxPrefixBytes = 8'388'608;

struct Branch {
    QPDFObjectHandle node;
    long long descendants = 0;
};

void closeBranch(std::vector<Branch>& stack) {
    Branch top = stack.back();
    stack.pop_back();
    if (top.descendants != 0) top.node.replaceKey("/Count", QPDFObjectHandle::newInteger(top.descendants));
}

// The paths the plan names as sources; OUT must not be one of them.
std::vector<std::string> sourcePaths(const nlohmann::json& plan) {
    std::vector<std::string> paths;
    if (auto whole = plan.find("wholeDocument"); whole != plan.end() && whole->is_string())
        paths.push_back(whole->get<std::string>());
    if (auto selections = plan.find("selections"); selections != plan.end() && selections->is_array())
        for (const auto& selection : *selections)
            if (selection.is_object() && selection.contains("file") && selection["file"].is_string())
                paths.push_back(selection["file"].get<std::string>());
    return paths;
}

void trimCatalog(QPDF& pdf) {
    QPDFObjectHandle root = pdf.getRoot();
    for (const std::string& key : root.getKeys())
        if (!kTrimmedCatalogKeys.count(key)) root.removeKey(key);
    pdf.getTrailer().removeKey("/Info");
}

// Runs the job into an unnamed copy beside OUT and opens the assembled document from it.
std::unique_ptr<QPDF> runJob(nlohmann::json configuration, UnnamedFile& staging) {
    configuration["outputFile"] = staging.descriptorPath();
    QPDFJob job;
    auto logger = QPDFLogger::create();
    logger->setOutputStreams(&std::cerr, &std::cerr);
    job.setLogger(logger);
    job.initializeFromJson(configuration.dump());
    job.run();
    if (job.getExitCode() == QPDFJob::EXIT_ERROR) return nullptr;
    auto assembled = std::make_unique<QPDF>();
    assembled->processFile(staging.descriptorPath().c_str());
    return assembled;
}

}  // namespace

void replaceOutline(QPDF& pdf, const nlohmann::json& bookmarks) {
    QPDFObjectHandle root = pdf.getRoot();
    root.removeKey("/Outlines");
    if (!bookmarks.is_array() || bookmarks.empty()) {
        if (!bookmarks.is_null() && !bookmarks.is_array()) throw std::runtime_error("Invalid bookmark");
        return;
    }
    std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    QPDFObjectHandle outline = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
    std::vector<Branch> stack{{outline, 0}};
    for (const nlohmann::json& bookmark : bookmarks) {
        if (!bookmark.is_object()) throw std::runtime_error("Invalid bookmark");
        std::optional<int64_t> level, page;
        if (bookmark.contains("level")) level = jsonInteger(bookmark["level"]);
        if (bookmark.contains("page")) page = jsonInteger(bookmark["page"]);
        auto title = bookmark.find("title");
        if (!level || !page || *level < 1 || *level > 6 || size_t(*level) > stack.size() || *page < 0 ||
            uint64_t(*page) >= pages.size() || title == bookmark.end() || !title->is_string() ||
            title->get_ref<const std::string&>().empty())
            throw std::runtime_error("Invalid bookmark");
        while (stack.size() > size_t(*level)) closeBranch(stack);
        for (Branch& branch : stack) ++branch.descendants;
        QPDFObjectHandle parent = stack.back().node;
        QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Parent", parent);
        item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title->get<std::string>()));
        QPDFObjectHandle destination = QPDFObjectHandle::newArray();
        destination.appendItem(pages[size_t(*page)]);
        destination.appendItem(QPDFObjectHandle::newName("/Fit"));
        item.replaceKey("/Dest", destination);
        if (!parent.hasKey("/Last")) {
            parent.replaceKey("/First", item);
        } else {
            QPDFObjectHandle previous = parent.getKey("/Last");
            item.replaceKey("/Prev", previous);
            previous.replaceKey("/Next", item);
        }
        parent.replaceKey("/Last", item);
        stack.push_back({item, 0});
    }
    while (!stack.empty()) closeBranch(stack);
    root.replaceKey("/Outlines", outline);
}

namespace {

struct Label {
    std::optional<std::string> style;
    std::string prefix;
    int64_t number = 1;
};

Label labelFrom(const nlohmann::json& element, size_t& prefixBytes) {
    if (!element.is_object()) throw std::runtime_error("Invalid label");
    Label label;
    if (auto style = element.find("style"); style != element.end()) {
        static const std::set<std::string> styles = {"D", "r", "R", "a", "A"};
        if (!style->is_string() || !styles.count(style->get<std::string>()))
            throw std::runtime_error("Invalid label fields");
        label.style = style->get<std::string>();
    }
    auto prefix = element.find("prefix");
    auto number = element.find("number");
    if (prefix == element.end() || !prefix->is_string() || number == element.end() || !number->is_number())
        throw std::runtime_error("Invalid label fields");
    label.prefix = prefix->get<std::string>();
    if (core::unicode::containsControlOrFormat(label.prefix) ||
        core::unicode::utf16Length(label.prefix) > kMaxPrefixUnits)
        throw std::runtime_error("Invalid label fields");
    auto integral = jsonInteger(*number);
    if (!integral || *integral < 1 || *integral > 2'147'483'647) throw std::runtime_error("Invalid label number");
    if (label.style && (*label.style == "r" || *label.style == "R") && *integral > 1'000'000)
        throw std::runtime_error("Invalid label number");
    if (label.style && (*label.style == "a" || *label.style == "A") && *integral > 26'000)
        throw std::runtime_error("Invalid label number");
    label.number = *integral;
    prefixBytes += label.prefix.size();
    if (prefixBytes > kMaxPrefixBytes) throw std::runtime_error("Excessive page labels");
    return label;
}

}  // namespace

void writePageLabels(QPDF& pdf, const nlohmann::json& labels) {
    if (!labels.is_array()) throw std::runtime_error("Invalid page labels");
    size_t pageCount = pdf.getAllPages().size();
    if (labels.size() != pageCount || labels.empty() || labels.size() > kMaxLabels)
        throw std::runtime_error("Invalid page label count");
    std::vector<std::optional<Label>> parsed;
    size_t prefixBytes = 0;
    for (const nlohmann::json& element : labels)
        parsed.push_back(element.is_null() ? std::nullopt : std::optional<Label>(labelFrom(element, prefixBytes)));
    QPDFObjectHandle root = pdf.getRoot();
    bool allNull = std::all_of(parsed.begin(), parsed.end(), [](const auto& l) { return !l; });
    if (allNull) {
        root.removeKey("/PageLabels");
        return;
    }
    QPDFObjectHandle nums = QPDFObjectHandle::newArray();
    std::optional<std::string> previousStyle;
    std::string previousPrefix;
    int64_t previousNumber = 0;
    for (size_t i = 0; i < parsed.size(); ++i) {
        Label label = parsed[i] ? *parsed[i] : Label{std::string("D"), "", int64_t(i + 1)};
        int64_t number = label.style ? label.number : 1;
        bool starts = i == 0 || label.style != previousStyle || label.prefix != previousPrefix ||
                      (label.style && number != previousNumber + 1);
        if (starts) {
            QPDFObjectHandle entry = QPDFObjectHandle::newDictionary();
            if (label.style) {
                entry.replaceKey("/S", QPDFObjectHandle::newName("/" + *label.style));
                entry.replaceKey("/St", QPDFObjectHandle::newInteger(number));
            }
            entry.replaceKey("/P", QPDFObjectHandle::newUnicodeString(label.prefix));
            nums.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(i)));
            nums.appendItem(entry);
        }
        previousStyle = label.style;
        previousPrefix = label.prefix;
        previousNumber = number;
    }
    QPDFObjectHandle pageLabels = QPDFObjectHandle::newDictionary();
    pageLabels.replaceKey("/Nums", nums);
    root.replaceKey("/PageLabels", pageLabels);
}

int planMode(const CommandCall& call) {
    const std::string& outputPath = call.argv.at(1);
    std::optional<nlohmann::json> plan = readJSONRequest(call.input, kRequestCap);
    if (!plan || !plan->is_object()) return kFailure;
    for (const std::string& source : sourcePaths(*plan)) {
        if (namesSameFile(source, outputPath)) return kFailure;
        // Regular files only; and the job would copy an encryption without key length unreadably.
        if (lacksKeyLength(*openPDF(source))) return kFailure;
    }

    nlohmann::json configuration = nlohmann::json::object();
    OriginalLayers::Copies copies;
    bool trim = false;
    if (auto whole = plan->find("wholeDocument"); whole != plan->end()) {
        if (!whole->is_string()) return kFailure;
        configuration["inputFile"] = *whole;
    } else {
        auto selections = plan->find("selections");
        if (selections == plan->end() || !selections->is_array()) return kFailure;
        copies.inspect(*selections);
        if (copies.layeredCount() < 2) {
            if (auto primary = copies.primary()) {
                configuration["inputFile"] = *primary;
                trim = true;
            } else {
                configuration["empty"] = "";
            }
            configuration["pages"] = *selections;
        } else {
            configuration["empty"] = "";
            configuration["pages"] = copies.prepare(*selections, outputPath);
        }
    }
    if (auto rotate = plan->find("rotate"); rotate != plan->end()) configuration["rotate"] = *rotate;

    UnnamedFile staging(outputPath, "assembly copy");
    std::unique_ptr<QPDF> assembled = runJob(configuration, staging);
    if (!assembled) return kFailure;

    uint64_t expected = 0;
    if (auto count = plan->find("pageCount"); count != plan->end()) {
        auto value = jsonInteger(*count);
        if (!value || *value < 0) return kFailure;
        expected = uint64_t(*value);
    }
    if (assembled->getAllPages().size() != expected) return kFailure;
    if (trim) trimCatalog(*assembled);
    copies.restore(*assembled);
    replaceOutline(*assembled, plan->contains("bookmarks") ? (*plan)["bookmarks"] : nlohmann::json());
    if (plan->contains("pageLabels")) writePageLabels(*assembled, (*plan)["pageLabels"]);
    writePDF(*assembled, outputPath);
    return kSuccess;
}

}  // namespace velvane::pdfpages
