#pragma once
// Small lookups and edits that the catalog steps share.
#include <string>

#include "VelvaneCore/cases/ProjectStore.h"

namespace velvane::core::catalogsteps {

CaseProject* findCase(ProjectStore::Catalog& catalog, const UUID& id);
bool holds(const CaseProject& project, const std::string& fingerprint);
// True when some case document has this content as its saved output but is not that content.
bool isSavedOutput(const ProjectStore::Catalog& catalog, const std::string& fingerprint);
// Re-points the case's first document of that content at the URL, or appends a new document.
void enterDocument(CaseProject& project, const std::string& url, const std::string& fingerprint);

}  // namespace velvane::core::catalogsteps
