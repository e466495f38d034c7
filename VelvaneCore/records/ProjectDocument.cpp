#include "VelvaneCore/records/ProjectDocument.h"

#include "VelvaneCore/platform/FileURL.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core {

using nlohmann::json;
using namespace jsonfields;

std::string ProjectDocument::sourceFileName() const {
    auto path = fileurl::decode(source);
    return path ? path->filename().string() : std::string();
}

std::string ProjectDocument::sourceExtension() const {
    auto path = fileurl::decode(source);
    if (!path) return {};
    std::string ext = path->extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return unicode::lowercased(ext);
}

json ProjectDocument::toJSON() const {
    json object{{"fingerprint", fingerprint}, {"source", source}};
    putOptional(object, "output", output);
    putOptional(object, "outputHash", outputHash);
    putOptional(object, "reviewSignature", reviewSignature);
    return object;
}

ProjectDocument ProjectDocument::fromJSON(const json& value) {
    ProjectDocument document;
    document.fingerprint = requireString(value, "fingerprint");
    document.source = requireString(value, "source");
    document.output = optionalString(value, "output");
    document.outputHash = optionalString(value, "outputHash");
    document.reviewSignature = optionalString(value, "reviewSignature");
    return document;
}

}  // namespace velvane::core
