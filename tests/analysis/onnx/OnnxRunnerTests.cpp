#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "OnnxTestModels.h"
#include "analysis/onnx/Model.h"
#include "analysis/onnx/ModelError.h"
#include "analysis/onnx/ThreadPool.h"

using namespace velvane::ai::onnx;
using namespace onnxtest;

namespace {

struct Input {
    std::string name;
    Shape shape;
    std::vector<float> values;
};

// Builds a one-output model, runs it on the inputs and returns the output "y".
Tensor runModel(const GraphSpec& spec, const std::vector<Input>& inputs, int threads = 1) {
    auto loaded = Model::fromBytes(model(spec), ModelOptions{threads, nullptr});
    std::map<std::string, Tensor> feed;
    for (const auto& i : inputs) feed[i.name] = Tensor::floats(i.shape, i.values);
    return loaded->run(feed, {"y"}).at("y");
}

void expectValues(const Tensor& t, const Shape& shape, const std::vector<float>& values, float tolerance = 1e-5f) {
    ASSERT_EQ(t.shape(), shape);
    std::vector<float> got = t.toVector();
    ASSERT_EQ(got.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(got[i], values[i], tolerance) << "element " << i;
}

struct OperatorCase {
    const char* name;
    GraphSpec spec;
    std::vector<Input> inputs;
    Shape shape;
    std::vector<float> expected;
};

GraphSpec single(const std::string& op, std::vector<std::string> in, std::vector<Attribute> attributes = {},
                 std::vector<Message> initializers = {}, int64_t opset = 13) {
    GraphSpec g;
    g.nodes.push_back(node(op, in, {"y"}, attributes));
    g.initializers = std::move(initializers);
    // Graph inputs are the names beginning with "x"; everything else is an initializer.
    for (const auto& i : in)
        if (!i.empty() && i[0] == 'x') g.inputs.push_back(i);
    g.outputs = {"y"};
    g.opset = opset;
    return g;
}

const std::vector<float> nine{1, 2, 3, 4, 5, 6, 7, 8, 9};

std::vector<OperatorCase> operatorCases() {
    std::vector<OperatorCase> cases;
    // Convolutions.
    cases.push_back({"conv 3x3 pad 1 with bias",
                     single("Conv", {"x", "w", "b"}, {Attribute::ints("pads", {1, 1, 1, 1}), Attribute::ints("kernel_shape", {3, 3})},
                            {floatTensor("w", {1, 1, 3, 3}, std::vector<float>(9, 1.0f)), floatTensor("b", {1}, {1})}),
                     {{"x", {1, 1, 3, 3}, nine}}, {1, 1, 3, 3}, {13, 22, 17, 28, 46, 34, 25, 40, 29}});
    cases.push_back({"conv 3x3 stride 2",
                     single("Conv", {"x", "w"}, {Attribute::ints("pads", {1, 1, 1, 1}), Attribute::ints("strides", {2, 2})},
                            {floatTensor("w", {1, 1, 3, 3}, std::vector<float>(9, 1.0f))}),
                     {{"x", {1, 1, 3, 3}, nine}}, {1, 1, 2, 2}, {12, 16, 24, 28}});
    cases.push_back({"depthwise conv",
                     single("Conv", {"x", "w"}, {Attribute::integer("group", 2)},
                            {floatTensor("w", {2, 1, 2, 2}, {1, 0, 0, 1, 0.5f, 0.5f, 0.5f, 0.5f})}),
                     {{"x", {1, 2, 2, 2}, {1, 2, 3, 4, 10, 20, 30, 40}}}, {1, 2, 1, 1}, {5, 50}});
    cases.push_back({"pointwise conv",
                     single("Conv", {"x", "w", "b"}, {},
                            {floatTensor("w", {3, 2, 1, 1}, {1, 0, 0, 1, 1, 1}), floatTensor("b", {3}, {0, 0, 10})}),
                     {{"x", {1, 2, 1, 2}, {1, 2, 3, 4}}}, {1, 3, 1, 2}, {1, 2, 3, 4, 14, 16}});
    cases.push_back({"grouped conv",
                     single("Conv", {"x", "w"}, {Attribute::integer("group", 2)},
                            {floatTensor("w", {4, 1, 1, 1}, {1, 2, 3, 4})}),
                     {{"x", {1, 2, 1, 1}, {10, 100}}}, {1, 4, 1, 1}, {10, 20, 300, 400}});
    cases.push_back({"conv transpose 2x2 stride 2",
                     single("ConvTranspose", {"x", "w"}, {Attribute::ints("strides", {2, 2})},
                            {floatTensor("w", {1, 1, 2, 2}, {1, 2, 3, 4})}),
                     {{"x", {1, 1, 2, 2}, {1, 2, 3, 4}}}, {1, 1, 4, 4},
                     {1, 2, 2, 4, 3, 4, 6, 8, 3, 6, 4, 8, 9, 12, 12, 16}});
    cases.push_back({"batch normalization",
                     single("BatchNormalization", {"x", "s", "bb", "m", "v"}, {Attribute::real("epsilon", 1.0f)},
                            {floatTensor("s", {2}, {3, 1}), floatTensor("bb", {2}, {1, 0}), floatTensor("m", {2}, {1, 0}),
                             floatTensor("v", {2}, {3, 0})}),
                     {{"x", {1, 2, 1, 1}, {3, 5}}}, {1, 2, 1, 1}, {4, 5}});
    // Element-wise arithmetic with broadcasting.
    const std::vector<float> six{1, 2, 3, 4, 5, 6};
    cases.push_back({"add row broadcast", single("Add", {"x", "c"}, {}, {floatTensor("c", {3}, {10, 20, 30})}),
                     {{"x", {2, 3}, six}}, {2, 3}, {11, 22, 33, 14, 25, 36}});
    cases.push_back({"sub row broadcast", single("Sub", {"x", "c"}, {}, {floatTensor("c", {3}, {10, 20, 30})}),
                     {{"x", {2, 3}, six}}, {2, 3}, {-9, -18, -27, -6, -15, -24}});
    cases.push_back({"mul scalar first", single("Mul", {"c", "x"}, {}, {floatTensor("c", {}, {2})}), {{"x", {2, 3}, six}},
                     {2, 3}, {2, 4, 6, 8, 10, 12}});
    cases.push_back({"div column broadcast", single("Div", {"x", "c"}, {}, {floatTensor("c", {2, 1}, {1, 2})}),
                     {{"x", {2, 3}, six}}, {2, 3}, {1, 2, 3, 2, 2.5f, 3}});
    cases.push_back({"both broadcast", single("Add", {"x", "c"}, {}, {floatTensor("c", {2, 1}, {100, 200})}),
                     {{"x", {1, 3}, {1, 2, 3}}}, {2, 3}, {101, 102, 103, 201, 202, 203}});
    cases.push_back({"pow square", single("Pow", {"x", "c"}, {}, {floatTensor("c", {}, {2})}), {{"x", {2, 3}, six}}, {2, 3},
                     {1, 4, 9, 16, 25, 36}});
    const std::vector<float> five{-2, -0.5f, 0, 0.5f, 2};
    cases.push_back({"relu", single("Relu", {"x"}), {{"x", {5}, five}}, {5}, {0, 0, 0, 0.5f, 2}});
    cases.push_back({"sigmoid", single("Sigmoid", {"x"}), {{"x", {5}, five}}, {5},
                     {0.1192029f, 0.3775407f, 0.5f, 0.6224593f, 0.8807971f}});
    cases.push_back({"hard sigmoid", single("HardSigmoid", {"x"}, {Attribute::real("alpha", 0.2f), Attribute::real("beta", 0.5f)}),
                     {{"x", {5}, five}}, {5}, {0.1f, 0.4f, 0.5f, 0.6f, 0.9f}});
    cases.push_back({"clip with input bounds",
                     single("Clip", {"x", "lo", "hi"}, {}, {floatTensor("lo", {}, {-1}), floatTensor("hi", {}, {1})}, 11),
                     {{"x", {5}, five}}, {5}, {-1, -0.5f, 0, 0.5f, 1}});
    cases.push_back({"clip with attribute bounds",
                     single("Clip", {"x"}, {Attribute::real("min", 0), Attribute::real("max", 6)}, {}, 9),
                     {{"x", {3}, {-3, 3, 9}}}, {3}, {0, 3, 6}});
    cases.push_back({"sqrt", single("Sqrt", {"x"}), {{"x", {4}, {0, 1, 4, 9}}}, {4}, {0, 1, 2, 3}});
    // Reductions and products.
    cases.push_back({"reduce mean last axis", single("ReduceMean", {"x"}, {Attribute::ints("axes", {-1})}, {}, 11),
                     {{"x", {2, 3}, six}}, {2, 1}, {2, 5}});
    cases.push_back({"softmax last axis", single("Softmax", {"x"}, {Attribute::integer("axis", -1)}),
                     {{"x", {1, 2}, {0, std::log(3.0f)}}}, {1, 2}, {0.25f, 0.75f}});
    cases.push_back({"softmax opset 9 flattens from axis", single("Softmax", {"x"}, {Attribute::integer("axis", 1)}, {}, 9),
                     {{"x", {1, 2, 2}, {0, 0, 0, 0}}}, {1, 2, 2}, {0.25f, 0.25f, 0.25f, 0.25f}});
    cases.push_back({"batched matmul with shared right side",
                     single("MatMul", {"x", "m"}, {}, {floatTensor("m", {3, 2}, {1, 0, 0, 1, 1, 1})}),
                     {{"x", {2, 2, 3}, {1, 2, 3, 4, 5, 6, 1, 0, 0, 0, 1, 0}}}, {2, 2, 2}, {4, 5, 10, 11, 1, 0, 0, 1}});
    cases.push_back({"global average pool", single("GlobalAveragePool", {"x"}), {{"x", {1, 2, 1, 2}, {1, 3, 10, 20}}},
                     {1, 2, 1, 1}, {2, 15}});
    cases.push_back({"average pool", single("AveragePool", {"x"}, {Attribute::ints("kernel_shape", {2, 2}), Attribute::ints("strides", {2, 2})}),
                     {{"x", {1, 1, 2, 4}, {1, 2, 3, 4, 5, 6, 7, 8}}}, {1, 1, 1, 2}, {3.5f, 5.5f}});
    cases.push_back({"average pool excludes padding",
                     single("AveragePool", {"x"}, {Attribute::ints("kernel_shape", {1, 2}), Attribute::ints("strides", {1, 2}),
                                                   Attribute::ints("pads", {0, 1, 0, 1})}),
                     {{"x", {1, 1, 1, 2}, {4, 8}}}, {1, 1, 1, 2}, {4, 8}});
    cases.push_back({"max pool", single("MaxPool", {"x"}, {Attribute::ints("kernel_shape", {2, 2}), Attribute::ints("strides", {2, 2})}),
                     {{"x", {1, 1, 2, 4}, {1, 2, 3, 4, 5, 6, 7, 8}}}, {1, 1, 1, 2}, {6, 8}});
    cases.push_back({"resize nearest by scales",
                     single("Resize", {"x", "roi", "scales"},
                            {Attribute::text("mode", "nearest"), Attribute::text("coordinate_transformation_mode", "asymmetric"),
                             Attribute::text("nearest_mode", "floor")},
                            {floatTensor("roi", {0}, {}), floatTensor("scales", {4}, {1, 1, 2, 2})}, 11),
                     {{"x", {1, 1, 2, 2}, {1, 2, 3, 4}}}, {1, 1, 4, 4}, {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}});
    // Data movement.
    cases.push_back({"transpose", single("Transpose", {"x"}, {Attribute::ints("perm", {1, 0})}), {{"x", {2, 3}, six}}, {3, 2},
                     {1, 4, 2, 5, 3, 6}});
    cases.push_back({"transpose rank 4",
                     single("Transpose", {"x"}, {Attribute::ints("perm", {0, 3, 1, 2})}), {{"x", {1, 1, 2, 3}, six}}, {1, 3, 1, 2},
                     {1, 4, 2, 5, 3, 6}});
    cases.push_back({"reshape with -1 and 0", single("Reshape", {"x", "s"}, {}, {intTensor("s", {2}, {0, -1})}),
                     {{"x", {2, 3, 1}, six}}, {2, 3}, six});
    cases.push_back({"concat axis 1", single("Concat", {"x", "x2"}, {Attribute::integer("axis", 1)}),
                     {{"x", {2, 1}, {1, 2}}, {"x2", {2, 2}, {3, 4, 5, 6}}}, {2, 3}, {1, 3, 4, 2, 5, 6}});
    cases.push_back({"slice opset 9 attributes",
                     single("Slice", {"x"}, {Attribute::ints("starts", {1}), Attribute::ints("ends", {3}), Attribute::ints("axes", {1})}, {}, 9),
                     {{"x", {2, 3}, six}}, {2, 2}, {2, 3, 5, 6}});
    cases.push_back({"slice opset 13 inputs with step",
                     single("Slice", {"x", "st", "en", "ax", "sp"}, {},
                            {intTensor("st", {1}, {-1}), intTensor("en", {1}, {-100}), intTensor("ax", {1}, {1}), intTensor("sp", {1}, {-2})}),
                     {{"x", {2, 3}, six}}, {2, 2}, {3, 1, 6, 4}});
    cases.push_back({"unsqueeze opset 13", single("Unsqueeze", {"x", "ax"}, {}, {intTensor("ax", {1}, {0})}), {{"x", {3}, {1, 2, 3}}},
                     {1, 3}, {1, 2, 3}});
    cases.push_back({"squeeze opset 9", single("Squeeze", {"x"}, {Attribute::ints("axes", {0})}, {}, 9), {{"x", {1, 3}, {1, 2, 3}}},
                     {3}, {1, 2, 3}});
    return cases;
}

class OperatorTable : public ::testing::TestWithParam<size_t> {};

TEST_P(OperatorTable, ComputesHandValues) {
    auto cases = operatorCases();
    const auto& c = cases[GetParam()];
    SCOPED_TRACE(c.name);
    expectValues(runModel(c.spec, c.inputs), c.shape, c.expected);
    // The same with a pool of threads.
    expectValues(runModel(c.spec, c.inputs, 4), c.shape, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Runner, OperatorTable, ::testing::Range<size_t>(0, operatorCases().size()));

TEST(OnnxRunner, ShapeArithmeticDrivesReshape) {
    // Reshape(x, Concat(Cast(Slice(Shape(x), 1, 2)), [-1])): [2, 3] becomes [3, 2].
    GraphSpec g;
    g.nodes = {node("Shape", {"x"}, {"s"}),
               node("Slice", {"s", "one", "two"}, {"d"}),
               node("Cast", {"d"}, {"d32"}, {Attribute::integer("to", 6)}),
               node("Cast", {"d32"}, {"d64"}, {Attribute::integer("to", 7)}),
               node("Concat", {"d64", "minus"}, {"target"}, {Attribute::integer("axis", 0)}),
               node("Reshape", {"x", "target"}, {"y"})};
    g.initializers = {intTensor("one", {1}, {1}), intTensor("two", {1}, {2}), intTensor("minus", {1}, {-1})};
    g.inputs = {"x"};
    g.outputs = {"y"};
    expectValues(runModel(g, {{"x", {2, 3}, {1, 2, 3, 4, 5, 6}}}), {3, 2}, {1, 2, 3, 4, 5, 6});
    // Dynamic: another input size through the same model.
    expectValues(runModel(g, {{"x", {1, 4}, {1, 2, 3, 4}}}), {4, 1}, {1, 2, 3, 4});
}

TEST(OnnxRunner, FoldsBatchNormalizationAndAffineIntoConvolution) {
    GraphSpec g;
    g.nodes = {node("Conv", {"x", "w"}, {"c"}),
               node("BatchNormalization", {"c", "s", "bb", "m", "v"}, {"n"}, {Attribute::real("epsilon", 1.0f)}),
               node("Mul", {"k", "n"}, {"p"}), node("Add", {"p", "k"}, {"y"})};
    g.initializers = {floatTensor("w", {1, 1, 1, 1}, {2}), floatTensor("s", {1}, {3}), floatTensor("bb", {1}, {1}),
                      floatTensor("m", {1}, {1}), floatTensor("v", {1}, {3}), floatTensor("k", {1}, {2})};
    g.inputs = {"x"};
    g.outputs = {"y"};
    auto m = Model::fromBytes(model(g));
    EXPECT_EQ(m->executedOperators(), std::vector<std::string>{"Conv"});
    // ((2x − 1) ÷ 2 × 3 + 1) × 2 + 2
    auto y = m->run({{"x", Tensor::floats({1, 1, 1, 2}, {1, 2})}}, {"y"}).at("y");
    expectValues(y, {1, 1, 1, 2}, {7, 13});
}

TEST(OnnxRunner, FusesActivationsIntoConvolution) {
    // Conv → Relu, then the exported hard-swish pattern x · clip(x + 3, 0, 6) ÷ 6.
    GraphSpec g;
    g.nodes = {node("Conv", {"x", "w", "b"}, {"c"}),
               node("Add", {"c", "three"}, {"a"}),
               node("Clip", {"a", "zero", "six"}, {"k"}),
               node("Mul", {"c", "k"}, {"m"}),
               node("Div", {"m", "six"}, {"y"})};
    g.initializers = {floatTensor("w", {1, 1, 1, 1}, {1}), floatTensor("b", {1}, {-1}), floatTensor("three", {}, {3}),
                      floatTensor("zero", {}, {0}), floatTensor("six", {}, {6})};
    g.inputs = {"x"};
    g.outputs = {"y"};
    g.opset = 11;
    auto m = Model::fromBytes(model(g));
    EXPECT_EQ(m->executedOperators(), std::vector<std::string>{"Conv"});
    auto y = m->run({{"x", Tensor::floats({1, 1, 1, 3}, {-6, 2, 5})}}, {"y"}).at("y");
    // c = −7, 1, 4 → 0, 1·4/6, 4·6/6
    expectValues(y, {1, 1, 1, 3}, {0, 4.0f / 6.0f, 4});

    GraphSpec r;
    r.nodes = {node("Conv", {"x", "w"}, {"c"}), node("Relu", {"c"}, {"y"})};
    r.initializers = {floatTensor("w", {1, 1, 1, 1}, {-1})};
    r.inputs = {"x"};
    r.outputs = {"y"};
    auto mr = Model::fromBytes(model(r));
    EXPECT_EQ(mr->executedOperators(), std::vector<std::string>{"Conv"});
    expectValues(mr->run({{"x", Tensor::floats({1, 1, 1, 2}, {-3, 3})}}, {"y"}).at("y"), {1, 1, 1, 2}, {3, 0});
}

TEST(OnnxRunner, KeepsAValueThatIsAlsoAGraphOutput) {
    GraphSpec g;
    g.nodes = {node("Conv", {"x", "w"}, {"c"}), node("Relu", {"c"}, {"y"})};
    g.initializers = {floatTensor("w", {1, 1, 1, 1}, {-1})};
    g.inputs = {"x"};
    g.outputs = {"y", "c"};
    auto m = Model::fromBytes(model(g));
    auto out = m->run({{"x", Tensor::floats({1, 1, 1, 2}, {-3, 3})}}, {"y", "c"});
    expectValues(out.at("c"), {1, 1, 1, 2}, {3, -3});
    expectValues(out.at("y"), {1, 1, 1, 2}, {3, 0});
}

TEST(OnnxRunner, RefusesAModelWithAnOperatorItLacks) {
    GraphSpec g = single("NonMaxSuppression", {"x"});
    try {
        Model::fromBytes(model(g));
        FAIL() << "expected a refusal";
    } catch (const ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("NonMaxSuppression"), std::string::npos) << e.what();
    }
}

TEST(OnnxRunner, RefusesDamagedFilesAndBadRuns) {
    EXPECT_THROW(Model::fromBytes(std::string("\x0a\xff\xff\xff", 4)), ModelError);
    EXPECT_THROW(Model::fromBytes(""), ModelError);
    EXPECT_THROW(Model::load("/nonexistent/model.onnx"), ModelError);
    GraphSpec g = single("Relu", {"x"});
    auto m = Model::fromBytes(model(g));
    EXPECT_THROW(m->run({}, {"y"}), ModelError);
    EXPECT_THROW(m->run({{"x", Tensor::floats({1}, {1})}}, {"nope"}), ModelError);
    GraphSpec conv = single("Conv", {"x", "w"}, {}, {floatTensor("w", {1, 2, 1, 1}, {1, 1})});
    auto mc = Model::fromBytes(model(conv));
    EXPECT_THROW(mc->run({{"x", Tensor::floats({1, 3, 1, 1}, {1, 2, 3})}}, {"y"}), ModelError);
}

TEST(OnnxRunner, RunsFromManyThreadsAtOnce) {
    GraphSpec g = single("Conv", {"x", "w", "b"}, {Attribute::ints("pads", {1, 1, 1, 1})},
                         {floatTensor("w", {1, 1, 3, 3}, std::vector<float>(9, 1.0f)), floatTensor("b", {1}, {1})});
    auto m = Model::fromBytes(model(g), ModelOptions{4, nullptr});
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < 50; ++r) {
                auto y = m->run({{"x", Tensor::floats({1, 1, 3, 3}, nine)}}, {"y"}).at("y").toVector();
                ok[size_t(t)] += y[4] == 46.0f && y[0] == 13.0f;
            }
        });
    for (auto& t : threads) t.join();
    for (int v : ok) EXPECT_EQ(v, 50);
}

TEST(OnnxRunner, ThreadPoolCoversTheRangeOnceAndRethrows) {
    ThreadPool pool(4);
    std::vector<std::atomic<int>> hits(1000);
    pool.parallelFor(1000, 7, [&](size_t a, size_t b) {
        for (size_t i = a; i < b; ++i) hits[i]++;
    });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_THROW(pool.parallelFor(100, 1, [](size_t a, size_t b) {
        if (a <= 50 && 50 < b) throw std::runtime_error("boom");
    }),
                 std::runtime_error);
}

}  // namespace

namespace {

// Plain loops: the convolution by its definition, for checking the fast paths on larger inputs.
std::vector<float> referenceConv(const std::vector<float>& x, int C, int H, int W, const std::vector<float>& w, int Cout,
                                 int k, int stride, int pad, int group) {
    const int outH = (H + 2 * pad - k) / stride + 1, outW = (W + 2 * pad - k) / stride + 1;
    const int cinG = C / group, coutG = Cout / group;
    std::vector<float> y(size_t(Cout * outH * outW), 0.0f);
    for (int co = 0; co < Cout; ++co) {
        const int g = co / coutG;
        for (int oy = 0; oy < outH; ++oy)
            for (int ox = 0; ox < outW; ++ox) {
                double acc = 0;
                for (int ci = 0; ci < cinG; ++ci)
                    for (int ky = 0; ky < k; ++ky)
                        for (int kx = 0; kx < k; ++kx) {
                            int iy = oy * stride - pad + ky, ix = ox * stride - pad + kx;
                            if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
                            acc += double(w[size_t(((co * cinG + ci) * k + ky) * k + kx)]) *
                                   x[size_t(((g * cinG + ci) * H + iy) * W + ix)];
                        }
                y[size_t((co * outH + oy) * outW + ox)] = float(acc);
            }
    }
    return y;
}

TEST(OnnxRunner, ConvolutionFastPathsMatchTheDefinition) {
    struct Case {
        const char* name;
        int C, H, W, Cout, k, stride, pad, group;
    } cases[]{
        {"depthwise 5x5 wide rows", 3, 7, 45, 3, 5, 1, 2, 3},
        {"depthwise 3x3 stride 2", 4, 9, 33, 4, 3, 2, 1, 4},
        {"pointwise", 8, 5, 37, 6, 1, 1, 0, 1},
        {"3x3 through im2col", 5, 6, 29, 7, 3, 1, 1, 1},
        {"grouped 3x3", 4, 6, 20, 6, 3, 1, 1, 2},
    };
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24) - 0.5f;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x(size_t(c.C * c.H * c.W)), w(size_t(c.Cout * (c.C / c.group) * c.k * c.k));
        for (auto& v : x) v = next();
        for (auto& v : w) v = next();
        GraphSpec g = single("Conv", {"x", "w"},
                             {Attribute::ints("pads", {c.pad, c.pad, c.pad, c.pad}), Attribute::ints("strides", {c.stride, c.stride}),
                              Attribute::integer("group", c.group)},
                             {floatTensor("w", {c.Cout, c.C / c.group, c.k, c.k}, w)});
        auto expected = referenceConv(x, c.C, c.H, c.W, w, c.Cout, c.k, c.stride, c.pad, c.group);
        for (int threads : {1, 3}) {
            auto y = runModel(g, {{"x", {1, c.C, c.H, c.W}, x}}, threads).toVector();
            ASSERT_EQ(y.size(), expected.size());
            for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], expected[i], 1e-4f) << "element " << i;
        }
    }
}

TEST(OnnxRunner, SoftmaxAndSigmoidStayWithinFloatPrecision) {
    std::vector<float> x;
    for (int i = -800; i <= 800; ++i) x.push_back(float(i) * 0.1f);
    auto y = runModel(single("Sigmoid", {"x"}), {{"x", {int64_t(x.size())}, x}}).toVector();
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], 1.0 / (1.0 + std::exp(-double(x[i]))), 2e-7) << x[i];
    std::vector<float> logits{1000, 999, 998, -5, 0.5f, 3, 2, 1, 0, -1, 7};
    auto p = runModel(single("Softmax", {"x"}, {Attribute::integer("axis", -1)}), {{"x", {1, int64_t(logits.size())}, logits}}).toVector();
    double total = 0;
    for (float v : logits) total += std::exp(double(v) - 1000.0);
    for (size_t i = 0; i < logits.size(); ++i) EXPECT_NEAR(p[i], std::exp(double(logits[i]) - 1000.0) / total, 1e-6) << i;
}

}  // namespace
