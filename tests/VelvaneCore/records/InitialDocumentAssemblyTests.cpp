#include <gtest/gtest.h>

#include "TestFolder.h"
#include "VelvaneCore/records/InitialDocumentAssembly.h"
#include "VelvaneCore/platform/JSONFields.h"

namespace velvane::core {
namespace {

using nlohmann::json;
using testing::thrownMessage;

const std::string self(64, 'f');
const std::string source(64, 'a');
const std::string ns = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

AssemblyPageOrigin page(int64_t index) { return AssemblyPageOrigin{source, index, ns, false}; }

TEST(InitialDocumentAssembly, Validation) {
    const UUID id = UUID::random();
    auto one = [&](AssemblyPageOrigin origin) { return InitialDocumentAssembly{id, {origin}}; };
    AssemblyPageOrigin blank{source, -1, ns, true};
    AssemblyPageOrigin lowerNamespace = page(0);
    lowerNamespace.ns = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    struct Case {
        const char* name;
        InitialDocumentAssembly assembly;
        int64_t pageCount;
        bool valid;
    } cases[] = {
        {"no pages", {id, {}}, 0, false},
        {"three origins for two pages", {id, {page(0), page(1), page(2)}}, 2, false},
        {"two pages", {id, {page(0), page(1)}}, 2, true},
        {"upper-case source", one({std::string(64, 'A'), 0, ns, false}), 1, false},
        {"63 digits", one({std::string(63, 'a'), 0, ns, false}), 1, false},
        {"names itself", one({self, 0, ns, false}), 1, false},
        {"namespace not a UUID", one({source, 0, "not-a-uuid", false}), 1, false},
        {"lower-case namespace", one(lowerNamespace), 1, true},
        {"blank page -1", one(blank), 1, true},
        {"blank page 0", one({source, 0, ns, true}), 1, false},
        {"page -1 not blank", one(page(-1)), 1, false},
        {"page 100000", one(page(100000)), 1, false},
        {"page 99999", one(page(99999)), 1, true},
    };
    for (const Case& c : cases) {
        std::string message = thrownMessage([&] { c.assembly.validate(self, c.pageCount); });
        EXPECT_EQ(message, c.valid ? "" : "新工作的來源頁紀錄無效。") << c.name;
    }
}

TEST(InitialDocumentAssembly, JSONRoundTripAndRequiredKeys) {
    InitialDocumentAssembly assembly{UUID::random(), {page(3), AssemblyPageOrigin{source, -1, ns, true}}};
    json encoded = assembly.toJSON();
    EXPECT_EQ(encoded["id"], assembly.id.uuidString());
    EXPECT_EQ(encoded["pages"][0], (json{{"blank", false}, {"fingerprint", source}, {"namespace", ns}, {"page", 3}}));
    EXPECT_EQ(InitialDocumentAssembly::fromJSON(encoded), assembly);

    for (const char* key : {"fingerprint", "page", "namespace", "blank"}) {
        json broken = encoded;
        broken["pages"][1].erase(key);
        EXPECT_THROW(InitialDocumentAssembly::fromJSON(broken), JSONFieldError) << key;
    }
    json wrongType = encoded;
    wrongType["pages"][0]["blank"] = "no";
    EXPECT_THROW(InitialDocumentAssembly::fromJSON(wrongType), JSONFieldError);
}

TEST(InitialDocumentAssembly, EqualityComparesTheIdentifier) {
    InitialDocumentAssembly a{UUID::random(), {page(0)}};
    InitialDocumentAssembly b{UUID::random(), {page(0)}};
    EXPECT_NE(a, b);
    b.id = a.id;
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace velvane::core
