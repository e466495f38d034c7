#pragma once
// The local language-model service: holds at most one loaded model and answers the language
// tasks with it. Every attempt opens a fresh chat session, streams the answer under a time limit
// on the uptime clock and checks for cancellation before each chunk.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/detection/QwenBatchRetry.h"
#include "VelvaneCore/foundation/Mask.h"
#include "VelvaneCore/foundation/ModelTier.h"
#include "VelvaneCore/foundation/PIIKind.h"
#include "VelvaneCore/foundation/ProcessingOptions.h"
#include "VelvaneCore/foundation/TextRegion.h"
#include "VelvaneCore/updates/ModelStore.h"
#include "analysis/qwen/ChatModel.h"

namespace velvane::ai {

using Progress = std::function<void(const std::string& message, double fraction)>;

// Limits of one task's model exchange.
struct ExchangeLimits {
    int64_t maxTokens = 0;
    double timeLimit = 0;                 // seconds per attempt (or per batch, as the task says)
    std::optional<size_t> answerCapBytes;  // UTF-8 bytes of one answer, where the task has a cap
    float temperature = 0.0f;
};

class QwenService {
public:
    using Clock = std::function<double()>;  // seconds of system uptime

    explicit QwenService(std::shared_ptr<ChatModelLoader> loader = localChatModelLoader(), Clock clock = {});

    // Loads the model of a local folder unless that very folder (compared as written) is loaded.
    void load(const std::filesystem::path& folder);
    // The model of a tier: its catalog entry, the store's verified folder, then load.
    void prepareModel(velvane::core::ModelTier tier, const Progress& progress, std::stop_token stop = {},
                      velvane::core::ModelStore* store = nullptr);
    static const std::string& modelIdentifier(velvane::core::ModelTier tier);

    bool isLoaded() const;
    std::optional<std::filesystem::path> loadedPath() const;

    // One model exchange: a new session, the prompt as the one user message, the streamed answer
    // under the limits. Throws "Qwen 尚未載入。" without a model, QwenValidationError(timeLimit)
    // at the first chunk at or after the limit (or past the cap), OperationCancelled.
    std::string exchange(const std::string& prompt, const ExchangeLimits& limits, std::stop_token stop = {},
                         std::optional<double> start = std::nullopt);

    // Personal-data findings in numbered lines, with one corrective retry.
    std::vector<velvane::core::Mask> validateFindings(const std::vector<velvane::core::TextRegion>& regions,
                                                      const std::set<velvane::core::PIIKind>& categories,
                                                      float temperature, std::stop_token stop = {});

    // The findings of one group of regions under an audit mode.
    std::vector<velvane::core::Mask> findings(const std::vector<velvane::core::TextRegion>& regions,
                                              const std::set<velvane::core::PIIKind>& kinds,
                                              velvane::core::AuditMode mode, std::stop_token stop = {});
    // The findings routine bound to kinds and mode, for the group retry.
    velvane::core::QwenBatchRetry::Operation findingsOperation(std::set<velvane::core::PIIKind> kinds,
                                                              velvane::core::AuditMode mode, std::stop_token stop = {});

    // The four fictitious control names of the enhanced mode, in their fixed order.
    static const std::vector<std::string>& controlNameCandidates();

private:
    std::shared_ptr<ChatModel> currentModel() const;

    std::shared_ptr<ChatModelLoader> loader_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::shared_ptr<ChatModel> model_;
    std::optional<std::filesystem::path> loadedPath_;
};

// The diagnostics line of a rejected findings answer ("VALIDATION_METRICS …", no line break).
std::string validationMetricsLine(const std::string& answer, const std::vector<velvane::core::TextRegion>& lines,
                                  int attempt);

// The region of a synthetic text unit, laid out as text documents lay out their units.
velvane::core::TextRegion textUnitRegion(int64_t unitID, const std::string& text);

}  // namespace velvane::ai
