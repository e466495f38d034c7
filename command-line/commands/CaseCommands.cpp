// The case commands: projects, project-create, project-add, project-show, project-assign,
// project-selection and project-import-folder.
#include "command-line/commands/CaseCommands.h"

#include <algorithm>

#include "VelvaneCore/analysis-state/AnalysisProgressStore.h"
#include "VelvaneCore/cases/ProjectStore.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileURL.h"
#include "command-line/dispatcher/Replies.h"

namespace velvane::cli {

using core::RedactError;
using core::UUID;
using nlohmann::json;

const std::set<std::string>& sharedCaseOptions() {
    static const std::set<std::string> names = {"--project", "--files-json", "--group",
                                                "--person",  "--directory",  "--include-text"};
    return names;
}

core::UUID sharedCaseID(const CommandContext& context) {
    rejectUnsupportedOptions(sharedCaseOptions(), context.invocation);
    std::optional<UUID> id = UUID::parse(requiredOption("--project", context.invocation.options));
    if (!id) throw RedactError("無效的專案 UUID。");
    return *id;
}

namespace {

std::vector<std::string> stringArray(const std::string& name, const std::string& text) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_array() ||
        !std::all_of(value.begin(), value.end(), [](const json& item) { return item.is_string(); }))
        throw RedactError(name + " 必須是 JSON 字串陣列。");
    return value.get<std::vector<std::string>>();
}

std::string pathOf(const std::string& url) {
    std::optional<std::filesystem::path> path = core::fileurl::decode(url);
    return path ? path->string() : url;
}

json sortedArray(const std::set<std::string>& values) { return json(std::vector<std::string>(values.begin(), values.end())); }

void projects(CommandContext& context) {
    rejectUnsupportedOptions({}, context.invocation);
    json list = json::array();
    for (const core::CaseProject& project : core::ProjectStore().projects())
        list.push_back({{"id", project.id.uuidString()},
                        {"name", project.name},
                        {"documents", int64_t(project.documents.size())}});
    printJSON({{"projects", std::move(list)}});
}

void projectCreate(CommandContext& context) {
    rejectUnsupportedOptions({"--name"}, context.invocation);
    core::ProjectStore store;
    const std::string& name = requiredOption("--name", context.invocation.options);
    core::CaseProject project = store.create(name, true);
    printJSON({{"id", project.id.uuidString()}, {"name", project.name}});
}

void projectAdd(CommandContext& context) {
    UUID id = sharedCaseID(context);
    core::ProjectStore store;
    std::vector<std::string> paths =
        stringArray("--files-json", requiredOption("--files-json", context.invocation.options));
    std::vector<std::string> urls;
    for (const std::string& path : paths) urls.push_back(core::fileurl::encode(standardizedPath(path)));
    store.addDocuments(urls, id);
    printJSON({{"added", int64_t(paths.size())}});
}

void projectShow(CommandContext& context) {
    UUID id = sharedCaseID(context);
    core::CaseProject project = core::ProjectStore().project(id);
    const bool includeText = hasFlag("--include-text", context.invocation.flags);
    json documents = json::array();
    for (const core::ProjectDocument& document : project.documents)
        documents.push_back({{"fingerprint", document.fingerprint},
                             {"source", pathOf(document.source)},
                             {"output", document.output ? pathOf(*document.output) : ""}});
    json people = json::array();
    for (const core::ProjectIdentity& person : project.identities) {
        if (person.kind != core::PIIKind::name) continue;
        json object{{"id", person.id.uuidString()}, {"display", person.readableLabel()}, {"token", person.token}};
        if (includeText) {
            object["original"] = person.canonical;
            object["aliases"] = person.aliases;
        }
        people.push_back(std::move(object));
    }
    printJSON({{"id", project.id.uuidString()},
               {"name", project.name},
               {"documents", std::move(documents)},
               {"people", std::move(people)}});
}

void projectAssign(CommandContext& context) {
    UUID id = sharedCaseID(context);
    core::ProjectStore store;
    context.file = requiredFileURL(context.invocation);
    loadReviewedDocument(context);
    const core::SavedDocumentReview& saved = *context.review;
    const char* notOfCase = "文件或人物群組不屬於專案。";
    if (saved.review.projectID != id) throw RedactError(notOfCase);
    std::optional<UUID> groupID = UUID::parse(requiredOption("--group", context.invocation.options));
    if (!groupID) throw RedactError(notOfCase);
    std::vector<core::ReviewGroup> groups = saved.review.groups();
    auto group = std::find_if(groups.begin(), groups.end(), [&](const core::ReviewGroup& g) { return g.id == *groupID; });
    if (group == groups.end()) throw RedactError(notOfCase);
    const std::string& personText = requiredOption("--person", context.invocation.options);
    std::optional<UUID> person;
    if (personText != "new") {
        person = UUID::parse(personText);
        if (!person) throw RedactError("person 必須為人物 UUID 或 new。");
    }
    store.assignIdentity(id, saved.key.fingerprint, *group, std::nullopt, person);
    // Saving again brings the case's new binding into the review.
    core::SavedDocumentReview written = core::AnalysisProgressStore().saveReview(saved);
    printJSON({{"assigned", true}, {"reviewedUnits", int64_t(written.reviewed.size())}});
}

void projectSelection(CommandContext& context) {
    const CommandInvocation& invocation = context.invocation;
    rejectUnsupportedOptions({"--project", "--fingerprints-json", "--revision"}, invocation);
    const char* caseOnly = "請指定案件 UUID，不接受文件路徑。";
    if (invocation.file) throw RedactError(caseOnly);
    std::optional<UUID> id = UUID::parse(requiredOption("--project", invocation.options));
    if (!id) throw RedactError(caseOnly);
    core::ProjectStore store;
    std::optional<std::string> fingerprints = optionValue("--fingerprints-json", invocation.options);
    if (!fingerprints && optionValue("--revision", invocation.options))
        throw RedactError("修改範圍須同時提供 --fingerprints-json 與 --revision。");
    if (fingerprints) {
        std::vector<std::string> list = stringArray("--fingerprints-json", *fingerprints);
        const std::string& revision = requiredOption("--revision", invocation.options);
        store.setWorkingSelection(*id, std::set<std::string>(list.begin(), list.end()), revision);
    }
    core::CaseProject project = store.project(*id);
    project.requireWorkingDocuments();
    const std::set<std::string> selected = project.workingFingerprints();
    json documents = json::array();
    for (const core::ProjectDocument& document : project.documents)
        documents.push_back({{"fingerprint", document.fingerprint}, {"selected", selected.count(document.fingerprint) > 0}});
    printJSON({{"project", project.id.uuidString()},
               {"revision", project.scopeSignature()},
               {"total", int64_t(project.documents.size())},
               {"selectedFingerprints", sortedArray(selected)},
               {"suggestedFingerprints", sortedArray(project.primaryFingerprints())},
               {"documents", std::move(documents)}});
}

void printFolderScanProgress(int64_t count) {
    if (count == 1 || count % 100 == 0) writeAll(2, "已掃描 " + std::to_string(count) + " 項…\n");
}

void projectImportFolder(CommandContext& context) {
    rejectUnsupportedOptions({"--project"}, context.invocation);
    std::optional<UUID> id = UUID::parse(requiredOption("--project", context.invocation.options));
    if (!id) throw RedactError("無效的案件 UUID。");
    core::ProjectStore store;
    std::filesystem::path folder = requiredFileURL(context.invocation);
    core::FolderImportReport report =
        store.importFolder(folder, *id, core::FolderDiscovery::maximumLimit, printFolderScanProgress, context.stop);
    printCompactJSON(report.toJSON());
}

const CommandRegistration projectsRegistration({"projects"}, projects);
const CommandRegistration createRegistration({"project-create"}, projectCreate);
const CommandRegistration addRegistration({"project-add"}, projectAdd);
const CommandRegistration showRegistration({"project-show"}, projectShow);
const CommandRegistration assignRegistration({"project-assign"}, projectAssign);
const CommandRegistration selectionRegistration({"project-selection"}, projectSelection);
const CommandRegistration importRegistration({"project-import-folder"}, projectImportFolder);

}  // namespace

}  // namespace velvane::cli
