#include "VelvaneCore/detection/QwenOutput.h"

#include <vector>

#include "VelvaneCore/detection/SpanMask.h"
#include "VelvaneCore/detection/TextMatching.h"
#include "VelvaneCore/foundation/EntitySemantics.h"
#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/platform/Unicode.h"

namespace velvane::core::QwenOutput {

using nlohmann::json;

namespace {
[[noreturn]] void invalid() { throw QwenValidationError(QwenValidationError::Case::invalidJSON); }
[[noreturn]] void unmatched() { throw QwenValidationError(QwenValidationError::Case::unmatchedFinding); }

// The text inside a Markdown code fence, or the text itself when it has none.
std::string unfenced(const std::string& trimmed) {
    if (trimmed.rfind("```", 0) != 0) return trimmed;
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = trimmed.find('\n', start);
        lines.push_back(trimmed.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (lines.size() < 3 || lines.back() != "```") invalid();
    std::string inner;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        if (i > 1) inner += '\n';
        inner += lines[i];
    }
    return inner;
}

// Strict JSON; a key repeated within one object makes the answer ambiguous and is refused.
json parseStrict(const std::string& text) {
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (event == json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    try {
        json value = json::parse(text, callback, true, false);
        if (duplicate) invalid();
        return value;
    } catch (const json::exception&) {
        invalid();
    }
}

std::string requireString(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) invalid();
    return it->get<std::string>();
}
}  // namespace

std::vector<Finding> decode(std::string_view answer) {
    const json envelope = parseStrict(unfenced(unicode::trimmed(answer)));
    if (!envelope.is_object()) invalid();
    auto findings = envelope.find("findings");
    if (findings == envelope.end() || !findings->is_array()) invalid();
    std::vector<Finding> result;
    for (const json& item : *findings) {
        if (!item.is_object()) invalid();
        Finding finding;
        finding.lineID = requireString(item, "lineID");
        auto category = piikind::fromRawValue(requireString(item, "category"));
        if (!category) invalid();
        finding.category = *category;
        finding.text = requireString(item, "text");
        result.push_back(std::move(finding));
    }
    return result;
}

std::vector<Mask> parse(std::string_view answer, const std::vector<TextRegion>& lines, const std::set<PIIKind>& kinds) {
    std::vector<Mask> masks;
    for (const auto& finding : decode(answer)) {
        auto found = resolve(finding, kinds, lines);
        masks.insert(masks.end(), found.begin(), found.end());
    }
    return masks;
}

std::vector<Mask> resolve(const Finding& finding, const std::set<PIIKind>& kinds, const std::vector<TextRegion>& lines) {
    if (!kinds.contains(finding.category) || finding.text.empty()) unmatched();
    const TextRegion* line = nullptr;
    for (const auto& candidate : lines)
        if (candidate.id == finding.lineID) {
            line = &candidate;
            break;
        }
    if (!line || !textmatching::containsText(line->text, finding.text)) unmatched();
    if (!geometry::isValidRect(line->bounds)) unmatched();

    const std::string value = EntitySemantics::strippingLabel(finding.text, finding.category);
    if (EntitySemantics::isLabel(value)) return {};
    PIIKind kind = finding.category;
    if (line->fieldLabel)
        if (auto labelled = piikind::fromAlias(*line->fieldLabel); labelled && unicode::canonicallyEqual(value, line->text))
            kind = *labelled;
    if (kind == PIIKind::name && EntitySemantics::hasOrganizationSuffix(value)) kind = PIIKind::organization;
    if (!kinds.contains(kind)) return {};
    if (!EntitySemantics::isPlausible(value, kind)) unmatched();

    std::vector<Mask> masks;
    for (const TextRange& range : textmatching::occurrences(line->text, value))
        masks.push_back(SpanMask::masks(*line, range, kind, "Qwen"));
    return masks;
}

}  // namespace velvane::core::QwenOutput
