#pragma once
// Tensors of the runner: 32-bit float data (shared storage, so reshapes cost nothing) or
// 64-bit integer data for shape arithmetic (int32, int64 and bool all widen to it).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velvane::ai::onnx {

using Shape = std::vector<int64_t>;

// Most elements one tensor may hold (4 GiB of floats): far above any real model's tensors, and
// a bound on what a damaged or hostile file can make the runner allocate.
constexpr size_t kMaximumElements = size_t(1) << 30;

// Product of the dimensions (1 for a scalar); throws ModelError on negative shapes or ones
// above kMaximumElements.
size_t elementCount(const Shape& shape);
std::string shapeText(const Shape& shape);

// Uninitialised float memory that a workspace can hand out again. Large buffers are mapped
// directly, so they go back to the system when freed rather than lingering in a thread's heap.
struct FloatStorage {
    explicit FloatStorage(size_t count);
    ~FloatStorage();
    FloatStorage(const FloatStorage&) = delete;
    FloatStorage& operator=(const FloatStorage&) = delete;
    struct Pointer {
        float* p = nullptr;
        float* get() const { return p; }
    } data;
    size_t capacity = 0;

private:
    size_t mappedBytes_ = 0;
};

enum class ElementType : uint8_t { float32, int64 };

class Tensor {
public:
    Tensor() = default;
    static Tensor floats(Shape shape, std::shared_ptr<FloatStorage> storage);
    static Tensor floats(Shape shape, const std::vector<float>& values);
    static Tensor integers(Shape shape, std::vector<int64_t> values);

    ElementType type() const { return type_; }
    bool isFloat() const { return type_ == ElementType::float32; }
    const Shape& shape() const { return shape_; }
    size_t size() const { return count_; }
    size_t rank() const { return shape_.size(); }
    int64_t dim(size_t axis) const { return shape_[axis]; }

    float* data() { return storage_ ? storage_->data.get() : nullptr; }
    const float* data() const { return storage_ ? storage_->data.get() : nullptr; }
    const std::vector<int64_t>& ints() const { return ints_; }
    std::vector<int64_t>& ints() { return ints_; }
    const std::shared_ptr<FloatStorage>& storage() const { return storage_; }
    bool uniquelyOwned() const { return storage_ && storage_.use_count() == 1; }

    // The same data seen with another shape of the same element count.
    Tensor reshaped(Shape shape) const;
    std::vector<float> toVector() const;
    // Integer values of either type (floats truncated; one outside int64 is a ModelError), for
    // shape inputs.
    std::vector<int64_t> asIntegers() const;

private:
    ElementType type_ = ElementType::float32;
    Shape shape_;
    size_t count_ = 0;
    std::shared_ptr<FloatStorage> storage_;
    std::vector<int64_t> ints_;
};

}  // namespace velvane::ai::onnx
