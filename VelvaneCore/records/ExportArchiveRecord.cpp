#include "VelvaneCore/records/ExportArchiveRecord.h"

#include <cmath>
#include <set>
#include <tuple>
#include <unordered_set>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Clock.h"
#include "VelvaneCore/platform/JSONFields.h"
#include "VelvaneCore/platform/UUID.h"

namespace velvane::core {

using exportrecords::isLowerHexDigest;

namespace exportrecords {
bool isStoredPath(const std::string& path) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (path.find('\0') != std::string::npos || path.size() > 32768) return false;
    if (!path.empty() && path[0] == '/') return true;
    return path.size() >= 3 && letter(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}
}  // namespace exportrecords

namespace {

bool isLowercaseUUID(const std::string& text) {
    std::optional<UUID> parsed = UUID::parse(text);
    return parsed && parsed->lowercaseString() == text;
}

bool isCanonicalTimestamp(const std::string& text) {
    if (text.find('.') == std::string::npos) return false;
    double seconds = clock::parseISO8601(text);
    if (!std::isfinite(seconds)) return false;
    try {
        return clock::iso8601(seconds, true) == text;
    } catch (const std::exception&) {
        return false;
    }
}


using exportrecords::isStoredPath;

std::string lowercasedASCII(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string pathExtension(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return "";
    return lowercasedASCII(name.substr(dot + 1));
}

bool utf8LengthWithin(const std::optional<std::string>& text, size_t maximum) {
    return text && !text->empty() && text->size() <= maximum;
}

void validateGeneral(const ExportArchiveRecord& r) {
    const RedactError invalid("歸檔紀錄格式無效。");
    if (r.version < 1 || r.version > 5) throw invalid;
    if (!isLowercaseUUID(r.id)) throw invalid;
    if (!isCanonicalTimestamp(r.createdAt)) throw invalid;
    if (!isStoredPath(r.source) || !isStoredPath(r.output) || r.source == r.output) throw invalid;
    if (!isLowerHexDigest(r.sourceHash) || !isLowerHexDigest(r.outputHash)) throw invalid;
    if (r.bytes < 0) throw invalid;
    if (r.projectID) {
        if (!isLowercaseUUID(*r.projectID) || !utf8LengthWithin(r.projectName, 4096)) throw invalid;
    } else if (r.projectName) {
        throw invalid;
    }
    static const std::set<std::string> kinds = {"permanent", "reversible", "searchable", "original", "restored"};
    static const std::set<std::string> statuses = {"pending", "reviewed", "notApplicable"};
    if (!kinds.count(r.kind) || !statuses.count(r.reviewStatus)) throw invalid;
    bool holdsOriginal = r.kind == "original" || r.kind == "restored";
    if (holdsOriginal != (r.reviewStatus == "notApplicable")) throw invalid;
    if (r.proof && !utf8LengthWithin(r.proof, 4096)) throw invalid;
}

void validateTables(const ExportArchiveRecord& r) {
    const RedactError invalid("表格來源歸檔格式無效。");
    if (r.pageLineage) throw invalid;
    if (r.version == 5) {
        if ((r.kind != "permanent" && r.kind != "reversible") || !r.proof) throw invalid;
    } else if (r.kind != "original" || r.proof) {
        throw invalid;
    }
    if (!endsWith(lowercasedASCII(r.output), ".xlsx")) throw invalid;
    if (!r.inputs || r.inputs->empty() || r.inputs->size() > 100) throw invalid;
    const auto& inputs = *r.inputs;
    if (inputs[0].source != r.source || inputs[0].sourceHash != r.sourceHash) throw invalid;
    static const std::set<std::string> officeExtensions = {"docx", "xlsx", "pptx", "odt"};
    std::unordered_set<std::string> hashes;
    for (const ExportArchiveInput& input : inputs) {
        if (!isStoredPath(input.source) || input.source == r.output) throw invalid;
        if (!isLowerHexDigest(input.sourceHash)) throw invalid;
        if (endsWith(lowercasedASCII(input.source), ".pdf")) {
            if (input.pageCount < 1 || input.pageCount > 5000) throw invalid;
        } else if (input.pageCount != 0 || !officeExtensions.count(pathExtension(input.source))) {
            throw invalid;
        }
    }
    for (const ExportArchiveInput& input : inputs) {
        if (!hashes.insert(input.sourceHash).second) throw invalid;
    }
    if (!r.tableOrigins || r.tableOrigins->empty() || r.tableOrigins->size() > 1000) throw invalid;
    std::vector<bool> used(inputs.size(), false);
    std::set<std::tuple<int64_t, std::string, int64_t>> seen;
    for (const ExportTableOrigin& origin : *r.tableOrigins) {
        origin.validate(static_cast<int64_t>(inputs.size()));
        used[static_cast<size_t>(origin.inputIndex)] = true;
        const ExportArchiveInput& input = inputs[static_cast<size_t>(origin.inputIndex)];
        if (endsWith(lowercasedASCII(input.source), ".pdf")) {
            if (!origin.sourceIndex || *origin.sourceIndex >= input.pageCount ||
                origin.part != "pages/" + std::to_string(*origin.sourceIndex))
                throw RedactError("PDF表格來源頁面不符。");
        }
        if (!seen.emplace(origin.inputIndex, origin.part, origin.tableIndex).second)
            throw RedactError("表格來源不可重複。");
    }
    for (bool flag : used) {
        if (!flag) throw RedactError("表格歸檔不可含未匯出的來源。");
    }
}

void validateMerged(const ExportArchiveRecord& r) {
    const RedactError invalid("合併來源紀錄不完整或格式無效。");
    if (!r.inputs || r.inputs->size() < 2 || r.inputs->size() > 2000) throw invalid;
    if (r.kind != "original" || r.proof) throw invalid;
    const auto& inputs = *r.inputs;
    if (inputs[0].source != r.source || inputs[0].sourceHash != r.sourceHash) throw invalid;
    int64_t total = 0;
    for (const ExportArchiveInput& input : inputs) {
        if (!isStoredPath(input.source) || input.source == r.output) throw invalid;
        if (!isLowerHexDigest(input.sourceHash)) throw invalid;
        if (input.pageCount < 1 || input.pageCount > 100000) throw invalid;
        total += input.pageCount;
    }
    if (total > 100000) throw invalid;
}

}  // namespace

nlohmann::json ExportArchiveInput::toJSON() const {
    return {{"source", source}, {"sourceHash", sourceHash}, {"pageCount", pageCount}};
}

ExportArchiveInput ExportArchiveInput::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("archive input is not an object");
    ExportArchiveInput input;
    input.source = jsonfields::requireString(value, "source");
    input.sourceHash = jsonfields::requireString(value, "sourceHash");
    input.pageCount = jsonfields::requireInt(value, "pageCount");
    return input;
}

void ExportArchiveRecord::validate() const {
    validateGeneral(*this);
    if (version == 4 || version == 5) {
        validateTables(*this);
        return;
    }
    if (tableOrigins) throw RedactError("表格來源需使用新版歸檔格式。");
    if (version == 3) {
        if (inputs || !pageLineage || kind != "original" || proof) throw RedactError("頁面來源歸檔格式無效。");
        pageLineage->validate(sourceHash);
        return;
    }
    if (pageLineage) throw RedactError("頁面來源需使用新版歸檔格式。");
    if (version == 1) {
        if (inputs) throw RedactError("單一來源收據不可附加合併來源。");
        return;
    }
    validateMerged(*this);
}

ExportArchiveInput ExportArchiveRecord::sourceIndex(std::optional<int64_t> number) const {
    validate();
    const RedactError ambiguous("合併成品有多份原文件，請明確選擇來源編號。");
    if (!inputs) {
        if (number && *number != 0) throw ambiguous;
        return ExportArchiveInput{source, sourceHash, 0};
    }
    if (!number || *number < 0 || *number >= static_cast<int64_t>(inputs->size())) throw ambiguous;
    return (*inputs)[static_cast<size_t>(*number)];
}

std::vector<ExportArchiveInput> ExportArchiveRecord::resolvedInputs() const {
    if (inputs) return *inputs;
    return {ExportArchiveInput{source, sourceHash, 0}};
}

std::string ExportArchiveRecord::inputSummary(size_t index) const {
    if (tableOrigins) {
        int64_t count = 0;
        for (const ExportTableOrigin& origin : *tableOrigins) {
            if (origin.inputIndex == static_cast<int64_t>(index)) ++count;
        }
        return std::to_string(count) + " 個表格";
    }
    return std::to_string(resolvedInputs().at(index).pageCount) + " 頁";
}

std::string ExportArchiveRecord::tableOriginLabel(size_t index) const {
    if (!tableOrigins || index >= tableOrigins->size()) return "";
    const ExportTableOrigin& origin = (*tableOrigins)[index];
    std::vector<ExportArchiveInput> all = resolvedInputs();
    if (origin.inputIndex < 0 || origin.inputIndex >= static_cast<int64_t>(all.size())) return "";
    std::string path = all[static_cast<size_t>(origin.inputIndex)].source;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    std::string name = path;
    size_t end = path.find_last_not_of('/');
    if (end != std::string::npos) {
        size_t slash = path.find_last_of('/', end);
        name = path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
    }
    std::string unit;
    if (origin.sourceIndex) {
        std::string n = std::to_string(*origin.sourceIndex + 1);
        std::string lower = lowercasedASCII(path);
        if (endsWith(lower, ".pptx")) unit = " · 投影片 " + n;
        else if (endsWith(lower, ".pdf")) unit = " · 第 " + n + " 頁";
        else if (endsWith(lower, ".xlsx")) unit = " · 工作表 " + n;
    }
    return std::to_string(index + 1) + ". " + name + unit + " · 表格 " + std::to_string(origin.tableIndex + 1);
}

std::string ExportArchiveRecord::timestamp(double unixSeconds) { return clock::iso8601(unixSeconds, true); }

nlohmann::json ExportArchiveRecord::toJSON() const {
    nlohmann::json object = {
        {"version", version},       {"id", id},           {"createdAt", createdAt},   {"source", source},
        {"sourceHash", sourceHash}, {"output", output},   {"outputHash", outputHash}, {"bytes", bytes},
        {"kind", kind},             {"reviewStatus", reviewStatus},
    };
    if (inputs) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& input : *inputs) array.push_back(input.toJSON());
        object["inputs"] = array;
    }
    if (pageLineage) object["pageLineage"] = pageLineage->toJSON();
    if (tableOrigins) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& origin : *tableOrigins) array.push_back(origin.toJSON());
        object["tableOrigins"] = array;
    }
    jsonfields::putOptional(object, "projectId", projectID);
    jsonfields::putOptional(object, "projectName", projectName);
    jsonfields::putOptional(object, "proof", proof);
    return object;
}

ExportArchiveRecord ExportArchiveRecord::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) throw JSONFieldError("archive record is not an object");
    ExportArchiveRecord r;
    r.version = jsonfields::requireInt(value, "version");
    r.id = jsonfields::requireString(value, "id");
    r.createdAt = jsonfields::requireString(value, "createdAt");
    r.source = jsonfields::requireString(value, "source");
    r.sourceHash = jsonfields::requireString(value, "sourceHash");
    r.output = jsonfields::requireString(value, "output");
    r.outputHash = jsonfields::requireString(value, "outputHash");
    r.bytes = jsonfields::requireInt(value, "bytes");
    r.kind = jsonfields::requireString(value, "kind");
    r.reviewStatus = jsonfields::requireString(value, "reviewStatus");
    r.projectID = exportrecords::optionalText(value, "projectId");
    r.projectName = exportrecords::optionalText(value, "projectName");
    r.proof = exportrecords::optionalText(value, "proof");
    auto present = [&](const char* key) {
        auto it = value.find(key);
        return it != value.end() && !it->is_null();
    };
    if (present("inputs")) {
        const auto& array = value.at("inputs");
        if (!array.is_array()) throw JSONFieldError("inputs is not an array");
        std::vector<ExportArchiveInput> list;
        for (const auto& entry : array) list.push_back(ExportArchiveInput::fromJSON(entry));
        r.inputs = std::move(list);
    }
    if (present("pageLineage")) r.pageLineage = ExportPageLineage::fromJSON(value.at("pageLineage"));
    if (present("tableOrigins")) {
        const auto& array = value.at("tableOrigins");
        if (!array.is_array()) throw JSONFieldError("tableOrigins is not an array");
        std::vector<ExportTableOrigin> list;
        for (const auto& entry : array) list.push_back(ExportTableOrigin::fromJSON(entry));
        r.tableOrigins = std::move(list);
    }
    return r;
}

}  // namespace velvane::core
