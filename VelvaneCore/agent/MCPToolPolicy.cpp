#include "VelvaneCore/agent/MCPToolPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>

#include <openssl/evp.h>

#include "VelvaneCore/agent/MCPInputScope.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/CanonicalJSON.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "VelvaneCore/platform/SafeFiles.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::MCPToolPolicy {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse() { throw RedactError(refusalMessage); }

constexpr int64_t countLimit = 1'000'000;
constexpr std::size_t candidateLimit = 500;
constexpr std::size_t hashPiece = 1'048'576;

const json& member(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) refuse();
    return *found;
}

std::string requireString(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_string()) refuse();
    return value.get<std::string>();
}

bool requireBool(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_boolean()) refuse();
    return value.get<bool>();
}

int64_t requireCount(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_number_integer()) refuse();
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > uint64_t(countLimit)) refuse();
        return value.get<int64_t>();
    }
    int64_t count = value.get<int64_t>();
    if (count < 0 || count > countLimit) refuse();
    return count;
}

bool containsNonHexDigit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return !std::isxdigit(c); });
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

json sanitizedStatus(const json& reply, const std::string& status) {
    bool requiresReview = requireBool(reply, "requiresHumanReview");
    if (status != (requiresReview ? "awaiting_review" : "ready")) refuse();
    if (requireBool(reply, "readable")) refuse();
    json result = {{"status", status}, {"requiresHumanReview", requiresReview}, {"readable", false}};
    for (const char* key : {"units", "retainedUnits", "reviewedUnits", "blankUnits", "pendingIssues", "pendingIdentities"})
        result[key] = requireCount(reply, key);
    int64_t units = result["units"], retained = result["retainedUnits"], reviewed = result["reviewedUnits"],
            blank = result["blankUnits"];
    if (units < retained || retained < reviewed + blank) refuse();
    if (!requiresReview && (retained == 0 || retained != reviewed + blank || result["pendingIssues"] != 0 ||
                            result["pendingIdentities"] != 0))
        refuse();
    return result;
}

// SHA-256 of a regular file opened without following a link, cancellable before every piece.
std::string streamedDigest(const std::string& path, std::stop_token stop) {
    files::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) refuse();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) refuse();
    std::string piece(hashPiece, '\0');
    while (true) {
        if (stop.stop_requested()) throw OperationCancelled();
        ssize_t count = ::read(fd.get(), piece.data(), piece.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) refuse();
        if (count == 0) break;
        EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(count));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) refuse();
    return FileDigest::hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

bool isItem(const std::string& path, mode_t type) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

json sanitizedArtifact(const json& reply, const fs::path& shareDirectory, bool exported, std::stop_token stop) {
    if (!requireBool(reply, "readable")) refuse();
    std::string path = requireString(reply, "path");
    std::string digest = requireString(reply, "sha256");
    if (path.empty() || path.front() != '/' || unicode::containsControlOrFormat(path)) refuse();
    if (digest.size() != 64 || containsNonHexDigit(digest)) refuse();
    const std::string written = canonicalFileURL(path);
    const std::string writtenFolder = fs::path(written).parent_path().string();
    const std::string realShare = realOrStandardizedPath(canonicalFileURL(shareDirectory.string()));
    const fs::path realFile = realOrStandardizedPath(written);
    if (realFile.parent_path().parent_path().string() != realShare) refuse();
    const std::string identifier = realFile.parent_path().filename().string();
    if (!isUUIDText(identifier)) refuse();
    if (realFile.stem() != "document" || !MCPInputScope::isAcceptedFileKind(realFile)) refuse();
    if (!isItem(realShare, S_IFDIR) || !isItem(writtenFolder, S_IFDIR) || !isItem(written, S_IFREG)) refuse();
    if (exported && lowercased(requireString(reply, "artifactId")) != lowercased(identifier)) refuse();
    if (streamedDigest(realFile.string(), stop) != lowercased(digest)) refuse();
    return {{"status", exported ? "exported" : "verified"},
            {"artifactId", identifier},
            {"path", realFile.string()},
            {"sha256", lowercased(digest)},
            {"readable", true},
            {"restorable", requireBool(reply, "restorable")}};
}

json sanitizedCandidate(const json& candidate, std::set<std::string>& seen) {
    if (!candidate.is_object()) refuse();
    std::string id = requireString(candidate, "id");
    int64_t matched = requireCount(candidate, "matched"), total = requireCount(candidate, "total");
    bool complete = requireBool(candidate, "complete"), available = requireBool(candidate, "available"),
         encrypted = requireBool(candidate, "encrypted");
    if (!isCandidateID(id) || !seen.insert(lowercased(id)).second) refuse();
    if (total < matched) refuse();
    if (available && total > 0 ? complete != (matched == total) : complete) refuse();
    return {{"id", id},         {"matched", matched},     {"total", total},
            {"complete", complete}, {"available", available}, {"encrypted", encrypted}};
}

json sanitizedRecommendation(const json& reply) {
    const json& list = member(reply, "candidates");
    if (!list.is_array() || list.size() > candidateLimit) refuse();
    const json& recommended = member(reply, "recommendedId");
    std::set<std::string> seen;
    json candidates = json::array();
    for (const json& candidate : list) candidates.push_back(sanitizedCandidate(candidate, seen));
    json result = {{"status", "candidates"}, {"readable", false}, {"recommendedId", nullptr}, {"candidates", candidates}};
    if (recommended.is_null()) return result;
    if (!recommended.is_string()) refuse();
    bool named = std::any_of(candidates.begin(), candidates.end(), [&](const json& c) {
        return c["id"] == recommended && c["complete"] == true && c["encrypted"] == false;
    });
    if (!named) refuse();
    result["recommendedId"] = recommended;
    return result;
}

json sanitizedFields(const json& reply, MCPToolOperation operation, const fs::path& shareDirectory,
                     std::stop_token stop) {
    std::string status = requireString(reply, "status");
    switch (operation) {
        case MCPToolOperation::analyze:
        case MCPToolOperation::status:
            return sanitizedStatus(reply, status);
        case MCPToolOperation::exportCopy:
            if (status != "exported") refuse();
            return sanitizedArtifact(reply, shareDirectory, true, stop);
        case MCPToolOperation::check:
            if (status != "verified") refuse();
            return sanitizedArtifact(reply, shareDirectory, false, stop);
        case MCPToolOperation::recommend:
            if (status != "candidates") refuse();
            return sanitizedRecommendation(reply);
        case MCPToolOperation::restore:
            if (status != "restored" || requireBool(reply, "readable") || !requireBool(reply, "containsPersonalData"))
                refuse();
            return {{"status", "restored"}, {"readable", false}, {"containsPersonalData", true}, {"action", "open_gui"}};
    }
    refuse();
}

}  // namespace

const std::vector<MCPToolOperation>& allCases() {
    static const std::vector<MCPToolOperation> cases = {MCPToolOperation::analyze,    MCPToolOperation::status,
                                                        MCPToolOperation::exportCopy, MCPToolOperation::check,
                                                        MCPToolOperation::recommend,  MCPToolOperation::restore};
    return cases;
}

std::string toolName(MCPToolOperation operation) {
    switch (operation) {
        case MCPToolOperation::analyze: return "ostrell_analyze";
        case MCPToolOperation::status: return "ostrell_status";
        case MCPToolOperation::exportCopy: return "ostrell_export";
        case MCPToolOperation::check: return "ostrell_check";
        case MCPToolOperation::recommend: return "ostrell_recommend";
        case MCPToolOperation::restore: return "ostrell_restore";
    }
    return {};
}

std::optional<MCPToolOperation> operation(std::string_view name) {
    for (MCPToolOperation candidate : allCases())
        if (toolName(candidate) == name) return candidate;
    return std::nullopt;
}

std::string commandName(MCPToolOperation operation) {
    return "agent-" + toolName(operation).substr(std::string_view("ostrell_").size());
}

std::vector<std::string> arguments(std::string_view tool, const nlohmann::json& arguments) {
    std::optional<MCPToolOperation> found = operation(tool);
    if (!found || !arguments.is_object() || arguments.size() != 1 || !arguments.contains("file")) refuse();
    const json& file = arguments["file"];
    if (!file.is_string()) refuse();
    std::string path = file.get<std::string>();
    if (path.empty() || path.front() != '/' || path.size() > fileArgumentLimit || unicode::containsControlOrFormat(path))
        refuse();
    std::vector<std::string> line = {commandName(*found), path};
    if (*found == MCPToolOperation::restore) line.insert(line.end(), {"--candidate", "auto"});
    return line;
}

std::string sanitizedResult(std::string_view reply, MCPToolOperation operation, const fs::path& shareDirectory,
                            std::stop_token stop) {
    if (stop.stop_requested()) throw OperationCancelled();
    try {
        if (reply.size() > replyLimit) refuse();
        json parsed = CanonicalJSON::parse(reply);
        if (!parsed.is_object()) refuse();
        return CanonicalJSON::write(sanitizedFields(parsed, operation, shareDirectory, stop));
    } catch (const OperationCancelled&) {
        throw;
    } catch (...) {
        refuse();
    }
}

bool isCandidateID(std::string_view text) {
    if (text.starts_with("archive:")) {
        std::string_view digest = text.substr(8);
        return digest.size() == 64 && !containsNonHexDigit(digest);
    }
    if (text.starts_with("project:")) return isUUIDText(text.substr(8));
    return false;
}

std::string canonicalFileURL(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view piece = path.substr(start, end - start);
        if (piece == "..") {
            if (!pieces.empty()) pieces.pop_back();
        } else if (!piece.empty() && piece != ".") {
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    std::string result;
    for (std::string_view piece : pieces) (result += "/") += piece;
    return result.empty() ? "/" : result;
}

}  // namespace velvane::core::MCPToolPolicy
