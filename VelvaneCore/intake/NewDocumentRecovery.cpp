#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/intake/DocumentInitialization.h"

namespace velvane::core {

// The journal reader and roll-forward are not in this build yet. Until they are, a data folder
// with an unfinished commit is refused rather than read half-committed; the journal stays.
void DocumentInitialization::recoverPending(const std::filesystem::path& root,
                                            const std::shared_ptr<DocumentWorkLease>& lease) {
    (void)root;
    (void)lease;
    throw RedactError("無法完成新工作恢復。");
}

}  // namespace velvane::core
