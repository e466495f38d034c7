// The ONNX runner on damaged and extreme models: each fails at load or run with a clear
// sentence, and the extremes it accepts give sound results.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/onnx/Model.h"
#include "analysis/onnx/ModelError.h"
#include "tests/analysis/onnx/OnnxTestModels.h"

namespace velvane::ai::onnx {
namespace {

using namespace onnxtest;

// The refusal of loading and running the model on x, or "" with the output in `y`.
std::string outcome(const GraphSpec& spec, const Tensor& x, Tensor* y = nullptr) {
    try {
        auto model = Model::fromBytes(onnxtest::model(spec), ModelOptions{1, nullptr});
        auto out = model->run({{"x", x}}, {"y"});
        if (y) *y = out.at("y");
        return {};
    } catch (const ModelError& e) {
        return e.what();
    }
}

Tensor image(Shape shape, float value = 1.0f) { return Tensor::floats(shape, std::vector<float>(elementCount(shape), value)); }

GraphSpec oneNode(Message node, std::vector<Message> initializers = {}) {
    GraphSpec spec;
    spec.nodes = {std::move(node)};
    spec.initializers = std::move(initializers);
    spec.inputs = {"x"};
    spec.outputs = {"y"};
    return spec;
}

const std::vector<float> weights2x1(2, 1.0f);

TEST(OnnxLimits, DamagedModelsAreRefusedAtLoad) {
    struct Case {
        const char* name;
        GraphSpec spec;
        std::string expected;
    };
    const std::string unnamed = "ONNX 模型檔已損壞：有未命名的值。";
    auto arity = [](const std::string& op, const std::string& node) {
        return "ONNX 運算子 " + op + "（節點 " + node + "）的輸入或輸出數目不符。";
    };
    GraphSpec unnamedInput = oneNode(node("Relu", {"x"}, {"y"}));
    unnamedInput.inputs = {"x", ""};
    GraphSpec unnamedOutput = oneNode(node("Relu", {"x"}, {"y"}));
    unnamedOutput.outputs = {"y", ""};
    Message constantNode;
    constantNode.bytes(2, "").bytes(4, "Constant").message(5, Attribute::tensor("value", floatTensor("", {1}, {1})).proto);
    GraphSpec unnamedConstant = oneNode(node("Relu", {"x"}, {"y"}));
    unnamedConstant.nodes.insert(unnamedConstant.nodes.begin(), constantNode);
    Message noOutputs;
    noOutputs.bytes(1, "x").bytes(3, "silent").bytes(4, "Relu");
    GraphSpec silent = oneNode(node("Relu", {"x"}, {"y"}));
    silent.nodes.push_back(noOutputs);
    const std::vector<Case> cases = {
        {"data shorter than its dims", oneNode(node("Add", {"x", "c"}, {"y"}), {floatTensor("c", {1 << 30}, {1.0f})}),
         "ONNX 張量 c 的資料長度與形狀不符。"},
        {"dims above the cap", oneNode(node("Add", {"x", "c"}, {"y"}), {floatTensor("c", {(1 << 30) + 1}, {1.0f})}),
         "張量過大：[1073741825]"},
        {"unnamed initialiser", oneNode(node("Add", {"x", "c"}, {"y"}), {floatTensor("", {1}, {1.0f})}), unnamed},
        {"unnamed graph input", unnamedInput, unnamed},
        {"unnamed graph output", unnamedOutput, unnamed},
        {"unnamed constant", unnamedConstant, unnamed},
        {"node without outputs", silent, arity("Relu", "silent")},
        {"one-input Add", oneNode(node("Add", {"x"}, {"y"})), arity("Add", "Add_y")},
        {"three-input Add", oneNode(node("Add", {"x", "x", "x"}, {"y"})), arity("Add", "Add_y")},
        {"two-output Relu", oneNode(node("Relu", {"x"}, {"y", "z"})), arity("Relu", "Relu_y")},
        {"four-input BatchNormalization", oneNode(node("BatchNormalization", {"x", "a", "b", "c"}, {"y"})),
         arity("BatchNormalization", "BatchNormalization_y")},
        {"short convolution bias",
         oneNode(node("Conv", {"x", "w", "b"}, {"y"}), {floatTensor("w", {2, 1, 1, 1}, weights2x1), floatTensor("b", {1}, {0.5f})}),
         "ONNX 運算子 Conv（節點 Conv_y）的偏差長度與輸出通道數不符。"},
        {"empty convolution weights", oneNode(node("Conv", {"x", "w"}, {"y"}), {floatTensor("w", {2, 0, 1, 1}, {})}),
         "ONNX 運算子 Conv（節點 Conv_y）的權重是空的。"},
        {"huge convolution padding",
         oneNode(node("Conv", {"x", "w"}, {"y"}, {Attribute::ints("pads", {0, 0, 4097, 0})}), {floatTensor("w", {2, 1, 1, 1}, weights2x1)}),
         "ONNX 運算子 Conv（節點 Conv_y）的屬性無效。"},
        {"zero stride", oneNode(node("Conv", {"x", "w"}, {"y"}, {Attribute::ints("strides", {0, 1})}), {floatTensor("w", {2, 1, 1, 1}, weights2x1)}),
         "ONNX 運算子 Conv（節點 Conv_y）的屬性無效。"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.spec, image({1, 1, 2, 2})), c.expected) << c.name;
}

TEST(OnnxLimits, ShortBiasBeforeAFoldableScaleIsRefusedNotFolded) {
    GraphSpec spec = oneNode(node("Conv", {"x", "w", "b"}, {"t"}),
                             {floatTensor("w", {2, 1, 1, 1}, weights2x1), floatTensor("b", {1}, {0.5f}),
                              floatTensor("s", {1, 2, 1, 1}, {2.0f, 3.0f})});
    spec.nodes.push_back(node("Mul", {"t", "s"}, {"y"}));
    EXPECT_EQ(outcome(spec, image({1, 1, 2, 2})), "ONNX 運算子 Conv（節點 Conv_t）的偏差長度與輸出通道數不符。");
}

GraphSpec resize(const std::vector<float>& scales) {
    GraphSpec spec = oneNode(node("Resize", {"x", "", "scales"}, {"y"}), {floatTensor("scales", {4}, scales)});
    return spec;
}

TEST(OnnxLimits, ResizeScalesAndSizesAreBounded) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::string invalid = "Resize 的縮放比例無效。（Resize Resize_y）";
    for (float bad : {nan, inf, -inf, 0.0f, -2.0f, 1024.5f, 1e30f})
        EXPECT_EQ(outcome(resize({1, 1, bad, 2}), image({1, 1, 1, 1})), invalid) << bad;
    Tensor y;
    ASSERT_EQ(outcome(resize({1, 1, 1024, 1024}), image({1, 1, 1, 1}, 3.0f), &y), "");
    EXPECT_EQ(y.shape(), (Shape{1, 1, 1024, 1024}));
    EXPECT_EQ(y.toVector().back(), 3.0f);

    GraphSpec sized = oneNode(node("Resize", {"x", "", "", "sizes"}, {"y"}), {intTensor("sizes", {4}, {1, 1, 1 << 20, 1 << 20})});
    EXPECT_EQ(outcome(sized, image({1, 1, 2, 2})), "張量過大：[1, 1, 1048576, 1048576]（Resize Resize_y）");
}

TEST(OnnxLimits, ExtremeValuesGiveSoundResults) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Tensor y;
    ASSERT_EQ(outcome(oneNode(node("Sigmoid", {"x"}, {"y"})), Tensor::floats({3}, {nan, -1e30f, 1e30f}), &y), "");
    auto v = y.toVector();
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], 1.0f);

    const int64_t most = std::numeric_limits<int64_t>::max(), least = std::numeric_limits<int64_t>::min();
    auto slice = [&](int64_t start, int64_t step) {
        return oneNode(node("Slice", {"x", "s", "e", "a", "p"}, {"y"}),
                       {intTensor("s", {1}, {start}), intTensor("e", {1}, {step > 0 ? most : least}), intTensor("a", {1}, {0}),
                        intTensor("p", {1}, {step})});
    };
    const Tensor row = Tensor::floats({4}, {1, 2, 3, 4});
    ASSERT_EQ(outcome(slice(1, most), row, &y), "");
    EXPECT_EQ(y.toVector(), (std::vector<float>{2}));
    ASSERT_EQ(outcome(slice(-1, least), row, &y), "");
    EXPECT_EQ(y.toVector(), (std::vector<float>{4}));
    ASSERT_EQ(outcome(slice(least, 2), row, &y), "");
    EXPECT_EQ(y.toVector(), (std::vector<float>{1, 3}));
    ASSERT_EQ(outcome(slice(0, 1), Tensor::floats({0}, std::vector<float>{}), &y), "");
    EXPECT_EQ(y.size(), 0u);

    GraphSpec scalarSlice = oneNode(node("Slice", {"x", "s", "e"}, {"y"}), {intTensor("s", {0}, {}), intTensor("e", {0}, {})});
    ASSERT_EQ(outcome(scalarSlice, Tensor::floats({}, {5.0f}), &y), "");
    EXPECT_EQ(y.shape(), Shape{});
    EXPECT_EQ(y.toVector(), (std::vector<float>{5.0f}));

    EXPECT_EQ(outcome(oneNode(node("Unsqueeze", {"x", "axes"}, {"y"}), {intTensor("axes", {2}, {0, 0})}), row),
              "Unsqueeze 的軸重複。（Unsqueeze Unsqueeze_y）");
    EXPECT_EQ(outcome(oneNode(node("Reshape", {"x", "shape"}, {"y"}), {intTensor("shape", {3}, {-1, most, 2})}), row),
              "Reshape 的目標形狀無效。（Reshape Reshape_y）");
}

TEST(OnnxLimits, NodesInAnyOrderAreOrderedInLinearTime) {
    // A long chain listed last node first: ordering it by repeated passes took quadratic time.
    const int length = 20000;
    GraphSpec chain;
    chain.inputs = {"x"};
    chain.outputs = {"y"};
    for (int i = length; i-- > 0;)
        chain.nodes.push_back(node("Neg", {i == 0 ? "x" : "v" + std::to_string(i)}, {i + 1 == length ? "y" : "v" + std::to_string(i + 1)}));
    Tensor y;
    ASSERT_EQ(outcome(chain, Tensor::floats({1}, {2.0f}), &y), "");
    EXPECT_EQ(y.toVector(), (std::vector<float>{2.0f}));  // an even number of negations

    GraphSpec cycle = oneNode(node("Add", {"x", "b"}, {"a"}));
    cycle.nodes.push_back(node("Relu", {"a"}, {"b"}));
    cycle.nodes.push_back(node("Relu", {"b"}, {"y"}));
    EXPECT_EQ(outcome(cycle, image({1})), "ONNX 模型的計算圖有未定義的輸入或循環。");
}

TEST(OnnxLimits, IntegerArithmeticWrapsInsteadOfOverflowing) {
    const int64_t most = std::numeric_limits<int64_t>::max(), least = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* op;
        int64_t a, b, expected;
    };
    const std::vector<Case> cases = {
        {"Add", most, 1, least},
        {"Sub", least, 1, most},
        {"Mul", most, 2, -2},
        {"Div", least, -1, least},
        {"Div", 7, 0, 0},
        {"Pow", 10, 30, most},
        {"Pow", -10, 31, least},
    };
    for (const auto& c : cases) {
        // Graph outputs are never folded, so the node runs as the model runs.
        GraphSpec spec = oneNode(node(c.op, {"a", "b"}, {"y"}), {intTensor("a", {1}, {c.a}), intTensor("b", {1}, {c.b})});
        Tensor y;
        ASSERT_EQ(outcome(spec, image({1}), &y), "") << c.op;
        EXPECT_EQ(y.ints(), (std::vector<int64_t>{c.expected})) << c.op << " " << c.a << " " << c.b;
    }
}

}  // namespace
}  // namespace velvane::ai::onnx
