#include "VelvaneCore/output/WorkspaceExportStore.h"

#include <algorithm>
#include <system_error>

#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/SafeFiles.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {
std::string fileName(const WorkspaceExportRecord& record) {
    std::string name = record.id;
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name + ".json";
}
}  // namespace

WorkspaceExportStore::WorkspaceExportStore(const fs::path& root) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(root, ec);
    root_ = ec ? root.lexically_normal() : resolved;
}

fs::path WorkspaceExportStore::folder() const {
    fs::path folder = root_ / "WorkspaceExports";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::system_error(ec, folder.string());
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (fs::weakly_canonical(folder) != folder) throw RedactError("文件來源紀錄不可使用連結。");
    return folder;
}

void WorkspaceExportStore::save(const WorkspaceExportRecord& record, bool createNew) const {
    record.validate();
    fs::path file = folder() / fileName(record);
    std::string bytes = CanonicalJSON::write(record.toJSON());
    if (createNew)
        PrivateFiles::writeNew(bytes, file);
    else
        files::replaceFileAtomically(file, bytes);
}

void WorkspaceExportStore::remove(const WorkspaceExportRecord& record) const {
    fs::path file = folder() / fileName(record);
    if (!fs::remove(file)) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), file.string());
}

std::optional<WorkspaceExportRecord> WorkspaceExportStore::record(const fs::path& file, const std::string& digest) const {
    auto record = WorkspaceExportRecord::fromJSON(CanonicalJSON::parse(PrivateFiles::read(file, recordLimit)));
    record.validate();
    bool lists = std::any_of(record.outputs.begin(), record.outputs.end(), [&](const auto& o) { return o.hash == digest; });
    if (!lists) return std::nullopt;
    if (record.published) return record;
    for (const auto& output : record.outputs) {
        try {
            if (FileDigest::sha256(fs::path(record.folder) / output.name) != output.hash) return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return record;
}

std::vector<WorkspaceExportRecord> WorkspaceExportStore::records(const fs::path& output) const {
    std::string digest = FileDigest::sha256(output);
    std::vector<WorkspaceExportRecord> found;
    for (const auto& entry : fs::directory_iterator(folder())) {
        if (entry.path().extension() != ".json") continue;
        if (auto r = record(entry.path(), digest)) found.push_back(std::move(*r));
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
    return found;
}

}  // namespace velvane::core
