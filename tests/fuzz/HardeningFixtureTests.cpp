// Every input that fuzzing found, fed to its parser: each is refused with the parser's own
// sentence (or read soundly), with no crash and no sanitizer report.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/fuzz/FuzzTargets.h"

namespace velvane::fuzz {
namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VELVANE_TEST_FIXTURES) + "/fuzz/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct FixtureCase {
    const char* file;
    std::string (*parser)(std::string_view);
    std::string expected;  // the refusal, or "" for an input that is read soundly
    bool prefix = false;   // the refusal ends with a name that the test does not fix
};

TEST(HardeningFixtures, EachFindingIsRefusedCleanly) {
    const std::string progressUnreadable =
        "本機進度無法讀取，請保留紀錄並檢查磁碟；必要時使用「清除本文件暫存」後重新分析。";
    const std::string unnamed = "ONNX 模型檔已損壞：有未命名的值。";
    const std::vector<FixtureCase> cases = {
        {"onnx-1.bin", onnxModel, unnamed},
        {"onnx-2.bin", onnxModel, unnamed},
        {"onnx-3.bin", onnxModel, unnamed},
        {"onnx-4.bin", onnxModel, unnamed},
        {"onnx-5.bin", onnxModel, "ONNX 運算子 Conv（節點 Conv_c）的偏差長度與輸出通道數不符。"},
        {"onnx-6.bin", onnxModel, "ONNX 運算子 Div（節點 Div_y）的輸入或輸出數目不符。"},
        {"onnx-7.bin", onnxModel, "ONNX 運算子 Sigmoid（節點 silent）的輸入或輸出數目不符。"},
        {"onnx-8.bin", onnxModel, "ONNX 運算子 Relu（節點 Relu_r）的輸入或輸出數目不符。"},
        {"onnx-9.bin", onnxModel, "張量過大：[274877906944]"},
        {"onnx-10.bin", onnxModel, "Resize 的縮放比例無效。（Resize Resize_y）"},
        {"onnx-11.bin", onnxModel, "Resize 的縮放比例無效。（Resize Resize_y）"},
        {"onnx-12.bin", onnxModel, ""},  // a NaN through sigmoid is NaN, not undefined behaviour
        {"onnx-13.bin", onnxModel, "Reshape 的目標形狀無效。（Reshape Reshale_y）"},
        {"onnx-14.bin", onnxModel, "ONNX 運算子 Concat（節點 Concat_tasget）缺少 axis 屬性。"},  // Slice of a scalar walked axes it does not have
        {"case-search-cache-1.bin", caseSearchCache, ""},
        {"case-reference-journal-1.bin", caseReferenceJournal, ""},
        {"chat-template-1.bin", chatTemplate, "聊天範本無法解讀：運算式的巢狀層數過多。"},
        {"chat-template-2.bin", chatTemplate, "聊天範本無法解讀：區塊的巢狀層數過多。"},
        {"chat-template-3.bin", chatTemplate, ""},  // exact integer arithmetic: no trap, 0 as Python gives
        {"chat-template-4.bin", chatTemplate, "聊天範本執行失敗：整數溢位。"},
        {"chat-template-5.bin", chatTemplate, ""},
        {"chat-template-6.bin", chatTemplate, ""},
        {"chat-template-7.bin", chatTemplate, ""},
        {"chat-template-8.bin", chatTemplate, "聊天範本執行失敗：range 的項目過多。"},
        {"chat-template-9.bin", chatTemplate, "聊天範本無法解讀：整數超出範圍。"},
        {"chat-template-10.bin", chatTemplate, ""},
        {"safetensors-1.bin", safeTensors, "模型權重檔格式無效：", true},
        {"canonical-json-1.bin", canonicalJSON, "canonical JSON: text nested too deeply"},
        {"canonical-json-2.bin", canonicalJSON, ""},  // read, and the round trip keeps its bytes
        {"canonical-json-3.bin", canonicalJSON, "canonical JSON: NUL byte in the text"},
        {"progress-record-1.bin", progressRecord, progressUnreadable},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const std::string refusal = c.parser(fixture(c.file));
        EXPECT_EQ(c.prefix ? refusal.substr(0, c.expected.size()) : refusal, c.expected) << c.file;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.file;
    }
}

}  // namespace
}  // namespace velvane::fuzz
