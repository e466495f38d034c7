#pragma once
// Tells whether a PDF page draws anything its text layer does not carry (images, inline
// images, Type 3 text, text in annotation appearances), following forms and tiling patterns.
// It reads objects only and never renders; every doubt counts as "uncertain", which callers
// treat exactly like "found".
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class QPDFObjectHandle;

namespace velvane::core {

class PDFPage;

class RasterContentScanner {
public:
    static constexpr int64_t operationLimit = 200000;
    static constexpr int streamDepthLimit = 31;  // open streams before a new one is refused
    static constexpr int annotationLimit = 10000;

    explicit RasterContentScanner(std::stop_token stop = {});
    ~RasterContentScanner();

    // True when the task is cancelled, the page has no page object, or the walk of its content
    // and annotation appearances ends found or uncertain.
    static bool pageMayHaveRasterContent(const PDFPage& page, std::stop_token stop = {});
    static bool pageNeedsRecognition(const PDFPage& page, std::stop_token stop = {}) {
        return pageMayHaveRasterContent(page, stop);
    }

    // The steps of one page's walk: the page's own content, then its annotations.
    void scanPage(const QPDFObjectHandle& pageDictionary);
    // One content stream; resources (when given) become the local resources for the walk and
    // appearance (when given) sets whether any shown text counts.
    void scan(const QPDFObjectHandle& stream, const QPDFObjectHandle* resources, std::optional<bool> appearance);
    void scanAnnotations(const QPDFObjectHandle& pageDictionary);

    bool found = false;
    bool uncertain = false;
    int depth = 0;
    int64_t operations = 0;
    bool type3Font = false;
    bool appearanceText = false;
    std::vector<bool> fonts;

    bool cancelled() const { return stop_.stop_requested(); }

    struct State;

private:
    class Handler;
    void walk(const QPDFObjectHandle& content, bool isPage, const QPDFObjectHandle* resources,
              std::optional<bool> appearance);

    std::stop_token stop_;
    std::unique_ptr<State> state_;  // resources of the walk in progress
};

}  // namespace velvane::core
