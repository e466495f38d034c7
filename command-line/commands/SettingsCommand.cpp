// velvane settings: prints the shared settings, changes them with options, or resets them.
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "VelvaneCore/foundation/AppSettings.h"
#include "VelvaneCore/foundation/EnvironmentReport.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/foundation/SettingsStore.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

using core::RedactError;

namespace {

// One option of the command: its name and how its value changes the settings.
struct SettingOption {
    const char* name;
    std::function<void(core::AppSettings&, const std::string&)> apply;
};

template <typename Value>
Value lookUp(const std::optional<Value>& value, const char* refusal) {
    if (!value) throw RedactError(refusal);
    return *value;
}

bool onOff(const std::string& value, const char* refusal) {
    if (value == "on") return true;
    if (value == "off") return false;
    throw RedactError(refusal);
}

std::set<core::PIIKind> kindsFrom(const std::string& value) {
    std::set<core::PIIKind> kinds;
    for (const auto& word : splitList(value, ',', false)) kinds.insert(lookUp(core::piikind::fromRawValue(word), "無效的遮蔽類別。"));
    if (kinds.empty()) throw RedactError("無效的遮蔽類別。");
    return kinds;
}

std::optional<core::ModelTier> planFrom(const std::string& value) {
    if (value == "auto") return std::nullopt;
    if (value == "low") return core::ModelTier::compact;
    if (value == "medium") return core::ModelTier::balanced;
    if (value == "high") return core::ModelTier::quality;
    throw RedactError("方案必須為 auto、low、medium、high。");
}

// In the order the options are applied.
const std::vector<SettingOption>& settingOptions() {
    static const std::vector<SettingOption> options = {
        {"--update-channel",
         [](core::AppSettings& s, const std::string& v) {
             core::UpdatePreferences::validateChannel(v);
             s.updates = core::UpdatePreferences{v};
         }},
        {"--plan",
         [](core::AppSettings& s, const std::string& v) { s.setPlan(planFrom(v), core::EnvironmentReport::current()); }},
        {"--ocr",
         [](core::AppSettings& s, const std::string& v) {
             s.ocr = lookUp(core::ocrpreference::fromRawValue(v), "無效的文字讀取設定。");
         }},
        {"--mode",
         [](core::AppSettings& s, const std::string& v) { s.mode = lookUp(core::auditmode::fromRawValue(v), "無效的檢查方式。"); }},
        {"--vision-language",
         [](core::AppSettings& s, const std::string& v) {
             s.visionLanguage = lookUp(core::visionlanguage::fromRawValue(v), "vision-language 使用 zh-Hant、en-US 或 ja-JP。");
         }},
        {"--name-style",
         [](core::AppSettings& s, const std::string& v) {
             if (v != "readable" && v != "initial") throw RedactError("name-style 使用 readable 或 initial。");
             s.retainNameEnding = v == "readable";
         }},
        {"--archive", [](core::AppSettings& s, const std::string& v) { s.archiveExports = onOff(v, "archive 使用 on 或 off。"); }},
        {"--recovery", [](core::AppSettings& s, const std::string& v) { s.recovery = onOff(v, "recovery 使用 on 或 off。"); }},
        {"--kinds", [](core::AppSettings& s, const std::string& v) { s.kinds = kindsFrom(v); }},
    };
    return options;
}

void settings(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    std::set<std::string> allowed;
    for (const auto& option : settingOptions()) allowed.insert(option.name);
    rejectUnsupportedOptions(allowed, invocation);
    bool reset = invocation.file == "reset";
    if (invocation.file && !reset) throw RedactError("settings 僅接受 reset 或設定參數。");

    core::SettingsStore store;
    core::AppSettings result = reset ? core::AppSettings() : store.load();
    for (const auto& option : settingOptions())
        if (auto value = optionValue(option.name, invocation.options)) option.apply(result, *value);
    if (reset || !invocation.options.empty()) store.save(result);

    core::EnvironmentReport environment = core::EnvironmentReport::current();
    printJSON({
        {"settings", result.toJSON()},
        {"effectivePlan", core::modeltier::shortName(result.effectiveTier(environment))},
        {"path", store.url().string()},
    });
}

const CommandRegistration registration({"settings"}, settings);

}  // namespace

}  // namespace velvane::cli
