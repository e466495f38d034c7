// velvane environment: whether this machine can run the system and which model tiers it can run.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "command-line/dispatcher/CommandTable.h"

namespace velvane::cli {

namespace {

nlohmann::json environmentReply(const std::vector<std::string>& arguments) {
    // No option is accepted; a positional argument is ignored.
    for (const auto& argument : arguments)
        if (argument.starts_with("--")) throw core::RedactError("不支援的參數，請執行 velvane help。");
    core::EnvironmentReport report = core::EnvironmentReport::current();
    nlohmann::json plans = nlohmann::json::array();
    for (core::ModelTier tier : report.supportedTiers()) plans.push_back(core::modeltier::shortName(tier));
    return nlohmann::json{
        {"supported", report.isSupported()},
        {"availablePlans", std::move(plans)},
        {"minimum", core::EnvironmentReport::requirementsText()},
    };
}

const CommandRegistration registration("environment", environmentReply);

}  // namespace

}  // namespace velvane::cli
