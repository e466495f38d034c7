#include "analysis/ocr/PaddleOCR.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "VelvaneCore/foundation/RedactError.h"
#include "VelvaneCore/platform/Unicode.h"
#include "VelvaneCore/updates/ModelCatalog.h"
#include "analysis/ocr/BitmapScaling.h"
#include "analysis/ocr/TraditionalCharacters.h"
#include "analysis/onnx/ThreadPool.h"

namespace velvane::ai {

using core::PageBitmap;
using core::RedactError;
using core::TextRegion;

namespace {

constexpr int kDetectionLimit = 1600;
constexpr int kLineHeight = 48;
constexpr int kMinimumTensorWidth = 320;
constexpr int kMaximumWidth = 3200;

PageBitmap makeBitmapOrThrow(const std::function<PageBitmap()>& make) {
    try {
        return make();
    } catch (const std::bad_alloc&) {
        throw RedactError("OCR 影像記憶體不足。");
    } catch (const std::invalid_argument&) {
        throw RedactError("OCR 影像記憶體不足。");
    }
}

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw core::OperationCancelled();
}

}  // namespace

int PaddleOCR::intraOpThreads(int activeProcessors) {
    if (activeProcessors < 2) return 1;
    return std::min(activeProcessors / 2, 6);
}

PaddleOCR::PaddleOCR(const std::filesystem::path& detector, const std::filesystem::path& recognizer,
                     const std::string& family, core::VisionLanguage language)
    // Lines share the detector's budget: half the processors at most 6, the rest left to the
    // caller (the language model runs beside recognition).
    : PaddleOCR(detector, recognizer, std::vector<std::string>{}, intraOpThreads(onnx::hardwareThreads())) {
    useDictionary(core::ModelCatalog::ocrCharacters(family), language == core::VisionLanguage::traditionalChinese);
}

PaddleOCR::PaddleOCR(const std::filesystem::path& detector, const std::filesystem::path& recognizer,
                     std::vector<std::string> characters, int detectionThreads, int recognitionThreads,
                     bool readTraditional) {
    pool_ = std::make_shared<onnx::ThreadPool>(detectionThreads);
    linePool_ = recognitionThreads > 0 && recognitionThreads != detectionThreads
                    ? std::make_shared<onnx::ThreadPool>(recognitionThreads)
                    : pool_;
    onnx::ModelOptions options;
    options.pool = pool_;
    // One page at a time through the detector, with large maps worth keeping; many lines at a
    // time through the recogniser, each keeping only about what one line needs.
    options.retainedBytesPerRun = size_t(192) << 20;
    detector_ = onnx::Model::load(detector, options);
    options.retainedBytesPerRun = size_t(24) << 20;
    recognizer_ = onnx::Model::load(recognizer, options);
    useDictionary(std::move(characters), readTraditional);
}

void PaddleOCR::useDictionary(std::vector<std::string> characters, bool readTraditional) {
    characters_ = std::move(characters);
    readTraditional_ = readTraditional;
    emitted_ = readTraditional_ ? traditionalDictionary(characters_) : characters_;
    secondReaders_ = readTraditional_ ? makeSecondReaders() : nullptr;
}

PaddleOCR::Inference PaddleOCR::infer(const onnx::Model& session, const std::vector<float>& input,
                                      const std::vector<int64_t>& shape) {
    onnx::Tensor tensor = onnx::Tensor::floats(shape, input);
    if (session.inputNames().empty() || session.outputNames().empty()) throw RedactError("OCR 模型缺少輸入或輸出。");
    const std::string& outputName = session.outputNames().front();
    auto result = session.run({{session.inputNames().front(), tensor}}, {outputName});
    auto it = result.find(outputName);
    if (it == result.end() || !it->second.isFloat()) throw RedactError("OCR 推論沒有輸出。");
    Inference inference;
    inference.shape = it->second.shape();
    size_t expected = 1;
    for (int64_t d : inference.shape) expected *= size_t(std::max<int64_t>(d, 0));
    if (expected != it->second.size()) throw RedactError("OCR 模型輸出無效。");
    inference.values = it->second.toVector();
    for (float v : inference.values)
        if (!std::isfinite(v)) throw RedactError("OCR 模型輸出無效。");
    return inference;
}

std::pair<int, int> PaddleOCR::detectionSize(int imageWidth, int imageHeight) {
    const double s = std::min(double(kDetectionLimit) / double(std::max(imageWidth, imageHeight)), 1.0);
    auto side = [s](int length) { return std::max(32, int(std::round(s * length / 32.0)) * 32); };
    return {side(imageWidth), side(imageHeight)};
}

std::pair<int, int> PaddleOCR::recognitionWidths(int lineWidth, int lineHeight) {
    const int f = int(std::ceil(double(lineWidth) * kLineHeight / double(lineHeight)));
    const int drawn = std::min(std::max(f, 1), kMaximumWidth);
    const int tensor = f < kMinimumTensorWidth ? kMinimumTensorWidth : drawn;
    return {drawn, tensor};
}

PaddleOCR::Decoded PaddleOCR::decode(const float* p, int64_t steps, int64_t classes, const std::vector<std::string>& characters) {
    Decoded decoded;
    int64_t previous = -1;
    int64_t utf16 = 0;
    int count = 0;
    float sum = 0;
    for (int64_t t = 0; t < steps; ++t) {
        const float* row = p + t * classes;
        int64_t best = 0;
        for (int64_t c = 1; c < classes; ++c)
            if (row[c] > row[best]) best = c;
        if (best != 0) {
            if (best == previous) {
                if (!decoded.runs.empty()) decoded.runs.back().lastStep = t;
            } else {
                const std::string& entry = characters[size_t(best)];
                int64_t length = core::unicode::utf16Length(entry);
                decoded.runs.push_back(CharacterRun{utf16, length, t, t});
                decoded.text += entry;
                decoded.probabilities.push_back(row[best]);
                utf16 += length;
                ++count;
                sum += row[best];
            }
        }
        previous = best;
    }
    decoded.confidence = sum / float(std::max(count, 1));
    return decoded;
}

std::vector<TextRegion> PaddleOCR::recognize(const PageBitmap& image, int64_t page, std::stop_token stop) {
    return recognize(image, page, stop, nullptr);
}

std::vector<TextRegion> PaddleOCR::recognize(const PageBitmap& image, int64_t page, std::stop_token stop,
                                             StageTimes* times) {
    using Clock = std::chrono::steady_clock;
    StageTimes local;
    StageTimes& t = times ? *times : local;
    auto mark = Clock::now();
    auto lap = [&](double& slot) {
        auto now = Clock::now();
        slot = std::chrono::duration<double>(now - mark).count();
        mark = now;
    };
    checkStop(stop);
    if (image.empty()) return {};
    // Detection; its buffers are released before the lines are read.
    const auto [W, H] = detectionSize(image.width, image.height);
    Inference map;
    {
        PageBitmap scaled = makeBitmapOrThrow([&] { return scaledBitmap(image, W, H, pool_.get()); });
        std::vector<float> input(size_t(3) * size_t(W) * size_t(H));
        const size_t plane = size_t(W) * size_t(H);
        pool_->parallelFor(size_t(H), 16, [&](size_t r0, size_t r1) {
            for (size_t r = r0; r < r1; ++r) {
                const uint8_t* row = scaled.row(int(r));
                for (int c = 0; c < W; ++c) {
                    const size_t i = r * size_t(W) + size_t(c);
                    const float R = row[c * 4], G = row[c * 4 + 1], B = row[c * 4 + 2];
                    input[i] = (B / 255.0f - 0.485f) / 0.229f;
                    input[plane + i] = (G / 255.0f - 0.456f) / 0.224f;
                    input[2 * plane + i] = (R / 255.0f - 0.406f) / 0.225f;
                }
            }
        });
        lap(t.detectionInput);
        map = infer(*detector_, input, {1, 3, H, W});
        lap(t.detection);
    }
    if (map.shape.size() != 4 || map.shape[0] != 1 || map.shape[1] != 1)
        throw RedactError("不支援此 OCR 偵測模型的輸出維度。");
    const int Hm = int(map.shape[2]), Wm = int(map.shape[3]);
    const std::vector<core::Rect> boxes = detectBoxes(map.values, Wm, Hm);
    map = Inference();
    lap(t.boxes);
    t.lines = boxes.size();
    if (boxes.empty()) return {};

    // Recognition: the lines are independent inferences, so they run side by side on the line
    // pool, each single-threaded;
    // results are assembled in box order afterwards.
    struct Line {
        PixelRect rect;
        PageBitmap crop;
        int drawWidth = 0, tensorWidth = 0;
        std::vector<int64_t> outputShape;
        LineReading reading;
        std::string firstText;
        std::exception_ptr error;
    };
    std::vector<Line> lines(boxes.size());
    auto prepareAndRun = [&](size_t k) {
        Line& line = lines[k];
        checkStop(stop);
        const core::Rect& b = boxes[k];
        const double x0 = std::floor(b.x * image.width), y0 = std::floor(b.y * image.height);
        const double x1 = std::ceil((b.x + b.width) * image.width), y1 = std::ceil((b.y + b.height) * image.height);
        const int left = int(std::max(0.0, x0)), top = int(std::max(0.0, y0));
        const int right = int(std::min<double>(image.width, x1)), bottom = int(std::min<double>(image.height, y1));
        if (right <= left || bottom <= top) throw RedactError("OCR 範圍無法對應頁面。");
        line.rect = PixelRect{left, top, right - left, bottom - top};
        line.crop = croppedBitmap(image, left, top, right - left, bottom - top);
        std::tie(line.drawWidth, line.tensorWidth) = recognitionWidths(line.rect.width, line.rect.height);
        PageBitmap canvas = makeBitmapOrThrow(
            [&] { return scaledBitmapOnCanvas(line.crop, line.drawWidth, kLineHeight, line.tensorWidth); });
        const size_t linePlane = size_t(kLineHeight) * size_t(line.tensorWidth);
        std::vector<float> tensor(3 * linePlane, 0.0f);
        for (int r = 0; r < kLineHeight; ++r) {
            const uint8_t* row = canvas.row(r);
            for (int c = 0; c < line.drawWidth; ++c) {
                const size_t i = size_t(r) * size_t(line.tensorWidth) + size_t(c);
                tensor[i] = (row[c * 4 + 2] / 255.0f - 0.5f) * 2.0f;
                tensor[linePlane + i] = (row[c * 4 + 1] / 255.0f - 0.5f) * 2.0f;
                tensor[2 * linePlane + i] = (row[c * 4] / 255.0f - 0.5f) * 2.0f;
            }
        }
        Inference output = infer(*recognizer_, tensor, {1, 3, kLineHeight, line.tensorWidth});
        line.outputShape = output.shape;
        const auto& shape = output.shape;
        if (shape.size() != 3 || shape[0] != 1 || shape[2] != int64_t(characters_.size())) return;  // reported in order below
        const Decoded decoded = decode(output.values.data(), shape[1], shape[2], emitted_);
        if (core::unicode::trimmed(decoded.text).empty()) return;
        if (t.keepLineReports) line.firstText = decoded.text;
        line.reading = readLine(decoded, line.crop, line.rect, image.width, image.height, line.tensorWidth,
                                line.drawWidth, shape[1]);
    };
    // Longest lines first, so the pool finishes together.
    std::vector<size_t> order(boxes.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return boxes[a].width / std::max(boxes[a].height, 1e-9) > boxes[b].width / std::max(boxes[b].height, 1e-9);
    });
    linePool_->parallelFor(order.size(), 1, [&](size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i) {
            size_t k = order[i];
            try {
                prepareAndRun(k);
            } catch (...) {
                lines[k].error = std::current_exception();
            }
        }
    });

    lap(t.recognition);
    for (const auto& line : lines) {
        t.recognitionColumns += size_t(line.tensorWidth);
        t.secondReadings += line.reading.readAgain ? 1 : 0;
        if (t.keepLineReports)
            t.lineReports.push_back({line.firstText, line.reading.text, line.reading.doubt.lowestProbability,
                                     line.reading.doubt.droppedWidth, line.reading.readAgain,
                                     line.reading.confidence});
    }
    std::vector<TextRegion> regions;
    for (size_t k = 0; k < lines.size(); ++k) {
        checkStop(stop);
        Line& line = lines[k];
        if (line.error) std::rethrow_exception(line.error);
        const auto& shape = line.outputShape;
        if (shape.size() != 3 || shape[0] != 1 || shape[2] != int64_t(characters_.size()))
            throw RedactError("OCR 字典與模型不符（" + std::to_string(shape.empty() ? 0 : shape.back()) + "／" +
                              std::to_string(characters_.size()) + "）。");
        if (core::unicode::trimmed(line.reading.text).empty()) continue;
        TextRegion region;
        region.id = "p" + std::to_string(page) + "-p" + std::to_string(k);
        region.page = page;
        region.text = std::move(line.reading.text);
        region.bounds = boxes[k];
        region.confidence = line.reading.confidence;
        region.glyphs = std::move(line.reading.glyphs);
        region.estimated = true;
        regions.push_back(std::move(region));
    }
    lap(t.decoding);
    return regions;
}

}  // namespace velvane::ai
