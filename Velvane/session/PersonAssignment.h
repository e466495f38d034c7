#pragma once
// A prepared assignment of one detected person of a document to a person of its case. The first
// step reads what the user will decide on; the second step applies the choice only when the
// document, its saved review and the case's persons are still the ones that were read.
#include <optional>
#include <string>

#include "VelvaneCore/records/AnalysisCheckpointKey.h"
#include "VelvaneCore/records/SavedDocumentReview.h"
#include "VelvaneCore/records/CaseProject.h"
#include "VelvaneCore/platform/UUID.h"
#include "VelvaneCore/records/DocumentReview.h"
#include "VelvaneCore/records/ReviewGroup.h"

namespace velvane::app {

struct PersonAssignment {
    core::UUID id;                       // the review group being assigned
    core::CaseProject project;           // the case holding the document, as read
    std::string signature;               // the case's person signature, as read
    core::UUID reviewToken;              // the review's storage token, as read
    std::string original;                // the group's canonical text
    core::AnalysisCheckpointKey document;

    // Reads only. Throws RedactError ("人物清單已變更，請重新開啟。", "請先將這份文件加入案件，再指定
    // 案件人物。") or the case lookup's errors.
    PersonAssignment(const core::AnalysisCheckpointKey& document, const core::DocumentReview& review,
                     const core::ReviewGroup& group);
    // The choice is an existing case person's id, or none for a separate person. Returns the saved
    // review as stored afterwards; the document's work lease is held only inside this call.
    core::SavedDocumentReview apply(const std::optional<core::UUID>& identity,
                                    const core::AnalysisCheckpointKey& currentDocument,
                                    const core::DocumentReview& currentReview) const;

    // A record built from its fields (the sheets' tests; a prepared record otherwise).
    PersonAssignment(core::UUID id, core::CaseProject project, std::string signature, core::UUID reviewToken,
                     std::string original, core::AnalysisCheckpointKey document)
        : id(id), project(std::move(project)), signature(std::move(signature)), reviewToken(reviewToken),
          original(std::move(original)), document(std::move(document)) {}
};

}  // namespace velvane::app
