#pragma once
// OCR engines of the output tests.
#include <string>
#include <vector>

#include "VelvaneCore/foundation/OCREngine.h"

namespace outputtest {

// Recognises nothing.
class NoText : public velvane::core::OCREngine {
public:
    std::string name() const override { return "none"; }
    std::vector<velvane::core::TextRegion> recognize(const velvane::core::PageBitmap&, int64_t,
                                                     std::stop_token) override {
        return {};
    }
};

}  // namespace outputtest
