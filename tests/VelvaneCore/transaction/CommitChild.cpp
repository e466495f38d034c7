#include "CommitChild.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/jobs/DocumentInitialization.h"
#include "VelvaneCore/jobs/DocumentOutlineStore.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core::testing {

namespace fs = std::filesystem;
namespace init = initialization;

namespace {

UUID fixed(const char* text) { return *UUID::parse(text); }

const UUID caseID = fixed("6A1B2C3D-0000-4000-8000-000000000001");
const std::string sourceFingerprint(64, 'e');
const std::string sourceNamespace = "6A1B2C3D-0000-4000-8000-0000000000AA";

std::string stagedName(const std::string& name) { return "staged-" + name; }

}  // namespace

std::string fixturePDF(int pages, const std::string& tag) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    for (int i = 0; i < pages; ++i) {
        std::string content = "% " + tag + " page " + std::to_string(i) + "\n0 0 m 100 100 l S\n";
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, content);
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 595 842] /Resources << >> >>"));
        page.replaceKey("/Contents", stream);
        helper.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setDeterministicID(true);
    writer.write();
    std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

void Scenario::prepare() const {
    fs::create_directories(root());
    fs::create_directories(out());
    fs::create_directories(base / "stage");
    CaseProject project;
    project.id = caseID;
    project.name = "甲案";
    project.caseNamespace = "CA5E0001";
    project.updatedAt = 700000000;
    ProjectStore::Catalog catalog;
    catalog.projects = {project};
    LocalStateFiles::write(CanonicalJSON::writePretty(catalog.toJSON()), root() / "Projects" / "projects.json");
    std::ofstream(base / "stage" / stagedName("new.pdf"), std::ios::binary) << fixturePDF(2, "single");
    std::ofstream(base / "stage" / stagedName("a.pdf"), std::ios::binary) << fixturePDF(2, "split-a");
    std::ofstream(base / "stage" / stagedName("b.pdf"), std::ios::binary) << fixturePDF(1, "split-b");
}

CaseProject Scenario::project() const {
    return ProjectStore::Catalog::fromJSON(
               nlohmann::json::parse(files::readFile(root() / "Projects" / "projects.json")))
        .projects.front();
}

init::Part Scenario::part(const std::string& name, const std::string& tag, bool withReceipt) const {
    fs::path staged = base / "stage" / stagedName(name);
    fs::path target = name == "new.pdf" ? out() / name : splitFolder() / name;
    std::string fingerprint = FileDigest::sha256(staged);
    int64_t pages = tag == "split-b" ? 1 : 2;
    AnalysisCheckpointKey key(target, fingerprint, "assembled-v1|" + tag);

    InitialDocumentAssembly assembly;
    assembly.id = fixed(tag == "split-b" ? "6A1B2C3D-0000-4000-8000-0000000000B2" : "6A1B2C3D-0000-4000-8000-0000000000B1");
    for (int64_t page = 0; page < pages; ++page)
        assembly.pages.push_back({sourceFingerprint, page, sourceNamespace, false});

    init::Part part;
    part.stagedPDF = staged;
    part.job = DocumentJob(key, AppSettings::defaults(), pages, {0}, false, "ABCDEF12", assembly);

    Mask mask;
    mask.id = fixed(tag == "split-b" ? "6A1B2C3D-0000-4000-8000-0000000000C2" : "6A1B2C3D-0000-4000-8000-0000000000C1");
    mask.page = 0;
    mask.bounds = {0.1, 0.1, 0.2, 0.05};
    mask.kind = PIIKind::name;
    mask.reason = "姓名";
    mask.originalText = "王小明";
    DocumentReview review;
    review.masks = {mask};
    review.projectID = caseID;
    review.retainNameEnding = true;
    part.review = SavedDocumentReview(key, review, {}, {0}, {}, std::nullopt);

    part.analysis = PDFAnalysisProgress(key, 0);
    for (int64_t page = 0; page < pages; ++page) {
        TextRegion region;
        region.id = "r" + std::to_string(page);
        region.page = page;
        region.text = "王小明";
        region.bounds = {0.1, 0.1, 0.2, 0.05};
        part.analysis.beginPage({region}, {}, page == 0 ? std::vector<Mask>{mask} : std::vector<Mask>{}, std::nullopt, {});
        part.analysis.finishPage();
    }

    part.outline = DocumentOutline(fingerprint, pages);
    part.outline.items = {{"6A1B2C3D-0000-4000-8000-0000000000D1", "第一章", 0, 1}};

    if (withReceipt) {
        ExportArchiveRecord receipt;
        receipt.id = tag == "split-b" ? "6a1b2c3d-0000-4000-8000-0000000000f2" : "6a1b2c3d-0000-4000-8000-0000000000f1";
        receipt.createdAt = "2026-03-01T08:15:30.250Z";
        receipt.source = "/cases/source.pdf";
        receipt.sourceHash = sourceFingerprint;
        receipt.projectID = caseID.lowercaseString();
        receipt.projectName = "甲案";
        receipt.output = target.string();
        receipt.outputHash = fingerprint;
        receipt.bytes = static_cast<int64_t>(fs::file_size(staged));
        receipt.kind = "original";
        receipt.reviewStatus = "notApplicable";
        part.archive = receipt;
    }
    return part;
}

std::vector<init::Part> Scenario::splitParts() const {
    // Only the second part carries a receipt: one archive step runs.
    return {part("a.pdf", "split-a", false), part("b.pdf", "split-b", true)};
}

init::CommitOptions Scenario::options(init::PhaseHook hook) const {
    init::CommitOptions options;
    options.project = project();
    options.phase = std::move(hook);
    return options;
}

void Scenario::commitSingle(init::PhaseHook hook) const {
    init::initializeDocument(singlePart(), root(), options(std::move(hook)));
}

void Scenario::commitSplit(init::PhaseHook hook) const {
    init::initializeSplitDocuments(splitParts(), splitFolder(), root(), options(std::move(hook)));
}

void Scenario::storeRead() const {
    init::Part part = singlePart();
    DocumentOutlineStore(root() / "Outlines").load(part.job.key.fingerprint, part.job.pageCount);
}

namespace {

void dropKeys(nlohmann::json& object, std::initializer_list<const char*> keys) {
    if (!object.is_object()) return;
    for (const char* key : keys) object.erase(key);
}

// Record fields that a commit draws fresh each time: dates, the storage token, the event id.
std::string normalized(const std::string& relative, std::string& name, const std::string& bytes) {
    nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
    if (value.is_discarded()) return bytes;
    if (relative.find("/Events/") != std::string::npos) {
        name = relative.substr(0, relative.find("/Events/")) + "/Events/<event>.json";
        dropKeys(value, {"id", "date"});
    } else if (relative.ends_with("/record.json")) {
        dropKeys(value, {"createdAt", "updatedAt"});
    } else if (relative.ends_with(".review.json") && value.contains("value") && value["value"].contains("review")) {
        dropKeys(value["value"]["review"], {"storageToken"});
    } else if (relative.ends_with("projects.json") && value.contains("projects")) {
        for (auto& project : value["projects"]) dropKeys(project, {"updatedAt"});
    }
    return value.dump();
}

}  // namespace

std::map<std::string, std::string> folderState(const Scenario& scenario) {
    std::map<std::string, std::string> state;
    for (const char* top : {"data", "out"}) {
        fs::path folder = scenario.base / top;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
            std::string relative = std::string(top) + "/" + fs::relative(entry.path(), folder).string();
            struct stat info{};
            ::lstat(entry.path().c_str(), &info);
            std::string mode = std::to_string(info.st_mode & 07777);
            if (entry.is_directory()) {
                state[relative + "/"] = "folder " + mode;
                continue;
            }
            std::string name = relative;
            std::string content = normalized(relative, name, files::readFile(entry.path()));
            state[name] = mode + " " + content;
        }
    }
    return state;
}

int runCommitChild(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "--transaction-commit-child") != 0) return -1;
    std::string mode = argv[2];
    Scenario scenario{argv[3]};
    std::string wanted = argv[4];
    std::map<std::string, int> seen;
    init::PhaseHook hook = [&](const std::string& phase) {
        int count = ++seen[phase];
        std::string label = count == 1 ? phase : phase + "#" + std::to_string(count);
        if (label == wanted) ::raise(SIGKILL);
    };
    try {
        if (mode == "split") {
            scenario.commitSplit(hook);
        } else {
            scenario.commitSingle(hook);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "commit failed: %s\n", error.what());
        return 2;
    }
    return 3;  // the phase never came
}

}  // namespace velvane::core::testing
