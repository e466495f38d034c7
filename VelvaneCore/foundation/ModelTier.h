#pragma once
// The three sizes of the local language model and recognizer, ordered compact < balanced < quality.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velvane::core {

enum class ModelTier { compact = 0, balanced = 1, quality = 2 };

namespace modeltier {

constexpr std::array<ModelTier, 3> allCases = {ModelTier::compact, ModelTier::balanced, ModelTier::quality};

constexpr uint64_t gibibyte = 1073741824ULL;

// Exact, case-sensitive raw value ("compact", "balanced", "quality"); anything else is no tier.
std::optional<ModelTier> fromRawValue(std::string_view raw);
const std::string& rawValue(ModelTier tier);
const std::string& shortLabel(ModelTier tier);  // 低階, 中階, 高階
inline const std::string& shortName(ModelTier tier) { return shortLabel(tier); }
const std::string& title(ModelTier tier);
const std::string& modelLabel(ModelTier tier);
const std::string& modelIdentifier(ModelTier tier);
const std::string& recognizerSize(ModelTier tier);
const std::string& description(ModelTier tier);
// 8, 16, 24 gigabytes.
int memoryNeededGB(ModelTier tier);

// The largest tier for a memory size in bytes (compact also below the 8 GiB minimum).
ModelTier forMemory(uint64_t memoryBytes);

constexpr ModelTier lower(ModelTier a, ModelTier b) { return int(a) <= int(b) ? a : b; }

}  // namespace modeltier
}  // namespace velvane::core
