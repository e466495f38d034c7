#pragma once
// What a viewer shows of a PDF, read with Poppler (glib): pages, labels, outline, layers, form
// selections, permissions and rendered pixels.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

typedef struct _PopplerDocument PopplerDocument;

namespace velvane::testsupport {

struct RGB {
    int r = 0, g = 0, b = 0;
    bool near(const RGB& other, int tolerance = 12) const;
};

// A rendered page; coordinates in PDF points, y up from the bottom as in the page.
struct RenderedPage {
    int width = 0, height = 0;  // pixels
    double scale = 1;
    double pageHeight = 0;
    std::vector<uint32_t> argb;
    RGB at(double x, double y) const;
};

class PopplerView {
public:
    explicit PopplerView(const std::filesystem::path& path, const std::string& password = "");
    ~PopplerView();
    PopplerView(const PopplerView&) = delete;
    PopplerView& operator=(const PopplerView&) = delete;

    bool opened() const { return document_ != nullptr; }
    int pageCount() const;
    std::pair<double, double> pageSize(int page) const;
    std::string pageLabel(int page) const;
    // (depth from 1, title) in reading order.
    std::vector<std::pair<int, std::string>> outline() const;
    // (title, visible) of every layer in display order; headings of the order list come as
    // (heading, false).
    std::vector<std::pair<std::string, bool>> layers() const;
    // Indices selected in the choice field with the given name, or empty.
    std::vector<int> selectedChoices(const std::string& fieldName) const;
    int annotationCount(int page) const;
    bool mayPrint() const;
    bool mayModify() const;
    RenderedPage render(int page, double scale = 1) const;

private:
    PopplerDocument* document_ = nullptr;
};

}  // namespace velvane::testsupport
