// The input scope: which paths an agent may name, built from the roots the user allowed.
#include <gtest/gtest.h>

#include <fstream>

#include "VelvaneCore/agent/MCPInputScope.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* shareID = "4f0c2eeb-255f-4fd1-a077-95d07b22a446";

class InputScope : public ::testing::Test {
protected:
    InputScope() {
        root = folder.path() / "allowed";
        outside = folder.path() / "outside";
        data = root / "data";  // the data folder inside a root
        for (const fs::path& f : {root / "sub", outside, data / "AgentShare" / shareID}) fs::create_directories(f);
        for (const fs::path& f : {root / "a.pdf", root / "sub" / "b.TXT", root / "c.exe", outside / "secret.pdf",
                                  data / "private.pdf", data / "AgentShare" / shareID / "document.pdf"})
            std::ofstream(f) << "x";
    }
    MCPInputScope scope(std::vector<std::string> roots = {}) const {
        if (roots.empty()) roots = {root.string()};
        return MCPInputScope(json(roots).dump(), data);
    }
    bool refused(const MCPInputScope& s, const std::string& path, MCPToolOperation op = MCPToolOperation::status) const {
        try {
            s.resolve(path, op);
            return false;
        } catch (const RedactError& error) {
            EXPECT_EQ(error.description(), MCPInputScope::refusalMessage);
            return true;
        }
    }
    velvane::testsupport::TemporaryFolder folder;
    fs::path root, outside, data;
};

}  // namespace

TEST_F(InputScope, RootsTextIsCheckedWhole) {
    std::vector<std::string> refusedTexts = {"[]", "{}", "[5]", "[\"relative\"]", "not json",
                                             json(std::vector<std::string>(33, root.string())).dump(),
                                             json({(root / "a.pdf").string()}).dump(),
                                             json({(root / "missing").string()}).dump(),
                                             json({(root / "sub" / ".." / "sub").string()}).dump(),
                                             "[\"" + root.string() + "\"" + std::string(65'536, ' ') + "]"};
    for (const std::string& text : refusedTexts)
        EXPECT_THROW(MCPInputScope(text, data), RedactError) << text.substr(0, 80);
    EXPECT_EQ(MCPInputScope(json(std::vector<std::string>(32, root.string())).dump(), data).roots().size(), 32u);
}

TEST_F(InputScope, PathTable) {
    MCPInputScope s = scope();
    const std::string r = root.string();
    EXPECT_EQ(s.resolve(r + "/a.pdf", MCPToolOperation::status), r + "/a.pdf");
    EXPECT_EQ(s.resolve(r + "//sub///b.TXT", MCPToolOperation::analyze), r + "/sub/b.TXT");
    const std::vector<std::string> refusedPaths = {
        "a.pdf",                             // relative
        r + "/a\t.pdf",                      // control character
        r + "/" + std::string(16'385 - r.size() - 1 - 4, 'a') + ".pdf",  // 16,385 bytes
        r + "/c.exe",                        // kind
        r,                                   // the root itself
        r + "/sub",                          // a folder
        r + "/missing.pdf",
        r + "/../outside/secret.pdf",
        r + "/./a.pdf",
        outside.string() + "/secret.pdf",
        (data / "private.pdf").string(),     // the data folder inside a root
        (data / "AgentShare" / shareID / "document.pdf").string(),
    };
    for (const std::string& path : refusedPaths) EXPECT_TRUE(refused(s, path)) << path.substr(0, 120);
}

TEST_F(InputScope, LinksInsideRootsAreRefusedAndAliasesRewritten) {
    fs::create_symlink(outside / "secret.pdf", root / "link.pdf");
    fs::create_directory_symlink(outside, root / "linked");
    fs::create_directory_symlink(root, folder.path() / "alias");
    MCPInputScope s = scope({(folder.path() / "alias").string()});
    EXPECT_TRUE(refused(s, (root / "link.pdf").string()));
    EXPECT_TRUE(refused(s, (root / "linked" / "secret.pdf").string()));
    EXPECT_EQ(s.resolve((folder.path() / "alias" / "a.pdf").string(), MCPToolOperation::status),
              (root / "a.pdf").string());
    EXPECT_TRUE(refused(s, (folder.path() / "alias" / "link.pdf").string()));
}

TEST_F(InputScope, ReplacedRootIsRefused) {
    MCPInputScope s = scope();
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "a.pdf") << "x";
    EXPECT_TRUE(refused(s, (root / "a.pdf").string()));
}

// A decomposed name is another folder on Linux: it must not pass as the allowed one.
TEST_F(InputScope, DecomposedSiblingOfAnAllowedFolderIsOutside) {
    const fs::path composed = folder.path() / "caf\xc3\xa9";
    const fs::path decomposed = folder.path() / "cafe\xcc\x81";
    fs::create_directories(composed);
    fs::create_directories(decomposed);
    std::ofstream(composed / "a.pdf") << "x";
    std::ofstream(decomposed / "a.pdf") << "x";
    MCPInputScope s = scope({composed.string()});
    EXPECT_EQ(s.resolve((composed / "a.pdf").string(), MCPToolOperation::status), (composed / "a.pdf").string());
    EXPECT_TRUE(refused(s, (decomposed / "a.pdf").string()));
}

TEST_F(InputScope, CheckNamesOnlyTheShareLayout) {
    MCPInputScope s = scope();
    const fs::path share = data / "AgentShare";
    EXPECT_EQ(s.shareDirectory(), share);
    const std::string copy = (share / shareID / "document.pdf").string();
    EXPECT_EQ(s.resolve(copy, MCPToolOperation::check), copy);
    const std::string upper = "4F0C2EEB-255F-4FD1-A077-95D07B22A446";
    fs::create_directories(share / upper / "deeper");
    for (const fs::path& f : {share / upper / "other.pdf", share / upper / "document.exe", share / upper / "deeper" / "document.pdf",
                              share / "not-a-uuid-at-all-but-36-characters" / "document.pdf"}) {
        fs::create_directories(f.parent_path());
        std::ofstream(f) << "x";
        EXPECT_TRUE(refused(s, f.string(), MCPToolOperation::check)) << f;
    }
    std::ofstream(share / upper / "document.PDF") << "x";
    EXPECT_FALSE(refused(s, (share / upper / "document.PDF").string(), MCPToolOperation::check));
    EXPECT_TRUE(refused(s, (root / "a.pdf").string(), MCPToolOperation::check));
    EXPECT_TRUE(refused(s, copy, MCPToolOperation::exportCopy));
}

TEST_F(InputScope, CancelledResolveIsNotARefusal) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(scope().resolve((root / "a.pdf").string(), MCPToolOperation::status, stop.get_token()),
                 OperationCancelled);
}

// The share folder is named by its real path, as the receipts and the export reply name it.
TEST_F(InputScope, ShareFolderOfALinkedDataFolderIsTheRealOne) {
    fs::create_directory_symlink(data, folder.path() / "datalink");
    MCPInputScope s(json({root.string()}).dump(), folder.path() / "datalink");
    EXPECT_EQ(s.shareDirectory(), data / "AgentShare");
    const std::string copy = (data / "AgentShare" / shareID / "document.pdf").string();
    EXPECT_EQ(s.resolve(copy, MCPToolOperation::check), copy);
    EXPECT_TRUE(refused(s, (folder.path() / "datalink" / "AgentShare" / shareID / "document.pdf").string(),
                        MCPToolOperation::check));
}
