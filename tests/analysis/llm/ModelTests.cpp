// The runtime's forward pass against an independent NumPy reference on tiny seeded models
// (plain and group-quantised), greedy generation, prompt steps and the two kernel paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "TinyModel.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "analysis/llm/Kernels.h"
#include "analysis/llm/LanguageModel.h"
#include "analysis/llm/Sampler.h"

using namespace velvane::ai::llm;
using velvane::test::TinyModelOptions;

namespace {

std::string python() {
    // The system interpreter carries NumPy (python3-numpy); a shim earlier on PATH may not.
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

nlohmann::json reference(const std::filesystem::path& model, const std::vector<int32_t>& tokens, int generate) {
    auto request = model / "request.json", result = model / "result.json";
    std::ofstream(request) << nlohmann::json({{"tokens", tokens}, {"generate", generate}}).dump();
    std::string script = std::string(VELVANE_SOURCE_DIR) + "/tests/analysis/llm/qwen3_reference.py";
    std::string command = python() + " '" + script + "' '" + model.string() + "' '" + request.string() + "' '" +
                          result.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("reference failed: " + command);
    std::ifstream in(result);
    return nlohmann::json::parse(in);
}

const std::vector<int32_t> promptTokens = {velvane::test::tinyImStart, 'u', 's', 'e', 'r', '\n', 'H', 'i', ' ',
                                          0xE7, 0x8E, 0x8B, 256, velvane::test::tinyImEnd, '\n'};

// Float paths follow the reference to rounding. The integer paths round activations to bytes,
// which the tiny random model magnifies to a few hundredths of its logit scale (a misplaced
// weight or scale costs the whole scale).
double allowedLogitError(KernelPath path) {
    return path == KernelPath::avx2Integer || path == KernelPath::avx512Vnni ? 6e-2 : 1e-3;
}

struct Variant {
    std::string name;
    TinyModelOptions options;
};

class TinyModelAgainstReference : public ::testing::TestWithParam<Variant> {};

}  // namespace

TEST_P(TinyModelAgainstReference, LogitsAndGreedyTokensMatch) {
    const Variant& variant = GetParam();
    auto folder = velvane::test::freshFolder(variant.name);
    velvane::test::writeTinyModel(folder, variant.options);
    const int generate = 8;
    auto lm = LanguageModel::load(folder);
    Qwen3Model& model = lm->model();
    // Float activations: byte-rounded ones (the default for 4-bit decoding) are checked on their own
    // in the kernel tests; a tiny random model magnifies their rounding too much to compare tokens.
    model.kernelPath = bestKernelPath() == KernelPath::portable ? KernelPath::portable : KernelPath::avx2;
    GenerationSettings settings;
    settings.maxTokens = generate;
    GenerationResult result = lm->generateFromTokens(promptTokens, settings);
    // The reference scores the prompt followed by what the runtime generated, and generates on its own.
    std::vector<int32_t> sequence = promptTokens;
    sequence.insert(sequence.end(), result.tokens.begin(), result.tokens.end());
    nlohmann::json expected = reference(folder, sequence, 0);
    nlohmann::json own = reference(folder, promptTokens, generate);
    const int64_t vocab = model.config().vocabSize;

    // Every path on the whole prompt in one step, and on its last token decoded alone.
    const KernelPath generating = model.kernelPath;
    for (KernelPath path : availableKernelPaths()) {
        model.kernelPath = path;
        KVCache cache = model.newCache();
        std::vector<float> logits = model.forwardAll(promptTokens, cache);
        ASSERT_EQ(logits.size(), promptTokens.size() * size_t(vocab));
        KVCache stepped = model.newCache();
        model.forward(std::vector<int32_t>(promptTokens.begin(), promptTokens.end() - 1), stepped);
        const std::vector<float> decoded = model.forward({promptTokens.back()}, stepped);
        logits.insert(logits.end(), decoded.begin(), decoded.end());
        double worst = 0, scale = 0;
        for (size_t t = 0; t <= promptTokens.size(); ++t)
            for (int64_t v = 0; v < vocab; ++v) {
                double want = expected["logits"][std::min(t, promptTokens.size() - 1)][v].get<double>();
                worst = std::max(worst, std::fabs(double(logits[t * vocab + v]) - want));
                scale = std::max(scale, std::fabs(want));
            }
        EXPECT_LT(worst, allowedLogitError(path) * std::max(1.0, scale))
            << variant.name << " path " << kernelPathName(path) << " worst " << worst;
    }
    model.kernelPath = generating;

    // Every greedy choice is the reference's most likely token at that point; only where the
    // reference itself has two tokens within rounding of each other may the runtime take the other.
    int ties = 0;
    for (size_t i = 0; i <= result.tokens.size() && i < size_t(generate); ++i) {
        const auto& row = expected["logits"][promptTokens.size() - 1 + i];
        double best = -1e300;
        for (auto& v : row) best = std::max(best, v.get<double>());
        int32_t chosen;
        if (i < result.tokens.size()) {
            chosen = result.tokens[i];
        } else {  // generation ended before the limit: on an end-of-turn token
            int32_t top = 0;
            for (int64_t v = 0; v < vocab; ++v)
                if (row[v].get<double>() == best) top = int32_t(v);
            EXPECT_TRUE(lm->stopTokens().count(top)) << variant.name;
            break;
        }
        double margin = best - row[chosen].get<double>();
        EXPECT_LE(margin, 2e-2) << variant.name << " token " << i;
        if (margin > 0) ++ties;
    }
    // Without near-ties the two greedy runs are the same tokens.
    if (ties == 0) {
        std::vector<int32_t> want;
        for (auto& t : own["generated"]) {
            if (lm->stopTokens().count(t.get<int32_t>())) break;
            want.push_back(t.get<int32_t>());
        }
        EXPECT_EQ(result.tokens, want) << variant.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, TinyModelAgainstReference,
    ::testing::Values(Variant{"plain_untied_sharded", {0, 64, false, 2, 11}},
                      Variant{"f16_tied", {0, 64, true, 1, 16, "F16"}},
                      Variant{"f32_untied", {0, 64, false, 1, 17, "F32"}},
                      Variant{"q4_group64_tied", {4, 64, true, 1, 12}},
                      Variant{"q4_group32_untied", {4, 32, false, 1, 13}},
                      Variant{"q8_group64_tied", {8, 64, true, 1, 14}},
                      Variant{"q8_group32_tied", {8, 32, true, 1, 15}}),
    [](const auto& info) { return info.param.name; });

TEST(Qwen3Model, PromptStepsAndDecodingGiveTheSameLogits) {
    auto folder = velvane::test::freshFolder("steps");
    velvane::test::writeTinyModel(folder, {4, 64, true, 1, 21});
    auto model = Qwen3Model::load(folder, ThreadPool::shared());
    // Float activations throughout, so that steps and single tokens add up in the same way.
    model->kernelPath = bestKernelPath() == KernelPath::portable ? KernelPath::portable : KernelPath::avx2;
    // Long enough for the cache to grow (and move its contents) while it is filled step by step, and
    // for single tokens to take the blocked attention of long contexts.
    std::vector<int32_t> tokens;
    for (int i = 0; i < 44; ++i) tokens.insert(tokens.end(), promptTokens.begin(), promptTokens.end());
    KVCache whole = model->newCache(), stepped = model->newCache(), single = model->newCache();
    std::vector<float> a = model->forward(tokens, whole, 512);
    std::vector<float> b = model->forward(tokens, stepped, 7);
    std::vector<float> c;
    for (auto t : tokens) c = model->forward({t}, single, 512);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i], b[i], 1e-4);
        EXPECT_NEAR(a[i], c[i], 1e-4);
    }
    EXPECT_EQ(whole.length(), int64_t(tokens.size()));
}

// Prompts of 1, 7 and 513 tokens (the last one over two steps) on every path, with one thread
// and with sixteen, against the reference's logits at the same positions.
TEST(Qwen3Model, EveryPathFollowsTheReferenceOverLongPrompts) {
    auto folder = velvane::test::freshFolder("long");
    velvane::test::writeTinyModel(folder, {4, 32, true, 1, 31});
    std::mt19937 random(3);
    std::vector<int32_t> tokens(513);
    for (auto& t : tokens) t = int32_t(random() % 256);
    const nlohmann::json expected = reference(folder, tokens, 0);
    for (unsigned threads : {1u, 16u}) {
        ThreadPool pool(threads);
        auto model = Qwen3Model::load(folder, pool);
        const int64_t vocab = model->config().vocabSize;
        for (KernelPath path : availableKernelPaths()) {
            model->kernelPath = path;
            for (size_t length : {size_t(1), size_t(7), size_t(513)}) {
                KVCache cache = model->newCache();
                std::vector<float> logits =
                    model->forward(std::vector<int32_t>(tokens.begin(), tokens.begin() + long(length)), cache);
                double worst = 0, scale = 0;
                for (int64_t v = 0; v < vocab; ++v) {
                    const double want = expected["logits"][length - 1][v].get<double>();
                    worst = std::max(worst, std::fabs(double(logits[size_t(v)]) - want));
                    scale = std::max(scale, std::fabs(want));
                }
                EXPECT_LT(worst, allowedLogitError(path) * std::max(1.0, scale))
                    << kernelPathName(path) << " tokens " << length << " threads " << threads;
            }
        }
    }
}

TEST(Kernels, QuantisedProductsAgreeAcrossPathsAndWithDequantisedWeights) {
    std::mt19937 random(5);
    for (int bits : {4, 8})
        for (int group : {32, 64, 128}) {
            const int64_t rows = 37, cols = 256;
            std::vector<uint32_t> packed(size_t(rows * cols * bits / 32));
            for (auto& w : packed) w = random();
            std::vector<float> scales(static_cast<size_t>(rows * cols / group)), biases(scales.size()), x(static_cast<size_t>(cols));
            std::uniform_real_distribution<float> u(-1, 1);
            for (auto& s : scales) s = u(random) * 0.1f;
            for (auto& b : biases) b = u(random);
            for (auto& v : x) v = u(random);
            LinearWeight w;
            w.rows = rows;
            w.cols = cols;
            w.dtype = DType::u32;
            w.data = packed.data();
            w.bits = bits;
            w.groupSize = group;
            w.scaleType = DType::f32;
            w.scales = scales.data();
            w.biases = biases.data();
            std::vector<float> dense(size_t(rows * cols));
            dequantizeRows(w, 0, rows, dense.data());
            const bool vector = bestKernelPath() != KernelPath::portable;
            std::vector<float> fast(static_cast<size_t>(rows)), portable(static_cast<size_t>(rows)),
                integer(static_cast<size_t>(rows));
            matvec(w, x.data(), fast.data(), ThreadPool::shared(), vector ? KernelPath::avx2 : KernelPath::portable);
            matvec(w, x.data(), portable.data(), ThreadPool::shared(), KernelPath::portable);
            matvec(w, x.data(), integer.data(), ThreadPool::shared(), bestKernelPath());
            std::vector<float> batch(size_t(rows * 3));
            std::vector<float> xs;
            for (int k = 0; k < 3; ++k) xs.insert(xs.end(), x.begin(), x.end());
            matmul(w, xs.data(), 3, batch.data(), ThreadPool::shared());
            for (int64_t r = 0; r < rows; ++r) {
                double want = 0, magnitude = 0;
                for (int64_t c = 0; c < cols; ++c) {
                    want += double(dense[r * cols + c]) * x[c];
                    magnitude += std::fabs(double(dense[r * cols + c]) * x[c]);
                }
                EXPECT_NEAR(fast[r], want, 1e-3) << bits << "/" << group;
                // Activations rounded to bytes: within a small part of the terms' total size.
                EXPECT_NEAR(integer[r], want, 1e-3 + 0.01 * magnitude) << bits << "/" << group;
                EXPECT_NEAR(portable[r], want, 1e-3);
                EXPECT_NEAR(batch[2 * rows + r], want, 1e-3);
            }
        }
}

// Every kernel path the processor runs, on 4-bit weights repacked into tiles and on 8-bit ones,
// against the dequantised weights in double: row counts that leave a tile part-filled, an odd
// number of groups, single tokens and blocks of tokens, with one thread and with many.
TEST(Kernels, EveryPathAgreesWithDequantisedWeights) {
    struct Case {
        int bits, group;
        int64_t rows, cols;
    };
    const Case cases[] = {{4, 64, 37, 192}, {4, 32, 16, 96}, {4, 128, 5, 384}, {4, 64, 70, 640},
                          {8, 64, 37, 192}, {8, 32, 19, 96}};
    ThreadPool single(1);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> u(-1, 1);
    for (const Case& c : cases) {
        std::vector<uint32_t> packed(size_t(c.rows * c.cols * c.bits / 32));
        for (auto& w : packed) w = random();
        std::vector<uint16_t> scales(size_t(c.rows * c.cols / c.group)), biases(scales.size());
        auto bf16 = [](float f) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            return uint16_t(bits >> 16);
        };
        for (auto& s : scales) s = bf16(u(random) * 0.1f);
        for (auto& b : biases) b = bf16(u(random));
        LinearWeight w;
        w.rows = c.rows;
        w.cols = c.cols;
        w.dtype = DType::u32;
        w.data = packed.data();
        w.bits = c.bits;
        w.groupSize = c.group;
        w.scaleType = DType::bf16;
        w.scales = scales.data();
        w.biases = biases.data();
        std::vector<float> dense(size_t(c.rows * c.cols));
        dequantizeRows(w, 0, c.rows, dense.data());
        TileBuffer tiles;
        if (c.bits == 4) {
            tiles = TileBuffer(size_t(w.tileCount()) * w.tileBytes());
            tiles.repackTiles(w, 0, w.tileCount());
            w.tiles = tiles.data();
            std::vector<float> fromTiles(dense.size());
            dequantizeRows(w, 0, c.rows, fromTiles.data());
            ASSERT_EQ(fromTiles, dense) << "repacked rows differ";
        }
        for (int64_t n : {1, 2, 7, 13}) {
            std::vector<float> x(size_t(n * c.cols));
            for (auto& v : x) v = u(random);
            for (KernelPath path : availableKernelPaths())
                for (ThreadPool* pool : {&single, &ThreadPool::shared()}) {
                    std::vector<float> y(size_t(n * c.rows), NAN);
                    matmul(w, x.data(), n, y.data(), *pool, path);
                    const bool integer = path == KernelPath::avx2Integer || path == KernelPath::avx512Vnni;
                    for (int64_t t = 0; t < n; ++t)
                        for (int64_t r = 0; r < c.rows; ++r) {
                            double want = 0, magnitude = 0;
                            for (int64_t k = 0; k < c.cols; ++k) {
                                want += double(dense[r * c.cols + k]) * x[t * c.cols + k];
                                magnitude += std::fabs(double(dense[r * c.cols + k]) * x[t * c.cols + k]);
                            }
                            // Activations rounded to bytes: within a small part of the terms' total size.
                            const double allowed = 1e-3 + (integer && c.bits == 4 ? 0.01 * magnitude : 0.0);
                            ASSERT_NEAR(y[t * c.rows + r], want, allowed)
                                << kernelPathName(path) << " bits " << c.bits << " group " << c.group << " rows "
                                << c.rows << " tokens " << n << " token " << t << " row " << r << " threads "
                                << pool->size();
                        }
                }
        }
    }
}

TEST(Sampler, GreedyTopPAndSeeds) {
    std::vector<float> logits = {0.0f, 3.0f, 2.9f, -5.0f};
    EXPECT_EQ(Sampler(0.0f, 1.0f, 1).next(logits), 1);
    // A top-p below the first token's mass leaves only that token.
    Sampler narrow(1.0f, 0.3f, 7);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(narrow.next(logits), 1);
    // Full sampling reaches the runner-up, never the far tail, and repeats with one seed.
    Sampler a(1.0f, 1.0f, 42), b(1.0f, 1.0f, 42);
    std::map<int32_t, int> counts;
    for (int i = 0; i < 400; ++i) {
        int32_t token = a.next(logits);
        EXPECT_EQ(token, b.next(logits));
        ++counts[token];
    }
    EXPECT_GT(counts[1], 100);
    EXPECT_GT(counts[2], 100);
    EXPECT_LT(counts[3], 3);
}

TEST(Qwen3Model, RefusesBrokenFolders) {
    auto folder = velvane::test::freshFolder("broken");
    velvane::test::writeTinyModel(folder, {4, 64, true, 1, 3});
    // Group size in the configuration that the tensors contradict.
    auto config = nlohmann::json::parse(std::ifstream(folder / "config.json"));
    config["quantization"]["group_size"] = 32;
    std::ofstream(folder / "config.json") << config.dump();
    EXPECT_THROW(LanguageModel::load(folder), velvane::core::RedactError);
    // A truncated weight file.
    velvane::test::writeTinyModel(folder, {4, 64, true, 1, 3});
    std::filesystem::resize_file(folder / "model.safetensors", 1000);
    EXPECT_THROW(LanguageModel::load(folder), velvane::core::RedactError);
    EXPECT_THROW(LanguageModel::load(folder / "missing"), velvane::core::RedactError);
}

TEST(LanguageModel, StreamsChunksAndStopsWhenAsked) {
    auto folder = velvane::test::freshFolder("stream");
    velvane::test::writeTinyModel(folder, {4, 64, true, 1, 7});
    auto lm = LanguageModel::load(folder);
    EXPECT_EQ(lm->prompt("hi"), "<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");
    GenerationSettings settings;
    settings.maxTokens = 12;
    std::string streamed;
    GenerationResult full = lm->generate("hi", settings, [&](const std::string& chunk) {
        streamed += chunk;
        return true;
    });
    EXPECT_EQ(streamed, full.text);
    EXPECT_EQ(full.text, lm->tokenizer().decode(full.tokens));
    int calls = 0;
    GenerationResult stopped = lm->generate("hi", settings, [&](const std::string&) { return ++calls < 2; });
    if (full.tokens.size() >= 3) {
        EXPECT_TRUE(stopped.stopped);
        EXPECT_EQ(calls, 2);
    }
    // Sampling is repeatable with one seed.
    settings.temperature = 0.8f;
    settings.seed = 42;
    EXPECT_EQ(lm->generate("hi", settings).tokens, lm->generate("hi", settings).tokens);
}
