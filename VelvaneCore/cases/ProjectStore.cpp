#include "VelvaneCore/cases/ProjectStore.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/records/DocumentFileKey.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace jsonfields;

namespace {

constexpr const char* catalogFileName = "projects.json";

void lockExclusivelyWaiting(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        throw RedactError("案件專案正在使用中。");
    }
}

}  // namespace

json ProjectStore::Catalog::toJSON() const {
    json list = json::array();
    for (const auto& project : projects) list.push_back(project.toJSON());
    return json{{"version", version}, {"projects", list}};
}

ProjectStore::Catalog ProjectStore::Catalog::fromJSON(const json& value) {
    Catalog catalog;
    catalog.version = requireInt(value, "version");
    const json& list = require(value, "projects");
    if (!list.is_array()) throw JSONFieldError("key \"projects\": expected an array");
    for (const auto& project : list) catalog.projects.push_back(CaseProject::fromJSON(project));
    return catalog;
}

ProjectStore::Catalog ProjectStore::Catalog::decode(const std::string& bytes) {
    json value;
    try {
        value = CanonicalJSON::parse(bytes);
    } catch (const std::invalid_argument& error) {
        throw JSONFieldError(std::string("projects.json: ") + error.what());
    }
    return fromJSON(value);
}

std::string ProjectStore::Catalog::encode() const {
    std::string encoded = CanonicalJSON::writePretty(toJSON());
    if (int64_t(encoded.size()) > catalogLimit) throw RedactError("案件目錄超過 64 MB，未寫入變更。");
    return encoded;
}

ProjectStore::ProjectStore(std::optional<fs::path> directory)
    : directory_(directory ? *directory : AppPaths::dataRoot() / "Projects") {}

fs::path ProjectStore::catalogPath() const { return directory_ / catalogFileName; }

ProjectStore::Session::~Session() {
    lock.reset();  // the catalog lock first, then the gate
    gate.close();
}

ProjectStore::Session ProjectStore::begin() const {
    Session session;
    session.gate = DocumentInitialization::openSharedGate(DocumentInitialization::gateRoot(directory_), nullptr);
    createOwnerOnlyDirectories(directory_);
    try {
        session.lock = files::openNoFollow(directory_ / ".lock", files::OpenMode::createOrOpen, 0600);
    } catch (const std::exception&) {
        throw RedactError("無法鎖定案件專案。");
    }
    lockExclusivelyWaiting(session.lock.get());
    std::error_code error;
    if (fs::exists(fs::symlink_status(catalogPath(), error))) {
        session.storedBytes = PrivateFiles::read(catalogPath(), catalogLimit);
        session.catalog = Catalog::decode(*session.storedBytes);
        if (session.catalog.version != 1) throw RedactError("專案資料版本不支援。");
    }
    return session;
}

void ProjectStore::finish(Session& session) const {
    std::string encoded = session.catalog.encode();
    if (session.storedBytes && *session.storedBytes == encoded) return;
    LocalStateFiles::write(encoded, catalogPath());
}

std::vector<CaseProject> ProjectStore::projects() const {
    return update([](Catalog& catalog) {
        std::vector<CaseProject> list = catalog.projects;
        std::stable_sort(list.begin(), list.end(),
                         [](const CaseProject& a, const CaseProject& b) { return a.updatedAt > b.updatedAt; });
        return list;
    });
}

CaseProject ProjectStore::project(const UUID& id) const {
    for (auto& candidate : projects())
        if (candidate.id == id) return candidate;
    throw RedactError("找不到案件專案。");
}

std::optional<CaseProject> ProjectStore::project(const std::string& containingFingerprint) const {
    for (auto& candidate : projects())
        for (const auto& document : candidate.documents)
            if (document.fingerprint == containingFingerprint) return candidate;
    return std::nullopt;
}

ProjectStore::Ownership ProjectStore::projectOwning(const std::string& fingerprint) const {
    InitializationAccess gate =
        DocumentInitialization::openSharedGate(DocumentInitialization::gateRoot(directory_), nullptr);
    if (!digest::isSHA256HexDigest(fingerprint)) throw RedactError("文件識別無效。");
    std::error_code error;
    if (!fs::exists(fs::symlink_status(catalogPath(), error))) return {};
    Catalog catalog = Catalog::decode(PrivateFiles::read(catalogPath(), catalogLimit));
    if (catalog.version != 1) throw RedactError("案件目錄版本不符。");
    const CaseProject* owner = nullptr;
    for (const auto& candidate : catalog.projects) {
        bool holds = std::any_of(candidate.documents.begin(), candidate.documents.end(),
                                 [&](const ProjectDocument& d) { return d.fingerprint == fingerprint; });
        if (!holds) continue;
        if (owner) throw RedactError("文件同時屬於多個案件，請先整理歸屬。");
        owner = &candidate;
    }
    if (!owner) return {};
    return Ownership{*owner, owner->contractSignature()};
}

CaseProject ProjectStore::appendNewCase(const std::string& name, bool readableAliases, bool retainNameEnding) const {
    return update([&](Catalog& catalog) {
        CaseProject project;
        project.id = UUID::random();
        project.caseNamespace = UUID::random().uuidString().substr(0, 8);
        project.name = name;
        project.updatedAt = clock::referenceDateNow();
        project.readableAliases = readableAliases;
        project.retainNameEnding = retainNameEnding;
        catalog.projects.push_back(project);
        return project;
    });
}

}  // namespace velvane::core
