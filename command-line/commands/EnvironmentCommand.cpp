// velvane environment: whether this machine can run the system and which model tiers it can run.
#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

namespace {

void environment(CommandContext& context) {
    rejectUnsupportedOptions({}, context.invocation);
    core::EnvironmentReport report = core::EnvironmentReport::current();
    nlohmann::json plans = nlohmann::json::array();
    for (core::ModelTier tier : report.supportedTiers()) plans.push_back(core::modeltier::shortName(tier));
    printJSON({
        {"supported", report.isSupported()},
        {"availablePlans", std::move(plans)},
        {"minimum", core::EnvironmentReport::requirementsText()},
    });
}

const CommandRegistration registration({"environment"}, environment);

}  // namespace

}  // namespace velvane::cli
