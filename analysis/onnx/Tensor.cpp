#include "analysis/onnx/Tensor.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "analysis/onnx/ModelError.h"

namespace velvane::ai::onnx {

size_t elementCount(const Shape& shape) {
    size_t count = 1;
    for (int64_t d : shape) {
        if (d < 0) throw ModelError("張量維度無效：" + shapeText(shape));
        if (d != 0 && count > kMaximumElements / size_t(d)) throw ModelError("張量過大：" + shapeText(shape));
        count *= size_t(d);
    }
    return count;
}

std::string shapeText(const Shape& shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(shape[i]);
    }
    return s + "]";
}

FloatStorage::FloatStorage(size_t count) : capacity(count) {
    constexpr size_t kMapFrom = size_t(1) << 20;
    const size_t bytes = std::max<size_t>(count, 1) * sizeof(float);
    if (bytes >= kMapFrom) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data.p = static_cast<float*>(p);
        mappedBytes_ = bytes;
    } else {
        data.p = new float[std::max<size_t>(count, 1)];
    }
}

FloatStorage::~FloatStorage() {
    if (mappedBytes_) ::munmap(data.p, mappedBytes_);
    else delete[] data.p;
}

Tensor Tensor::floats(Shape shape, std::shared_ptr<FloatStorage> storage) {
    Tensor t;
    t.type_ = ElementType::float32;
    t.count_ = elementCount(shape);
    if (!storage || storage->capacity < t.count_) throw ModelError("張量儲存空間不足。");
    t.shape_ = std::move(shape);
    t.storage_ = std::move(storage);
    return t;
}

Tensor Tensor::floats(Shape shape, const std::vector<float>& values) {
    size_t count = elementCount(shape);
    if (values.size() != count) throw ModelError("張量資料數量與形狀不符：" + shapeText(shape));
    auto storage = std::make_shared<FloatStorage>(count);
    if (count) std::memcpy(storage->data.get(), values.data(), count * sizeof(float));
    return floats(std::move(shape), std::move(storage));
}

Tensor Tensor::integers(Shape shape, std::vector<int64_t> values) {
    Tensor t;
    t.type_ = ElementType::int64;
    t.count_ = elementCount(shape);
    if (values.size() != t.count_) throw ModelError("張量資料數量與形狀不符：" + shapeText(shape));
    t.shape_ = std::move(shape);
    t.ints_ = std::move(values);
    return t;
}

Tensor Tensor::reshaped(Shape shape) const {
    Tensor t = *this;
    if (elementCount(shape) != count_)
        throw ModelError("無法將 " + shapeText(shape_) + " 重塑為 " + shapeText(shape));
    t.shape_ = std::move(shape);
    return t;
}

std::vector<float> Tensor::toVector() const {
    if (isFloat()) return count_ ? std::vector<float>(data(), data() + count_) : std::vector<float>();
    return std::vector<float>(ints_.begin(), ints_.end());
}

std::vector<int64_t> Tensor::asIntegers() const {
    if (!isFloat()) return ints_;
    std::vector<int64_t> out(count_);
    for (size_t i = 0; i < count_; ++i) {
        const float v = data()[i];
        if (!(v > -9.2e18f && v < 9.2e18f)) throw ModelError("張量的數值無法轉成整數。");
        out[i] = static_cast<int64_t>(v);
    }
    return out;
}

}  // namespace velvane::ai::onnx
