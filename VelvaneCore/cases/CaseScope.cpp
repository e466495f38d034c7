// The scope step: which case documents are processed and shared.
#include <algorithm>
#include <system_error>

#include "VelvaneCore/jobs/BatchRunLease.h"
#include "VelvaneCore/cases/CatalogSteps.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Clock.h"

namespace velvane::core {

void ProjectStore::setWorkingSelection(const UUID& caseID, const std::set<std::string>& documents,
                                       const std::string& expectedScopeSignature) const {
    // The lease comes before the gate and the catalog lock, and goes after them.
    std::shared_ptr<const BatchRunLease> lease;
    try {
        lease = BatchRunLease::acquire(batchQueueFolderBeside(directory_), caseID);
    } catch (const std::system_error&) {
        throw RedactError("無法取得批次處理鎖。");  // the queue folder itself cannot be made
    }
    update([&](Catalog& catalog) { selectScope(catalog, caseID, documents, expectedScopeSignature); });
}

void ProjectStore::selectScope(Catalog& catalog, const UUID& caseID, const std::set<std::string>& documents,
                               const std::string& expectedScopeSignature) {
    CaseProject* project = catalogsteps::findCase(catalog, caseID);
    if (!project || project->scopeSignature() != expectedScopeSignature) throw RedactError(scopeChangedMessage);
    for (const std::string& fingerprint : documents)
        if (!catalogsteps::holds(*project, fingerprint))
            throw RedactError("選定文件不屬於這個案件，未變更範圍。");
    project->workingSelection = documents;
    project->updatedAt = clock::referenceDateNow();
}

}  // namespace velvane::core
