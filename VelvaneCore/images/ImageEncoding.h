#pragma once
// In-memory JPEG and PNG encoding of page bitmaps; callers choose their own failure messages.
#include <string>

#include "VelvaneCore/foundation/PageBitmap.h"
#include "VelvaneCore/images/ImageService.h"

namespace velvane::core {

enum class EncodeResult { ok, noEncoder, failed };

// JPEG at quality 95 (or the given quality, 1…100) without metadata, or PNG (RGB when opaque);
// the bytes go to out.
EncodeResult encodeImage(const PageBitmap& image, ImageType type, std::string& out,
                         int jpegQuality = ImageService::jpegQuality);

}  // namespace velvane::core
