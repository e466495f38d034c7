#include "VelvaneCore/export/RecoveryExporter.h"

#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/codebook/RecoveryVault.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "VelvaneCore/text-documents/TextRefill.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

constexpr int64_t fileLimit = 134'217'728;

std::string lowerExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return unicode::lowercased(extension);
}

struct Restored {
    std::string bytes;
    std::string extension;
    std::optional<CaseProject> project;
    std::optional<RecoveryPayload> payload;  // when the texts came from a restore file
};

Restored refillEdited(const std::string& data, const std::string& extension, const RecoveryPayload& payload) {
    if (!TextDocuments::supportedExtensions().contains(extension)) throw RedactError("此 PDF／圖片與還原檔不符。");
    auto version = extension == "docx" ? TextExtractionVersion::wordControlsV1 : TextExtractionVersion::legacy;
    TextDocument loaded = TextDocuments::load(data, extension, version, extension == "pptx");
    return {TextDocuments::restoreEdited(loaded, payload.entries), extension, std::nullopt, std::nullopt};
}

}  // namespace

std::optional<RecoveryExporter::Mode> RecoveryExporter::modeNamed(std::string_view name) {
    if (name == "exact") return Mode::exact;
    if (name == "edited") return Mode::edited;
    if (name == "auto" || name == "automatic") return Mode::automatic;
    return std::nullopt;
}

RecoveryCatalog RecoveryExporter::catalog(const fs::path& dataRoot) {
    return RecoveryCatalog(dataRoot / "RecoveryIndex",
                           [dataRoot] { return DocumentHistoryStore(dataRoot / "History").loadRecord(); });
}

DocumentExportCompletion RecoveryExporter::exportDocument(const fs::path& document,
                                                          const std::optional<fs::path>& restoreFile,
                                                          const std::optional<std::string>& candidate,
                                                          std::string_view password, Mode mode,
                                                          const std::optional<fs::path>& output,
                                                          const RecoveryCatalog& catalog, std::stop_token stop,
                                                          const std::function<void()>& beforeWrite) const {
    AppSettings settings = SettingsStore(root / "settings.json").load();
    bool archiving = settings.archiveExports.value_or(true);
    std::string data = PrivateFiles::read(document, fileLimit);
    std::string documentHash = sha256Hex(data);

    Restored restored;
    if (candidate) {
        if (mode == Mode::exact) throw RedactError("完整原檔還原需選私有還原檔。");
        auto [bytes, project] = catalog.restore(document, data, *candidate, password);
        restored = {std::move(bytes), lowerExtension(document), std::move(project), std::nullopt};
    } else {
        if (!restoreFile) throw RedactError("請選擇還原檔。");
        RecoveryPayload payload = RecoveryVault::open(PrivateFiles::read(*restoreFile, fileLimit), password);
        if (mode == Mode::exact || (mode == Mode::automatic && payload.redactedHash == documentHash)) {
            std::string original = RecoveryVault::exactOriginal(payload, data);
            restored = {std::move(original), payload.fileExtension, std::nullopt, std::nullopt};
        } else {
            restored = refillEdited(data, lowerExtension(document), payload);
        }
        restored.payload = std::move(payload);
    }

    fs::path target = output ? *output : PrivateFiles::availableURL(document, restoredSuffix, restored.extension);
    if (lowerExtension(target) != restored.extension) throw RedactError("副檔名須與還原格式一致。");
    if (beforeWrite) beforeWrite();
    std::string now;
    try {
        now = FileDigest::sha256(document);
    } catch (const std::exception&) {
    }
    if (now != documentHash) throw RedactError("來源已變更，請重新還原。");
    if (stop.stop_requested()) throw OperationCancelled();
    PrivateFiles::writeNew(restored.bytes, target);

    DocumentExportCompletion completion;
    completion.output = target;
    completion.archive = ExportArchiver(root).archive(archiving, [&] {
        ExportArchiveRecord record;
        record.id = UUID::random().lowercaseString();
        record.createdAt = ExportArchiveRecord::timestamp(clock::referenceDateNow() + clock::referenceDateOffset);
        record.source = document.string();
        record.sourceHash = documentHash;
        if (restored.project) {
            record.projectID = restored.project->id.lowercaseString();
            record.projectName = restored.project->name;
        }
        record.output = target.string();
        record.outputHash = sha256Hex(restored.bytes);
        record.bytes = int64_t(restored.bytes.size());
        record.kind = "restored";
        record.reviewStatus = "notApplicable";
        return record;
    });
    if (!candidate && restoreFile) {
        try {
            catalog.registerFile(*restoreFile, restored.payload, std::nullopt, std::nullopt);
        } catch (const std::exception&) {
            auto& warning = completion.archive.warning;
            warning = warning ? *warning + "\n" + catalogWarning : std::string(catalogWarning);
        }
    }
    return completion;
}

}  // namespace velvane::core
