#pragma once
// A page whose content streams are encoded with an image-only filter (JBIG2, JPEG, JPEG 2000,
// CCITT) holds no drawable text; decoding such a stream as page content can take the renderer's
// text extraction minutes and gigabytes, so readers of text pass over it.
namespace velvane::core {

class PDFPage;

// False when the page has no object view (the renderer alone could read the file).
bool hasImageFilteredContent(const PDFPage& page);

}  // namespace velvane::core
