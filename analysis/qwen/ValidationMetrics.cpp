#include <map>

#include <nlohmann/json.hpp>

#include "VelvaneCore/platform/Unicode.h"
#include "analysis/qwen/QwenService.h"

namespace velvane::ai {

using namespace velvane::core;

namespace {

std::string prepared(const std::string& answer) {
    std::string text = unicode::trimmed(answer);
    if (text.rfind("```", 0) != 0) return text;
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string joined;
    for (size_t i = 1; i + 1 < lines.size(); ++i) joined += (i > 1 ? "\n" : "") + lines[i];
    return joined;
}

std::string compact(const std::string& text) {
    std::u32string kept;
    for (char32_t c : unicode::toUTF32(text))
        if (!unicode::isWhiteSpace(c)) kept += c;
    return unicode::fromUTF32(kept);
}

std::string stringMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string validationMetricsLine(const std::string& answer, const std::vector<TextRegion>& lines, int attempt) {
    std::map<std::string, int64_t> counters = {{"inputLines", int64_t(lines.size())}, {"attempt", attempt},
                                               {"invalidID", 0}, {"wrongText", 0}, {"exactElsewhere", 0},
                                               {"compactMatch", 0}, {"emptyText", 0}};
    nlohmann::json json = nlohmann::json::parse(prepared(answer), nullptr, false);
    bool readable = json.is_object() && json.contains("findings") && json["findings"].is_array();
    if (readable)
        for (auto& finding : json["findings"]) readable = readable && finding.is_object();
    if (!readable) {
        counters["invalidJSON"] = 1;
    } else {
        const auto& findings = json["findings"];
        counters["findings"] = int64_t(findings.size());
        for (auto& finding : findings) {
            std::string text = stringMember(finding, "text");
            std::string lineID = stringMember(finding, "lineID");
            if (text.empty()) {
                ++counters["emptyText"];
                continue;
            }
            const TextRegion* line = nullptr;
            for (auto& candidate : lines)
                if (candidate.id == lineID) {
                    line = &candidate;
                    break;
                }
            if (line && line->text.find(text) != std::string::npos) continue;
            if (!line) ++counters["invalidID"];
            ++counters["wrongText"];
            for (auto& candidate : lines)
                if (candidate.text.find(text) != std::string::npos) {
                    ++counters["exactElsewhere"];
                    break;
                }
            std::string compactText = compact(text);
            if (!compactText.empty())
                for (auto& candidate : lines)
                    if (compact(candidate.text).find(compactText) != std::string::npos) {
                        ++counters["compactMatch"];
                        break;
                    }
        }
    }
    std::string line = "VALIDATION_METRICS";
    for (auto& [key, value] : counters) line += " " + key + "=" + std::to_string(value);
    return line;
}

}  // namespace velvane::ai
