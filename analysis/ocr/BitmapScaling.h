#pragma once
// Drawing page pictures at another size, as the recognizers need them: a high-quality
// separable filter (triangle, widened when shrinking so every source pixel counts), drawn
// over opaque black, and cutting rectangles out of a picture.
#include "VelvaneCore/foundation/PageBitmap.h"
#include "analysis/onnx/ThreadPool.h"

namespace velvane::ai {

// The whole source stretched to width × height, over opaque black.
// With a pool, rows are spread over its threads.
core::PageBitmap scaledBitmap(const core::PageBitmap& source, int width, int height, onnx::ThreadPool* pool = nullptr);
// A canvas of canvasWidth × height, opaque black, with the source stretched into (0, 0, drawWidth, height).
core::PageBitmap scaledBitmapOnCanvas(const core::PageBitmap& source, int drawWidth, int height, int canvasWidth);
// The pixels of (x, y, width, height), which must lie inside the source.
core::PageBitmap croppedBitmap(const core::PageBitmap& source, int x, int y, int width, int height);

}  // namespace velvane::ai
