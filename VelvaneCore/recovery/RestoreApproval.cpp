#include "VelvaneCore/recovery/RestoreApproval.h"

#include "VelvaneCore/foundation/LocalStateFiles.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/text-documents/TextDocument.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

bool isLowerHex(std::string_view text, size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool isUUIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool validCandidateID(std::string_view id) {
    constexpr std::string_view archive = "archive:", project = "project:";
    if (id.starts_with(archive)) return isLowerHex(id.substr(archive.size()), 64);
    if (id.starts_with(project)) return isUUIDText(id.substr(project.size()));
    return false;
}

}  // namespace

RestoreApproval::RestoreApproval(std::string source, const std::string& documentFormat, std::string candidate,
                                 std::string binding)
    : sourceHash(std::move(source)),
      format(unicode::lowercased(documentFormat)),
      candidateID(std::move(candidate)),
      bindingHash(std::move(binding)) {}

void RestoreApproval::validate() const {
    bool valid = version == 1 && isLowerHex(sourceHash, 64) && isLowerHex(bindingHash, 64) &&
                 TextDocuments::supportedExtensions().contains(format) && validCandidateID(candidateID);
    if (!valid) throw RedactError(invalidMessage);
}

nlohmann::json RestoreApproval::toJSON() const {
    return nlohmann::json{{"version", version},         {"sourceHash", sourceHash},   {"format", format},
                          {"candidateID", candidateID}, {"bindingHash", bindingHash}, {"revoked", revoked}};
}

RestoreApproval RestoreApproval::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("approval is not an object");
    RestoreApproval approval;
    approval.version = jsonfields::requireInt(value, "version");
    approval.sourceHash = jsonfields::requireString(value, "sourceHash");
    approval.format = jsonfields::requireString(value, "format");
    approval.candidateID = jsonfields::requireString(value, "candidateID");
    approval.bindingHash = jsonfields::requireString(value, "bindingHash");
    approval.revoked = jsonfields::requireBool(value, "revoked");
    return approval;
}

fs::path RestoreApprovalStore::fileURL(const std::string& sourceHash, const std::string& format) const {
    return directory / (sha256Hex(sourceHash + "|" + unicode::lowercased(format)) + ".json");
}

std::optional<RestoreApproval> RestoreApprovalStore::approval(const std::string& sourceHash,
                                                              const std::string& format) const {
    fs::path file = fileURL(sourceHash, format);
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return std::nullopt;
    std::string bytes = PrivateFiles::read(file, fileLimit);
    RestoreApproval stored;
    try {
        stored = RestoreApproval::fromJSON(jsonfields::parseRecord(bytes));
    } catch (const JSONFieldError&) {
        // A file that is not an approval reads like any other broken approval.
        throw RedactError(RestoreApproval::invalidMessage);
    }
    stored.validate();
    if (stored.sourceHash != sourceHash || stored.format != unicode::lowercased(format))
        throw RedactError("還原確認與文件不符。");
    if (stored.revoked) return std::nullopt;
    return stored;
}

void RestoreApprovalStore::save(const RestoreApproval& approval) const {
    approval.validate();
    LocalStateFiles::write(approval.toJSON().dump(), fileURL(approval.sourceHash, approval.format));
}

void RestoreApprovalStore::revoke(const std::string& sourceHash, const std::string& format) const {
    std::optional<RestoreApproval> current = approval(sourceHash, format);
    if (!current) return;
    current->revoked = true;
    save(*current);
}

}  // namespace velvane::core
