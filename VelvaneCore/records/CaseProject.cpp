#include "VelvaneCore/records/CaseProject.h"

namespace velvane::core {

const ProjectIdentity* CaseProject::identity(const std::string& lowercaseID) const {
    for (const auto& person : identities)
        if (person.id.lowercaseString() == lowercaseID) return &person;
    return nullptr;
}

}  // namespace velvane::core
