// The tool policy: which calls become which command lines, and what of a reply may pass.
#include <gtest/gtest.h>

#include <fstream>

#include "VelvaneCore/agent/MCPToolPolicy.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/FileDigest.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

bool refusesArguments(const std::string& tool, const json& arguments) {
    try {
        MCPToolPolicy::arguments(tool, arguments);
        return false;
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), MCPToolPolicy::refusalMessage);
        return true;
    }
}

std::optional<json> sanitized(const json& reply, MCPToolOperation operation, const fs::path& share = "/nonexistent") {
    try {
        return json::parse(MCPToolPolicy::sanitizedResult(reply.dump(), operation, share));
    } catch (const RedactError& error) {
        EXPECT_EQ(error.description(), MCPToolPolicy::refusalMessage);
        return std::nullopt;
    }
}

json statusReply() {
    return {{"status", "ready"},      {"requiresHumanReview", false}, {"readable", false},
            {"units", 10},            {"retainedUnits", 10},          {"reviewedUnits", 8},
            {"blankUnits", 2},        {"pendingIssues", 0},           {"pendingIdentities", 0},
            {"name", "王小明.pdf"}, {"message", "local failure"}};
}

}  // namespace

TEST(MCPToolPolicy, ToolNamesAndCommandWords) {
    std::vector<std::string> words;
    for (MCPToolOperation operation : MCPToolPolicy::allCases()) {
        EXPECT_EQ(MCPToolPolicy::operation(MCPToolPolicy::toolName(operation)), operation);
        words.push_back(MCPToolPolicy::commandName(operation));
    }
    EXPECT_EQ(words, (std::vector<std::string>{"agent-analyze", "agent-status", "agent-export", "agent-check",
                                               "agent-recommend", "agent-restore"}));
    for (const char* name : {"OSTRELL_STATUS", "analyze", "status", "ostrell_status ", ""})
        EXPECT_FALSE(MCPToolPolicy::operation(name)) << name;
}

TEST(MCPToolPolicy, ArgumentsBecomeOneCommandLine) {
    EXPECT_EQ(MCPToolPolicy::arguments("ostrell_status", {{"file", "/a/b.pdf"}}),
              (std::vector<std::string>{"agent-status", "/a/b.pdf"}));
    EXPECT_EQ(MCPToolPolicy::arguments("ostrell_restore", {{"file", "/a/b.txt"}}),
              (std::vector<std::string>{"agent-restore", "/a/b.txt", "--candidate", "auto"}));
    const std::vector<std::pair<std::string, json>> refused = {
        {"ostrell_status", {{"file", "/a.pdf"}, {"extra", 1}}},
        {"ostrell_status", json::object()},
        {"ostrell_status", {{"file", 5}}},
        {"ostrell_status", {{"file", "relative.pdf"}}},
        {"ostrell_status", {{"file", "/a\tb.pdf"}}},
        {"ostrell_status", {{"file", "/" + std::string(16'384, 'a')}}},
        {"ostrell_status", {{"file", std::string("/a\xff.pdf")}}},
        {"ostrell_status", json::array({"/a.pdf"})},
        {"analyze", {{"file", "/a.pdf"}}},
    };
    for (const auto& [tool, arguments] : refused) EXPECT_TRUE(refusesArguments(tool, arguments)) << arguments.dump();
    EXPECT_FALSE(refusesArguments("ostrell_status", {{"file", "/" + std::string(16'383, 'a')}}));
}

TEST(MCPToolPolicy, StatusRepliesKeepOnlyCountsAndMustAgree) {
    std::optional<json> ready = sanitized(statusReply(), MCPToolOperation::status);
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, (json{{"status", "ready"}, {"requiresHumanReview", false}, {"readable", false}, {"units", 10},
                            {"retainedUnits", 10}, {"reviewedUnits", 8}, {"blankUnits", 2}, {"pendingIssues", 0},
                            {"pendingIdentities", 0}}));
    json awaiting = statusReply();
    awaiting["status"] = "awaiting_review";
    awaiting["requiresHumanReview"] = true;
    awaiting["pendingIssues"] = 4;
    awaiting["reviewedUnits"] = 0;
    EXPECT_TRUE(sanitized(awaiting, MCPToolOperation::analyze));

    const std::vector<std::pair<std::string, json>> changes = {
        {"status", "awaiting_review"}, {"readable", true}, {"readable", 0}, {"pendingIssues", 1},
        {"retainedUnits", 0},          {"units", 9},       {"units", 3.0},  {"units", true},
        {"units", -1},                 {"units", 1'000'001}, {"requiresHumanReview", "false"}};
    for (const auto& [key, value] : changes) {
        json reply = statusReply();
        reply[key] = value;
        EXPECT_FALSE(sanitized(reply, MCPToolOperation::status)) << key << "=" << value.dump();
    }
    json large = statusReply();
    large["units"] = 1'000'000;
    EXPECT_TRUE(sanitized(large, MCPToolOperation::status));
    json missing = statusReply();
    missing.erase("blankUnits");
    EXPECT_FALSE(sanitized(missing, MCPToolOperation::status));
}

TEST(MCPToolPolicy, RepliesTooLargeOrNotObjectsAreRefused) {
    std::string padded = statusReply().dump();
    padded.insert(padded.size() - 1, ",\"pad\":\"" + std::string(MCPToolPolicy::replyLimit, 'x') + "\"");
    EXPECT_THROW(MCPToolPolicy::sanitizedResult(padded, MCPToolOperation::status, "/"), RedactError);
    for (const char* reply : {"[]", "5", "", "{\"status\":", "null"})
        EXPECT_THROW(MCPToolPolicy::sanitizedResult(reply, MCPToolOperation::status, "/"), RedactError) << reply;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(MCPToolPolicy::sanitizedResult(statusReply().dump(), MCPToolOperation::status, "/", stop.get_token()),
                 OperationCancelled);
}

class ArtifactReplies : public ::testing::Test {
protected:
    ArtifactReplies() {
        share = folder.path() / "AgentShare";
        fs::create_directories(share / id);
        copy = share / id / "document.pdf";
        std::ofstream(copy) << "%PDF-1.7 de-identified";
        digest = FileDigest::sha256(copy);
    }
    json reply(const std::string& status = "exported") const {
        return {{"status", status},      {"artifactId", "4f0c2eeb-255f-4fd1-a077-95d07b22a446"},
                {"path", copy.string()}, {"sha256", digest},
                {"readable", true},      {"restorable", false},
                {"source", "/private/王小明.pdf"}};
    }
    velvane::testsupport::TemporaryFolder folder;
    const std::string id = "4F0C2EEB-255F-4FD1-A077-95D07B22A446";
    fs::path share, copy;
    std::string digest;
};

TEST_F(ArtifactReplies, ExportAndCheckNameTheStoredFolder) {
    std::optional<json> exported = sanitized(reply(), MCPToolOperation::exportCopy, share);
    ASSERT_TRUE(exported);
    EXPECT_EQ(*exported, (json{{"status", "exported"}, {"artifactId", id}, {"path", copy.string()},
                               {"sha256", digest}, {"readable", true}, {"restorable", false}}));
    json check = reply("verified");
    check.erase("artifactId");
    check["path"] = (share / "x" / ".." / id / "." / "document.pdf").string();
    EXPECT_TRUE(sanitized(check, MCPToolOperation::check, share));
}

TEST_F(ArtifactReplies, CopiesThatAreNotExactlyTheSharedCopyAreRefused) {
    auto refused = [&](json r, MCPToolOperation operation = MCPToolOperation::exportCopy) {
        return !sanitized(r, operation, share).has_value();
    };
    json other = reply();
    other["artifactId"] = "5F0C2EEB-255F-4FD1-A077-95D07B22A446";
    EXPECT_TRUE(refused(other));
    EXPECT_TRUE(refused(reply("verified")));
    json unreadable = reply();
    unreadable["readable"] = false;
    EXPECT_TRUE(refused(unreadable));
    json shortDigest = reply();
    shortDigest["sha256"] = digest.substr(1);
    EXPECT_TRUE(refused(shortDigest));

    // Changed on disk after the export.
    std::ofstream(copy, std::ios::app) << "!";
    EXPECT_TRUE(refused(reply()));
    std::ofstream(copy, std::ios::trunc) << "%PDF-1.7 de-identified";

    // Another name, a non-UUID folder, a kind outside the one list, a linked file or folder,
    // a copy outside the share folder.
    auto placed = [&](const fs::path& file) {
        fs::create_directories(file.parent_path());
        fs::copy_file(copy, file, fs::copy_options::overwrite_existing);
        json r = reply("verified");
        r["path"] = file.string();
        return r;
    };
    EXPECT_TRUE(refused(placed(share / id / "copy.pdf"), MCPToolOperation::check));
    EXPECT_TRUE(refused(placed(share / "not-a-uuid" / "document.pdf"), MCPToolOperation::check));
    EXPECT_TRUE(refused(placed(share / id / "document.exe"), MCPToolOperation::check));
    // Every kind the scope accepts may also be handed back, structured text included.
    const std::string csvID = "8F0C2EEB-255F-4FD1-A077-95D07B22A446";
    EXPECT_FALSE(refused(placed(share / csvID / "document.csv"), MCPToolOperation::check));
    EXPECT_TRUE(refused(placed(folder.path() / "elsewhere" / id / "document.pdf"), MCPToolOperation::check));
    const std::string linkedID = "6F0C2EEB-255F-4FD1-A077-95D07B22A446";
    fs::create_directory_symlink(share / id, share / linkedID);
    json viaLinkedFolder = reply("verified");
    viaLinkedFolder["path"] = (share / linkedID / "document.pdf").string();
    EXPECT_TRUE(refused(viaLinkedFolder, MCPToolOperation::check));
    const std::string fileLinkID = "7F0C2EEB-255F-4FD1-A077-95D07B22A446";
    fs::create_directories(share / fileLinkID);
    fs::create_symlink(copy, share / fileLinkID / "document.pdf");
    json viaLinkedFile = reply("verified");
    viaLinkedFile["path"] = (share / fileLinkID / "document.pdf").string();
    EXPECT_TRUE(refused(viaLinkedFile, MCPToolOperation::check));
}

TEST(MCPToolPolicy, RecommendationsAndRestores) {
    const std::string archive = "archive:" + std::string(64, 'a');
    const std::string project = "project:4F0C2EEB-255F-4FD1-A077-95D07B22A446";
    auto candidate = [](const std::string& id, int matched, int total, bool complete, bool available, bool encrypted) {
        return json{{"id", id},           {"matched", matched},     {"total", total},    {"complete", complete},
                    {"available", available}, {"encrypted", encrypted}, {"label", "王小明"}};
    };
    json reply = {{"status", "candidates"},
                  {"recommendedId", archive},
                  {"candidates", json::array({candidate(archive, 5, 5, true, true, false),
                                              candidate(project, 0, 0, false, true, false)})}};
    std::optional<json> result = sanitized(reply, MCPToolOperation::recommend);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["recommendedId"], archive);
    EXPECT_FALSE((*result)["candidates"][0].contains("label"));
    EXPECT_EQ((*result)["readable"], false);

    json none = reply;
    none["recommendedId"] = nullptr;
    EXPECT_TRUE(sanitized(none, MCPToolOperation::recommend));
    std::vector<json> refused;
    json missing = reply;
    missing.erase("recommendedId");
    refused.push_back(missing);
    json twice = reply;
    twice["candidates"][1] = candidate("archive:" + std::string(64, 'A'), 1, 2, false, true, false);
    refused.push_back(twice);
    json encrypted = reply;
    encrypted["candidates"][0]["encrypted"] = true;
    refused.push_back(encrypted);
    json unavailableComplete = reply;
    unavailableComplete["candidates"][1] = candidate(project, 0, 0, true, false, false);
    refused.push_back(unavailableComplete);
    json badID = reply;
    badID["candidates"][1]["id"] = "project:not-a-uuid";
    refused.push_back(badID);
    json many = none;
    many["candidates"] = json::array();
    for (int i = 0; i < 501; ++i) {
        char hex[65];
        snprintf(hex, sizeof hex, "%064x", i);
        many["candidates"].push_back(candidate(std::string("archive:") + hex, 0, 1, false, true, false));
    }
    refused.push_back(many);
    for (const json& r : refused) EXPECT_FALSE(sanitized(r, MCPToolOperation::recommend)) << r.dump().substr(0, 200);

    json restored = {{"status", "restored"}, {"readable", false}, {"containsPersonalData", true},
                     {"path", "/home/u/RestoredDocuments/王小明_已還原含個資.txt"}, {"archive", {{"status", "archived"}}}};
    EXPECT_EQ(sanitized(restored, MCPToolOperation::restore),
              (json{{"status", "restored"}, {"readable", false}, {"containsPersonalData", true}, {"action", "open_gui"}}));
    restored["readable"] = true;
    EXPECT_FALSE(sanitized(restored, MCPToolOperation::restore));
}
