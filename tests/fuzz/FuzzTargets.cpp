#include "tests/fuzz/FuzzTargets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/records/PDFAnalysisProgress.h"
#include "VelvaneCore/batch/BatchQueueStore.h"
#include "VelvaneCore/case-search/CaseSearchCache.h"
#include "VelvaneCore/records/CaseReferenceJournal.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "VelvaneCore/text-documents/TextRefill.h"
#include "analysis/llm/ChatTemplate.h"
#include "analysis/llm/SafeTensors.h"
#include "analysis/onnx/Model.h"
#include "analysis/onnx/ModelError.h"
#include "analysis/onnx/ModelProto.h"
#include "analysis/onnx/ProtobufReader.h"

namespace velvane::fuzz {

namespace fs = std::filesystem;
using velvane::core::RedactError;

namespace {

// The declared shape when the file gives a small one, else an image-like [1, 3, 8, 8].
ai::onnx::Shape inputShape(const ai::onnx::ModelProto& proto, const std::string& name) {
    for (const auto& info : proto.graph.inputs) {
        if (info.name != name || !info.hasShape || info.shape.size() > 6) continue;
        ai::onnx::Shape shape;
        for (const auto& d : info.shape) shape.push_back(d.value >= 1 && d.value <= 16 ? d.value : 2);
        return shape;
    }
    return {1, 3, 8, 8};
}

}  // namespace

std::string onnxModel(std::string_view bytes) {
    using namespace velvane::ai::onnx;
    try {
        auto model = Model::fromBytes(bytes, ModelOptions{1, nullptr});
        const ModelProto proto = parseModel(bytes);
        std::map<std::string, Tensor> feed;
        for (const auto& name : model->inputNames()) {
            Shape shape = inputShape(proto, name);
            std::vector<float> values(elementCount(shape));
            for (size_t i = 0; i < values.size(); ++i) values[i] = float(int(i % 7) - 3) * 0.5f;
            feed[name] = Tensor::floats(shape, values);
        }
        model->run(feed, model->outputNames());
        return {};
    } catch (const ModelError& e) {
        return e.what();
    }
}

std::string chatTemplate(std::string_view bytes) {
    try {
        ai::llm::ChatTemplate chat{std::string(bytes)};
        const nlohmann::json context = {
            {"messages",
             {{{"role", "system"}, {"content", "你是助理。"}},
              {{"role", "user"}, {"content", "找出姓名"}},
              {{"role", "assistant"}, {"content", "<think>\n想\n</think>\n\n王小明"}},
              {{"role", "user"}, {"content", "電話呢？"}}}},
            {"add_generation_prompt", true},
            {"enable_thinking", false},
            {"eos_token", "<|im_end|>"},
            {"tools", nlohmann::json::array({{{"name", "find"}, {"parameters", {{"type", "object"}}}}})},
        };
        chat.render(context);
        return {};
    } catch (const RedactError& e) {
        return e.what();
    }
}

std::string safeTensors(std::string_view bytes) {
    // An anonymous in-memory file: the reader maps a path, and the harness must not touch the disk.
    int fd = ::memfd_create("safetensors", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) std::abort();
        written += size_t(n);
    }
    std::string message;
    try {
        ai::llm::SafeTensorsFile file(fs::path("/proc/self/fd") / std::to_string(fd));
        volatile unsigned sum = 0;
        for (const auto& [name, view] : file.tensors()) {
            if (view.bytes == 0) continue;
            const auto* data = static_cast<const unsigned char*>(view.data);
            sum = sum + data[0] + data[view.bytes - 1];
            if (view.elements() < 0) std::abort();
        }
    } catch (const RedactError& e) {
        message = e.what();
    }
    ::close(fd);
    return message;
}

std::string canonicalJSON(std::string_view bytes) {
    using velvane::core::CanonicalJSON;
    try {
        const auto value = CanonicalJSON::parse(bytes);
        const std::string first = CanonicalJSON::write(value);
        // A record read back and written again must keep its bytes, or its digest changes.
        if (CanonicalJSON::write(CanonicalJSON::parse(first)) != first) std::abort();
        if (CanonicalJSON::write(CanonicalJSON::parse(CanonicalJSON::writePretty(value))) != first) std::abort();
        return {};
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

namespace {

// One private folder per process for the stores the harnesses read through.
const fs::path& scratchRoot() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "velvane-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return root;
}

void replaceFile(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) std::abort();
}

// A store's refusal of a damaged record; anything else escapes as a fault.
template <typename Read>
std::string refusalOf(Read read) {
    try {
        read();
        return {};
    } catch (const RedactError& e) {
        return e.what();
    } catch (const core::JSONFieldError& e) {
        return e.what();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
}

}  // namespace

std::string storedRecord(std::string_view bytes) {
    using namespace velvane::core;
    const fs::path root = scratchRoot() / "stores";
    const std::string fingerprint = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const UUID project = *UUID::parse("8FDD1A8E-388D-4816-A3C4-2B292E6D5C1C");

    const DocumentHistoryStore history(root / "History");
    replaceFile(history.folder(fingerprint) / "record.json", bytes);
    const DocumentJobStore jobs(root / "Jobs");
    replaceFile(jobs.jobPath(fingerprint), bytes);
    const BatchQueueStore queues(root / "BatchQueues");
    replaceFile(queues.queueFile(project), bytes);
    const ProjectStore cases(root / "Projects");
    replaceFile(root / "Projects" / "projects.json", bytes);

    return "history: " + refusalOf([&] { history.readRecord(fingerprint); }) +
           "\nlisting: " + refusalOf([&] { history.loadRecord(); }) +
           "\njob: " + refusalOf([&] { jobs.job(fingerprint); }) +
           "\nqueue: " + refusalOf([&] { queues.snapshot(project); }) +
           "\ncases: " + refusalOf([&] { cases.projects(); });
}

std::string progressRecord(std::string_view bytes) {
    using namespace velvane::core;
    // One store for the process, made with a record of its own so that its folders exist.
    const fs::path& root = scratchRoot();
    const AnalysisProgressStore store{root / "Progress"};
    const AnalysisCheckpointKey key(fs::path("/tmp/scan.pdf"),
                                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                                    "review-v2|balanced|paddle|standard|name,phone|0..<12");
    const fs::path file = store.recordPath(key, AnalysisProgressStore::analysisKind);
    if (!fs::exists(file)) {
        PDFAnalysisProgress progress(key, 0);
        store.writeEnvelope(progress, progress.key(), AnalysisProgressStore::analysisKind);
    }
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out) std::abort();
    }
    try {
        store.loadAnalysisProgress(key);
        return {};
    } catch (const RedactError& e) {
        return e.what();
    }
}

std::string caseSearchCache(std::string_view bytes) {
    using namespace velvane::core;
    return refusalOf([&] {
        CaseSearchCache cache = CaseSearchCache::decode(bytes);
        cache.isValidFor(cache.fingerprint);
        if (CaseSearchCache::decode(cache.encode()) != cache) std::abort();
    });
}

std::string caseReferenceJournal(std::string_view bytes) {
    using namespace velvane::core;
    return refusalOf([&] {
        CaseReferenceJournal journal = CaseReferenceJournal::decode(bytes);
        journal.validate();
        if (CaseReferenceJournal::decode(journal.encode()) != journal) std::abort();
    });
}

std::string officePackage(std::string_view bytes) {
    using namespace velvane::core;
    std::string report;
    for (const char* extension : {"docx", "xlsx", "pptx"}) {
        std::string refusal;
        try {
            const TextDocument document = TextDocuments::load(std::string(bytes), extension, TextExtractionVersion::legacy);
            std::vector<std::string> texts;
            for (const DocumentUnit& unit : document.units) texts.push_back(unit.text);
            TextDocuments::writeBack(document, texts, false);
        } catch (const RedactError& error) {
            refusal = error.description();
        }
        report += std::string(extension) + ": " + refusal + "\n";
    }
    return report;
}

}  // namespace velvane::fuzz
