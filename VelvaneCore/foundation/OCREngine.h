#pragma once
// The one interface behind every recognizer.
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/foundation/TextRegion.h"

namespace velvane::core {

class OCREngine {
public:
    virtual ~OCREngine() = default;
    virtual std::string name() const = 0;
    // Fails with OperationCancelled before any work when the token asks to stop.
    virtual std::vector<TextRegion> recognize(const PageBitmap& image, int64_t page,
                                              std::stop_token stop = {}) = 0;
};

// Thrown when a cancelled task reaches a cancellation point.
struct OperationCancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace velvane::core
