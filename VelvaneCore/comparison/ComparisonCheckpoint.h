#pragma once
// The comparison operations call a checkpoint at every loop step; it throws to end the work.
#include <functional>
#include <stop_token>

#include "VelvaneCore/foundation/OCREngine.h"

namespace velvane::core {

using ComparisonCheckpoint = std::function<void()>;

// A checkpoint that throws OperationCancelled once the token asks to stop.
inline ComparisonCheckpoint cancellationCheckpoint(std::stop_token stop) {
    return [stop] {
        if (stop.stop_requested()) throw OperationCancelled();
    };
}

}  // namespace velvane::core
