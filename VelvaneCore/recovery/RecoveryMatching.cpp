#include <algorithm>
#include <map>

#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/codebook/RecoveryTokens.h"
#include "VelvaneCore/codebook/RecoveryVault.h"
#include "VelvaneCore/foundation/PrivateFiles.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/Regex.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/records/ReadableIdentities.h"
#include "VelvaneCore/recovery/RecoveryCatalog.h"
#include "VelvaneCore/text-documents/TextDocument.h"
#include "VelvaneCore/text-documents/TextRefill.h"

namespace velvane::core {

namespace fs = std::filesystem;

namespace {

std::string lowerExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return unicode::lowercased(extension);
}

TextDocument loadForRecovery(const std::string& data, const std::string& extension) {
    auto version = extension == "docx" ? TextExtractionVersion::wordControlsV1 : TextExtractionVersion::legacy;
    return TextDocuments::load(data, extension, version, extension == "pptx");
}

std::optional<std::string> currentDigest(const fs::path& file) {
    try {
        return FileDigest::sha256(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

int RecoveryCandidate::rank() const {
    if (!available) return -1;
    if (isComplete()) return 3;
    if (exact) return 2;
    if (matched > 0) return 1;
    return 0;
}

bool RecoveryCandidate::hasReadableToken() const {
    for (const auto& token : record.tokens)
        if (ReadableIdentities::containsCode(token)) return true;
    return false;
}

std::string RecoveryCandidate::summary() const {
    if (!available) return "檔案已移動或更改，請重新加入";
    if (exact) return "與當時編碼輸出完全相同";
    if (isComplete() && hasReadableToken()) return "符合 " + std::to_string(total) + " 個短代號；請確認所屬案件";
    if (isComplete()) return "完整符合 " + std::to_string(total) + " 個代號";
    if (matched < 1) return "尚無符合代號，可手動選擇";
    return "僅符合 " + std::to_string(matched) + "／" + std::to_string(total) + " 個代號";
}

std::set<std::string> RecoveryCatalog::documentTokens(const TextDocument& document) {
    TextDocument prepared = TextDocuments::prepareForRefill(document);
    static const Regex codes(RecoveryTokens::anyCodePattern);
    std::set<std::string> found;
    for (const auto& unit : prepared.units) {
        RecoveryTokens::rejectSplitCodes(unit.text);
        for (const auto& match : codes.allMatches(unit.text)) found.insert(match.text);
        std::string rest = unicode::uppercased(unicode::nfkc(codes.replaceAll(unit.text, "")));
        if (RecoveryTokens::containsCode(rest)) throw RedactError("代號已被修改或截斷，請先修正 AI 文件。");
    }
    return found;
}

std::vector<RecoveryCandidate> RecoveryCatalog::candidates(const std::optional<fs::path>& document) const {
    std::optional<std::string> data;
    if (document) data = PrivateFiles::read(*document, fileLimit);
    return candidates(document, data);
}

std::vector<RecoveryCandidate> RecoveryCatalog::candidates(const std::optional<fs::path>& document,
                                                           const std::optional<std::string>& data) const {
    std::optional<std::string> documentHash;
    if (data) documentHash = sha256Hex(*data);
    std::set<std::string> codes;
    if (document && data) {
        std::string extension = lowerExtension(*document);
        if (TextDocuments::supportedExtensions().contains(extension))
            codes = documentTokens(loadForRecovery(*data, extension));
    }
    std::vector<RecoveryCandidate> result;
    for (auto& record : records(true)) {
        RecoveryCandidate candidate;
        candidate.available = !record.archive || currentDigest(*record.archive) == record.archiveHash;
        for (const auto& code : codes) candidate.matched += record.tokens.count(code) ? 1 : 0;
        candidate.total = int64_t(codes.size());
        candidate.exact = documentHash && record.outputHash && *documentHash == *record.outputHash;
        candidate.record = std::move(record);
        result.push_back(std::move(candidate));
    }
    std::stable_sort(result.begin(), result.end(), [](const RecoveryCandidate& a, const RecoveryCandidate& b) {
        if (a.rank() != b.rank()) return a.rank() > b.rank();
        if (a.matched != b.matched) return a.matched > b.matched;
        return a.record.createdAt > b.record.createdAt;
    });
    return result;
}

std::optional<std::string> RecoveryCatalog::automaticChoice(const std::vector<RecoveryCandidate>& candidates) {
    std::optional<std::string> chosen;
    int count = 0;
    for (const auto& candidate : candidates)
        if (candidate.isComplete() && (candidate.exact || !candidate.hasReadableToken())) {
            chosen = candidate.id();
            ++count;
        }
    if (count != 1) return std::nullopt;
    return chosen;
}

std::string RecoveryCatalog::caseBindingHash(std::vector<RecoveryEntry> entries) {
    // UTF-8 byte order is the order of Unicode scalar values.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RecoveryEntry& a, const RecoveryEntry& b) { return a.token < b.token; });
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) list.push_back({{"original", entry.original}, {"token", entry.token}});
    return sha256Hex(CanonicalJSON::write(list));
}

RecoverySource RecoveryCatalog::loadSource(const RecoveryCandidate& candidate, std::string_view password) const {
    const RecoveryRecord& record = candidate.record;
    ProjectStore projects(dataRoot() / "Projects");
    if (!record.archive) {
        if (!record.projectID) throw RedactError("找不到還原來源。");
        CaseProject project = projects.project(*record.projectID);
        std::vector<RecoveryEntry> entries = project.recoveryEntries();
        std::string binding = caseBindingHash(entries);
        return {std::move(entries), std::move(project), std::move(binding)};
    }
    std::string bytes = PrivateFiles::read(*record.archive, fileLimit);
    std::string hash = sha256Hex(bytes);
    if (!record.archiveHash || hash != *record.archiveHash) throw RedactError("還原檔已變更，請重新選擇。");
    RecoveryPayload payload = RecoveryVault::open(bytes, password);
    std::optional<CaseProject> project;
    if (record.projectID) {
        try {
            project = projects.project(*record.projectID);
        } catch (const std::exception&) {
        }
    }
    return {std::move(payload.entries), std::move(project), std::move(hash)};
}

std::pair<std::string, std::optional<CaseProject>> RecoveryCatalog::restore(const fs::path& document,
                                                                            const std::string& data,
                                                                            const std::string& candidate,
                                                                            std::string_view password) const {
    std::vector<RecoveryCandidate> list = candidates(document, data);
    std::string extension = lowerExtension(document);
    std::optional<RestoreApproval> approval;
    if (candidate == "auto") approval = RestoreApprovalStore(approvalsFolder()).approval(sha256Hex(data), extension);
    std::optional<std::string> chosen =
        candidate != "auto" ? std::optional<std::string>(candidate)
                            : (approval ? std::optional<std::string>(approval->candidateID) : automaticChoice(list));
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const RecoveryCandidate& c) { return chosen && c.id() == *chosen; });
    if (!chosen || found == list.end() || !found->isComplete()) throw RedactError(noUniqueSourceMessage);
    RecoverySource source = loadSource(*found, password);
    if (approval && (found->record.encrypted || source.bindingHash != approval->bindingHash))
        throw RedactError(bindingChangedMessage);
    std::string restored = TextDocuments::restoreEdited(loadForRecovery(data, extension), source.entries);
    return {std::move(restored), std::move(source.project)};
}

RestoreApproval RecoveryCatalog::makeApproval(const fs::path& document, const std::string& candidateID) const {
    if (candidateID == "auto") throw RedactError("請由使用者選擇還原來源。");
    std::string data = PrivateFiles::read(document, fileLimit);
    std::vector<RecoveryCandidate> list = candidates(document, data);
    auto found = std::find_if(list.begin(), list.end(), [&](const RecoveryCandidate& c) { return c.id() == candidateID; });
    if (found == list.end() || !found->isComplete() || found->record.encrypted)
        throw RedactError("請選擇完整符合且未加密的來源；加密還原檔請直接在本機還原。");
    RecoverySource source = loadSource(*found, "");
    RestoreApproval approval(sha256Hex(data), lowerExtension(document), candidateID, source.bindingHash);
    approval.validate();
    return approval;
}

void RecoveryCatalog::confirmApproval(const RestoreApproval& approval, const fs::path& document) const {
    if (approval.revoked) throw RedactError(approvalChangedMessage);
    RestoreApproval fresh = makeApproval(document, approval.candidateID);
    if (fresh.version != approval.version || fresh.sourceHash != approval.sourceHash ||
        fresh.format != approval.format || fresh.candidateID != approval.candidateID ||
        fresh.bindingHash != approval.bindingHash || fresh.revoked)
        throw RedactError(approvalChangedMessage);
    RestoreApprovalStore(approvalsFolder()).save(approval);
}

void RecoveryCatalog::revokeApproval(const fs::path& document) const {
    std::string digest = FileDigest::sha256(document);
    RestoreApprovalStore(approvalsFolder()).revoke(digest, lowerExtension(document));
}

std::optional<std::string> RecoveryCatalog::automaticCandidateID(const fs::path& document) const {
    std::string data = PrivateFiles::read(document, fileLimit);
    auto approval = RestoreApprovalStore(approvalsFolder()).approval(sha256Hex(data), lowerExtension(document));
    if (approval) {
        RestoreApproval fresh = makeApproval(document, approval->candidateID);
        if (fresh != *approval) throw RedactError(bindingChangedMessage);
        return approval->candidateID;
    }
    return automaticChoice(candidates(document, data));
}

}  // namespace velvane::core
