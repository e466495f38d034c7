#include "VelvaneCore/restart/DocumentRestart.h"

#include <memory>
#include <string>
#include <vector>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/analysis-state/DocumentHistoryStore.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/jobs/DocumentFormats.h"
#include "VelvaneCore/analysis-state/DocumentJobStore.h"
#include "VelvaneCore/jobs/DocumentWorkLease.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/tables/PDFTableStateStore.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

struct LeaseCloser {
    std::shared_ptr<DocumentWorkLease> lease;
    ~LeaseCloser() { lease->close(); }
};

// The stores of the data folder, in an order that leaves later stores untouched on an error.
void wipeStores(const fs::path& source, const std::string& fingerprint, const fs::path& dataRoot,
                const std::shared_ptr<DocumentWorkLease>& lease) {
    ProjectStore(dataRoot / "Projects").resetDocument(fingerprint);
    AnalysisProgressStore(dataRoot / "Progress", dataRoot / "Projects", lease).clearSavedProgress(source);
    DocumentJobStore(dataRoot / "Jobs", lease).removeJobs(source);
    DocumentHistoryStore(dataRoot / "History").clear(fingerprint);
}

}  // namespace

void DocumentRestart::restart(const fs::path& source, const fs::path& dataRoot) {
    if (source.empty() || !source.is_absolute() || !documentformats::isAccepted(source))
        throw RedactError(unsupportedMessage);
    const std::string fingerprint = FileDigest::sha256(source);
    LeaseCloser work{DocumentWorkLease::open(fingerprint, dataRoot)};

    const PDFTableStateStore tables(dataRoot);
    tables.withTableLock(fingerprint, [&](const std::shared_ptr<DocumentWorkLease>&) {
        tables.currentGeneration(fingerprint);  // an invalid record stops the restart here
        int64_t count = 0;
        std::vector<fs::path> items;
        tables.collectResetItems(dataRoot / "PDFTableDrafts" / (fingerprint + ".json"), count, items);
        tables.collectResetItems(dataRoot / "PDFTableSearches" / fingerprint, count, items);

        wipeStores(source, fingerprint, dataRoot, work.lease);
        tables.writeNewGeneration(fingerprint);
        for (const fs::path& item : items) {
            tables.flow.checkedPath(item);
            fs::remove(item);
        }
    });
}

}  // namespace velvane::core
