#include "VelvaneCore/cases/CatalogSteps.h"

#include <algorithm>

namespace velvane::core::catalogsteps {

CaseProject* findCase(ProjectStore::Catalog& catalog, const UUID& id) {
    auto found = std::find_if(catalog.projects.begin(), catalog.projects.end(),
                              [&](const CaseProject& p) { return p.id == id; });
    return found == catalog.projects.end() ? nullptr : &*found;
}

bool holds(const CaseProject& project, const std::string& fingerprint) {
    return std::any_of(project.documents.begin(), project.documents.end(),
                       [&](const ProjectDocument& d) { return d.fingerprint == fingerprint; });
}

bool isSavedOutput(const ProjectStore::Catalog& catalog, const std::string& fingerprint) {
    for (const CaseProject& project : catalog.projects)
        for (const ProjectDocument& document : project.documents)
            if (document.outputHash == fingerprint && document.fingerprint != fingerprint) return true;
    return false;
}

void enterDocument(CaseProject& project, const std::string& url, const std::string& fingerprint) {
    auto existing = std::find_if(project.documents.begin(), project.documents.end(),
                                 [&](const ProjectDocument& d) { return d.fingerprint == fingerprint; });
    if (existing != project.documents.end()) {
        existing->source = url;
        return;
    }
    ProjectDocument document;
    document.fingerprint = fingerprint;
    document.source = url;
    project.documents.push_back(std::move(document));
}

}  // namespace velvane::core::catalogsteps
