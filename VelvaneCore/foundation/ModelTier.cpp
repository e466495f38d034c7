#include "VelvaneCore/foundation/ModelTier.h"

namespace velvane::core::modeltier {

namespace {
struct TierText {
    std::string raw, shortLabel, title, modelLabel, identifier, recognizer, description;
};

const std::array<TierText, 3>& texts() {
    static const std::array<TierText, 3> table = {{
        {"compact", "低階", "精簡方案 · 較省記憶體", "輕量：Qwen 1.7B + OCR Small", "qwen-1.7B", "small",
         "採用精簡模型，記憶體需求較低。遇到困難內容時可能增加重試，因此不保證較快；所有方案都需要人工檢查。"},
        {"balanced", "中階", "中等方案 · 適中資源需求", "均衡：Qwen 4B + OCR Small", "qwen-4B", "small",
         "採用中等規模的個資判讀模型，記憶體需求介於高、低階之間。可用相同文件比較結果，再選擇適合工作流程的方案。"},
        {"quality", "高階", "較大方案 · 較高記憶體需求", "高品質：Qwen 8B + OCR Medium", "qwen-8B", "medium",
         "使用較大的文字辨識與個資判讀模型，需要較多記憶體。實際品質與耗時受文件內容及重試次數影響，不保證比其他方案更準確或更慢。"},
    }};
    return table;
}

const TierText& text(ModelTier tier) { return texts()[size_t(tier)]; }
}  // namespace

std::optional<ModelTier> fromRawValue(std::string_view raw) {
    for (ModelTier tier : allCases)
        if (text(tier).raw == raw) return tier;
    return std::nullopt;
}

const std::string& rawValue(ModelTier tier) { return text(tier).raw; }
const std::string& shortLabel(ModelTier tier) { return text(tier).shortLabel; }
const std::string& title(ModelTier tier) { return text(tier).title; }
const std::string& modelLabel(ModelTier tier) { return text(tier).modelLabel; }
const std::string& modelIdentifier(ModelTier tier) { return text(tier).identifier; }
const std::string& recognizerSize(ModelTier tier) { return text(tier).recognizer; }
const std::string& description(ModelTier tier) { return text(tier).description; }
int memoryNeededGB(ModelTier tier) { return 8 * (int(tier) + 1); }

ModelTier forMemory(uint64_t memoryBytes) {
    if (memoryBytes >= 24 * gibibyte) return ModelTier::quality;
    if (memoryBytes >= 16 * gibibyte) return ModelTier::balanced;
    return ModelTier::compact;
}

}  // namespace velvane::core::modeltier
