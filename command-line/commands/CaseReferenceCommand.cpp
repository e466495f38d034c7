// project-reference: list, create, resolve, remove, undo and redo a case's citations, and report
// the citable units behind a workspace page or a saved table selection. Positions are 1-based on
// the command line and in replies; original text appears only with --include-text.
#include <optional>

#include "VelvaneCore/case-search/CaseReferenceStore.h"
#include "VelvaneCore/foundation/AppPaths.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileURL.h"
#include "command-line/dispatcher/CommandTable.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

using core::RedactError;
using nlohmann::json;

namespace {

constexpr const char* caseIDMessage = "請指定有效案件識別碼。";
constexpr const char* actionMessage =
    "引用操作請使用 list、create、resolve、workspace-source、table-sources、remove、undo 或 redo。";
constexpr const char* notFoundMessage = "找不到引用或引用方向無效。";

struct Request {
    const CommandInvocation& invocation;
    core::UUID project;
    bool includeText = false;
    core::CaseReferenceStore store;
    std::stop_token stop;

    const std::map<std::string, std::string>& options() const { return invocation.options; }
};

const std::map<std::string, std::set<std::string>>& actionOptions() {
    static const std::map<std::string, std::set<std::string>> rows = {
        {"list", {}},
        {"create",
         {"--revision", "--label", "--note", "--from-hash", "--from-position", "--from-offset", "--from-length",
          "--to-hash", "--to-position", "--to-offset", "--to-length", "--from-table-session", "--from-table-revision",
          "--to-table-session", "--to-table-revision"}},
        {"resolve", {"--id", "--side"}},
        {"workspace-source", {"--workspace-hash", "--page-id", "--workspace-revision", "--occurrence"}},
        {"table-sources", {"--table-session", "--table-revision"}},
        {"remove", {"--id", "--revision"}},
        {"undo", {"--revision"}},
        {"redo", {"--revision"}},
    };
    return rows;
}

// An optional sign and decimal digits that fit 64 bits; nothing else.
std::optional<int64_t> signedInteger(const std::string& text) {
    size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    try {
        return int64_t(std::stoll(text[0] == '+' ? text.substr(1) : text, nullptr, 10));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int64_t referenceIntegerOption(const std::string& name, int64_t minimum,
                               const std::map<std::string, std::string>& options) {
    std::optional<int64_t> value = signedInteger(requiredOption(name, options));
    if (!value || *value < minimum)
        throw RedactError(name + " 必須為不小於" + std::to_string(minimum) + "的整數。");
    return *value;
}

std::string pathText(const std::string& url) {
    std::optional<std::filesystem::path> path = core::fileurl::decode(url);
    return path ? path->string() : url;
}

json anchorObject(const core::CaseReferenceAnchor& anchor, bool includeText) {
    json object{{"fingerprint", anchor.fingerprint},
                {"kind", anchor.coordinateKind.value},
                {"position", anchor.position + 1},
                {"offsetUTF16", anchor.offset},
                {"lengthUTF16", anchor.length}};
    if (anchor.pdfTable) object["rangeBasis"] = "table-snapshot-text";
    if (includeText) {
        object["sourceName"] = anchor.sourceName;
        object["location"] = anchor.location;
        object["quote"] = anchor.quote;
    }
    return object;
}

json unitObject(const core::CaseReferenceUnit& unit, bool includeText, bool withRangeBasis = true) {
    json object{{"fingerprint", unit.fingerprint}, {"kind", unit.kind}, {"position", unit.position + 1}};
    if (withRangeBasis && unit.pdfTable) object["rangeBasis"] = "table-snapshot-text";
    if (includeText) {
        object["source"] = pathText(unit.source);
        object["location"] = unit.location;
        object["text"] = unit.text;
    }
    return object;
}

json journalReply(const core::CaseReferenceJournal& journal, bool includeText) {
    json references = json::array();
    for (const core::CaseReference& reference : journal.validate()) {
        json object{{"id", reference.id},
                    {"from", anchorObject(reference.from, includeText)},
                    {"to", anchorObject(reference.to, includeText)}};
        if (includeText) {
            object["label"] = reference.label;
            object["note"] = reference.note;
        }
        references.push_back(std::move(object));
    }
    return {{"project", journal.project},
            {"revision", journal.revision},
            {"canUndo", journal.cursor > 0},
            {"canRedo", journal.cursor < int64_t(journal.edits.size())},
            {"privateOriginalText", true},
            {"positionBasis", "original-source"},
            {"references", std::move(references)}};
}

json placeReply(const Request& request) {
    return {{"project", request.project.lowercaseString()},
            {"privateOriginalText", true},
            {"positionBasis", "original-source"}};
}

core::CaseReferenceAnchor referenceEndpoint(const std::string& prefix, const Request& request) {
    const auto& options = request.options();
    if (optionValue(prefix + "-table-session", options)) {
        if (optionValue(prefix + "-hash", options) || optionValue(prefix + "-position", options))
            throw RedactError("表格引用不可混用頁文字位置。");
        const std::string& session = requiredOption(prefix + "-table-session", options);
        const int64_t revision = referenceIntegerOption(prefix + "-table-revision", 0, options);
        const int64_t offset = referenceIntegerOption(prefix + "-offset", 0, options);
        const int64_t length = referenceIntegerOption(prefix + "-length", 1, options);
        return request.store.tableAnchor(request.project, {session, revision}, offset, length, request.stop);
    }
    if (optionValue(prefix + "-table-revision", options)) throw RedactError("缺少表格工作識別。");
    const std::string& fingerprint = requiredOption(prefix + "-hash", options);
    const int64_t position = referenceIntegerOption(prefix + "-position", 1, options);
    const int64_t offset = referenceIntegerOption(prefix + "-offset", 0, options);
    const int64_t length = referenceIntegerOption(prefix + "-length", 1, options);
    return request.store.anchor(request.project, fingerprint, position - 1, offset, length, request.stop);
}

void create(const Request& request) {
    const std::string label = requiredOption("--label", request.options());
    const std::string note = optionValue("--note", request.options()).value_or("");
    core::CaseReferenceAnchor from = referenceEndpoint("--from", request);
    core::CaseReferenceAnchor to = referenceEndpoint("--to", request);
    core::CaseReference reference{core::UUID::random().lowercaseString(), label, note, std::move(from), std::move(to)};
    const int64_t revision = referenceIntegerOption("--revision", 0, request.options());
    printJSON(journalReply(request.store.save(reference, request.project, revision, request.stop), request.includeText));
}

void resolve(const Request& request) {
    core::CaseReferenceJournal journal = request.store.journal(request.project, request.stop);
    const std::string& id = requiredOption("--id", request.options());
    const std::string side = optionValue("--side", request.options()).value_or("to");
    if (side != "from" && side != "to") throw RedactError(notFoundMessage);
    std::vector<core::CaseReference> inForce = journal.validate();
    auto found = std::find_if(inForce.begin(), inForce.end(), [&](const core::CaseReference& r) { return r.id == id; });
    if (found == inForce.end()) throw RedactError(notFoundMessage);
    const core::CaseReferenceAnchor& anchor = side == "from" ? found->from : found->to;
    core::CaseSearchHit hit = request.store.resolve(anchor, request.project, request.stop);
    json target = anchorObject(anchor, request.includeText);
    target["position"] = hit.position + 1;
    if (hit.tableBounds) target["tableBounds"] = *hit.tableBounds;
    if (request.includeText) {
        target["source"] = pathText(hit.source);
        target["location"] = hit.location;
    }
    json reply = placeReply(request);
    reply["id"] = id;
    reply["side"] = side;
    reply["resolved"] = true;
    reply["target"] = std::move(target);
    printJSON(reply);
}

void workspaceSource(const Request& request) {
    const auto& options = request.options();
    std::optional<int64_t> page = signedInteger(requiredOption("--page-id", options));
    if (!page) throw RedactError("請提供有效工作頁識別。");
    core::WorkspacePageTarget target;
    target.fingerprint = requiredOption("--workspace-hash", options);
    target.sourcePage = *page;
    target.revision = referenceIntegerOption("--workspace-revision", 0, options);
    target.occurrence = optionValue("--occurrence", options);
    core::CaseReferenceUnit unit = request.store.workingPageUnit(request.project, target, request.stop);
    json reply = placeReply(request);
    reply["target"] = unitObject(unit, request.includeText, false);
    printJSON(reply);
}

void tableSources(const Request& request) {
    const std::string& session = requiredOption("--table-session", request.options());
    const int64_t revision = referenceIntegerOption("--table-revision", 0, request.options());
    json targets = json::array();
    for (const core::CaseReferenceUnit& unit :
         request.store.tableUnits(request.project, {session, revision}, request.stop))
        targets.push_back(unitObject(unit, request.includeText));
    json reply = placeReply(request);
    reply["targets"] = std::move(targets);
    printJSON(reply);
}

void projectReference(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    if (invocation.file) throw RedactError(caseIDMessage);
    std::optional<core::UUID> project = core::UUID::parse(requiredOption("--project", invocation.options));
    if (!project) throw RedactError(caseIDMessage);
    const std::string action = optionValue("--action", invocation.options).value_or("list");
    Request request{invocation, *project, hasFlag("--include-text", invocation.flags),
                    core::CaseReferenceStore(core::AppPaths::dataRoot()), context.stop};
    auto row = actionOptions().find(action);
    if (row == actionOptions().end()) throw RedactError(actionMessage);
    std::set<std::string> allowed = row->second;
    allowed.insert({"--project", "--action", "--include-text"});
    rejectUnsupportedOptions(allowed, invocation);

    if (action == "table-sources") return tableSources(request);
    if (action == "workspace-source") return workspaceSource(request);
    if (action == "list") return printJSON(journalReply(request.store.journal(request.project, request.stop), request.includeText));
    if (action == "create") return create(request);
    if (action == "remove") {
        const std::string& id = requiredOption("--id", request.options());
        const int64_t revision = referenceIntegerOption("--revision", 0, request.options());
        return printJSON(journalReply(request.store.remove(id, request.project, revision, request.stop), request.includeText));
    }
    if (action == "undo" || action == "redo") {
        const int64_t revision = referenceIntegerOption("--revision", 0, request.options());
        core::CaseReferenceJournal journal = action == "undo" ? request.store.undo(request.project, revision, request.stop)
                                                              : request.store.redo(request.project, revision, request.stop);
        return printJSON(journalReply(journal, request.includeText));
    }
    resolve(request);
}

const CommandRegistration referenceRegistration({"project-reference"}, projectReference);

}  // namespace

}  // namespace velvane::cli
