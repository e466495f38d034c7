// velvane comparison-session: list, show and resume saved comparisons, move their reading
// position, pair pages by hand, restore automatic pairing and record a moved original. Every
// change is made against the revision the caller last saw.
#include "VelvaneCore/comparison/ComparisonSessionStore.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "command-line/commands/CaseStorageRoots.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"
#include "command-line/encoders/ComparisonEncoders.h"

namespace velvane::cli {

using core::RedactError;
using nlohmann::json;

namespace {

constexpr const char* numberMessage = "頁碼／差異編號由 1 起算，revision 為非負整數。";

const std::map<std::string, std::set<std::string>>& actionOptions() {
    static const std::map<std::string, std::set<std::string>> table{
        {"list", {"--include-private"}},
        {"show", {"--id", "--include-private"}},
        {"resume", {"--id", "--include-private"}},
        {"position", {"--id", "--revision", "--before-page", "--after-page", "--difference", "--include-private"}},
        {"pair", {"--id", "--revision", "--before-page", "--after-page", "--include-private"}},
        {"automatic", {"--id", "--revision", "--include-private"}},
        {"relocate", {"--id", "--revision", "--side", "--file", "--include-private"}},
    };
    return table;
}

int64_t numberFrom(const std::string& text, bool allowZero) {
    if (text.empty() || !isAllDigits(text)) throw RedactError(numberMessage);
    size_t first = text.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : text.substr(first);
    if (digits.size() > 10) throw RedactError(numberMessage);
    int64_t value = std::stoll(digits);
    if (value > core::ComparisonSession::maximumRevision || value < (allowZero ? 0 : 1)) throw RedactError(numberMessage);
    return value;
}

int64_t comparisonNumberOption(const std::string& name, bool allowZero, const std::map<std::string, std::string>& options) {
    return numberFrom(requiredOption(name, options), allowZero);
}

// "none" clears; a number n is the 0-based n − 1.
std::optional<int64_t> pageOrNone(const std::string& text) {
    if (text == "none") return std::nullopt;
    return numberFrom(text, false) - 1;
}

void applyPosition(core::ComparisonSession& session, const CommandInvocation& invocation) {
    const auto& options = invocation.options;
    auto difference = optionValue("--difference", options);
    auto beforePage = optionValue("--before-page", options);
    auto afterPage = optionValue("--after-page", options);
    if (!difference && !beforePage && !afterPage) throw RedactError("請指定要更新的閱讀位置或差異。");
    if (difference) {
        if (*difference == "none") {
            session.selectedIndex = std::nullopt;
        } else {
            int64_t index = numberFrom(*difference, false) - 1;
            if (session.mode == "visual") {
                auto navigation = session.visualNavigation();
                if (index >= static_cast<int64_t>(navigation.entries.size())) throw RedactError("差異編號超出範圍。");
                navigation.select(index);
                session.selectedIndex = navigation.selectedIndex;
                session.beforePage = navigation.beforePage;
                session.afterPage = navigation.afterPage;
            } else {
                auto navigation = session.textNavigation();
                if (!navigation.select(index)) throw RedactError("差異編號超出範圍。");
                session.selectedIndex = navigation.selectedIndex;
                session.beforePage = navigation.beforePage;
                session.afterPage = navigation.afterPage;
            }
        }
    }
    if (beforePage) session.beforePage = pageOrNone(*beforePage);
    if (afterPage) session.afterPage = pageOrNone(*afterPage);
}

void applyPairing(core::ComparisonSession& session, const core::ResumedComparison& resumed, bool automatic,
                  const CommandInvocation& invocation, const core::ComparisonCheckpoint& checkpoint) {
    if (session.mode != "visual" || !session.visual) throw RedactError("人工配對僅適用於外觀比較。");
    std::optional<core::VisualComparisonNavigation> navigation;
    if (automatic) {
        navigation.emplace(*session.visual);
    } else {
        navigation.emplace(session.visualNavigation());
        int64_t before = comparisonNumberOption("--before-page", false, invocation.options) - 1;
        int64_t after = comparisonNumberOption("--after-page", false, invocation.options) - 1;
        if (!navigation->setPage(before, true) || !navigation->setPage(after, false))
            throw RedactError("配對頁碼超出範圍。");
        int64_t revision = navigation->revision;
        auto request = navigation->pairRequest();
        auto answer = core::ComparisonSource::comparePair(resumed.before, resumed.after, request, checkpoint);
        navigation->applyPair(answer, revision);
    }
    session.pairedPages = navigation->pages;
    session.selectedIndex = navigation->selectedIndex;
    session.beforePage = navigation->beforePage;
    session.afterPage = navigation->afterPage;
}

void comparisonSession(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    std::string action = invocation.file.value_or("list");
    const bool includePrivate = hasFlag("--include-private", invocation.flags);
    auto row = actionOptions().find(action);
    if (row == actionOptions().end())
        throw RedactError("比較工作操作為 list、show、resume、position、pair、automatic 或 relocate。");
    rejectUnsupportedOptions(row->second, invocation);
    CaseStorageRoots roots = resolveCaseStorageRoots();
    core::ComparisonSessionStore store(roots.dataRoot, roots.caseRoot);
    auto checkpoint = core::cancellationCheckpoint(context.stop);
    if (action == "list") {
        auto history = store.history(200, checkpoint);
        json entries = json::array();
        for (const auto& entry : history.entries) entries.push_back(comparisonHistoryEntryJSON(entry, includePrivate));
        return printJSON({{"entries", entries},
                          {"unreadable", history.unreadable},
                          {"hasMore", history.hasMore},
                          {"redacted", false}});
    }
    const std::string& id = requiredOption("--id", invocation.options);
    if (action == "show") return printJSON(comparisonSessionReply(store.load(id, checkpoint), "notChecked", includePrivate));
    if (action == "resume")
        return printJSON(comparisonSessionReply(store.resume(id, checkpoint).session, "verified", includePrivate));
    if (action == "relocate") {
        const std::string& side = requiredOption("--side", invocation.options);
        if (side != "before" && side != "after") throw RedactError("--side 為 before 或 after。");
        auto file = standardizedPath(requiredOption("--file", invocation.options));
        int64_t revision = comparisonNumberOption("--revision", true, invocation.options);
        auto stored = store.relocate(id, side == "before", file, revision, checkpoint);
        return printJSON(comparisonSessionReply(stored, "notChecked", includePrivate));
    }
    int64_t revision = comparisonNumberOption("--revision", true, invocation.options);
    auto resumed = store.resume(id, checkpoint);
    core::ComparisonSession session = resumed.session;
    if (revision != session.revision) throw RedactError("比較工作已更新，請先 show 並使用目前 revision。");
    if (action == "position")
        applyPosition(session, invocation);
    else
        applyPairing(session, resumed, action == "automatic", invocation, checkpoint);
    session.validate(checkpoint);
    auto stored = store.update(session, revision, checkpoint);
    printJSON(comparisonSessionReply(stored, "verified", includePrivate));
}

const CommandRegistration comparisonSessionRegistration({"comparison-session"}, comparisonSession);

}  // namespace

}  // namespace velvane::cli
