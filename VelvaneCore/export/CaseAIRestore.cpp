#include "VelvaneCore/export/CaseAIRestore.h"

#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/text-documents/TextRefill.h"
#include "VelvaneCore/records/ReadableIdentities.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

fs::path dataFolderOf(const fs::path& directory) {
    std::string last = unicode::lowercased(directory.filename().string());
    for (const char* store : {"jobs", "progress", "projects", "history", "outlines"})
        if (last == store) return directory.parent_path();
    return directory;
}

// The default catalog follows the shared settings like every export; another data folder its own.
bool archivingFromSettings(const ProjectStore& projects, const fs::path& dataFolder) {
    bool defaultStore = projects.directory() == ProjectStore().directory();
    SettingsStore settings = defaultStore ? SettingsStore() : SettingsStore(dataFolder / "settings.json");
    return settings.load().archiveExports.value_or(true);
}

// A person's readable label left in the text cannot be mapped back: only name persons whose own
// token is a longer code are looked for.
void rejectReadableLabels(const CaseProject& project, const TextDocument& document) {
    std::vector<std::string> labels;
    for (const ProjectIdentity& person : project.identities)
        if (person.kind == PIIKind::name && !ReadableIdentities::containsCode(person.token))
            labels.push_back(person.readableLabel());
    for (const DocumentUnit& unit : document.units)
        for (const std::string& label : labels)
            if (unit.text.find(label) != std::string::npos) throw RedactError(CaseAIRestore::readableLabelMessage);
}

ExportArchiveRecord recordOf(const CaseProject& project, const fs::path& returned, const std::string& sourceHash,
                             const fs::path& output, const std::string& restored) {
    ExportArchiveRecord record;
    record.version = 1;
    record.id = UUID::random().lowercaseString();
    record.createdAt = ExportArchiveRecord::timestamp(clock::referenceDateNow() + clock::referenceDateOffset);
    record.source = returned.string();
    record.sourceHash = sourceHash;
    record.projectID = project.id.lowercaseString();
    record.projectName = project.name;
    record.output = output.string();
    record.outputHash = FileDigest::sha256Hex(restored);
    record.bytes = int64_t(restored.size());
    record.kind = "restored";
    record.reviewStatus = "notApplicable";
    return record;
}

}  // namespace

DocumentExportCompletion CaseAIRestore::restoreFromAI(const ProjectStore& projects, const UUID& id,
                                                      const fs::path& returned, std::optional<bool> archive,
                                                      std::stop_token stop) {
    fs::path dataFolder = dataFolderOf(projects.directory());
    bool archiving = archive ? *archive : archivingFromSettings(projects, dataFolder);
    CaseProject project = projects.project(id);

    std::string bytes = PrivateFiles::read(returned, documentLimit);
    std::string sourceHash = FileDigest::sha256Hex(bytes);
    std::string extension = unicode::lowercased(returned.extension().string());
    if (!extension.empty()) extension.erase(0, 1);
    TextExtractionVersion version = extension == "docx"   ? TextExtractionVersion::wordControlsV1
                                    : extension == "pptx" ? TextExtractionVersion::powerPointFieldsV1
                                                          : TextExtractionVersion::legacy;
    TextDocument document = TextDocuments::load(bytes, extension, version);
    rejectReadableLabels(project, document);
    std::string restored = TextDocuments::restoreEdited(document, project.recoveryEntries());

    fs::path output = PrivateFiles::availableURL(returned, restoredSuffix);
    std::string again;
    try {
        again = FileDigest::sha256(returned);
    } catch (const std::system_error&) {
    }
    if (again != sourceHash) throw RedactError(sourceChangedMessage);
    if (stop.stop_requested()) throw OperationCancelled();
    PrivateFiles::writeNew(restored, output);

    ExportArchiver archiver(dataFolder);
    ExportArchiveCompletion completion =
        archiver.archive(archiving, [&] { return recordOf(project, returned, sourceHash, output, restored); });
    return {output, completion, std::nullopt};
}

fs::path CaseAIRestore::restoreFromAI(const ProjectStore& projects, const UUID& project, const fs::path& returned) {
    return restoreFromAI(projects, project, returned, std::nullopt).output;
}

}  // namespace velvane::core
