#pragma once
// One rendered page with what the reviewer works with laid over it: active masks, the selected
// search hit, open issues, the selected mask's outline, the masks an area drag would cancel and
// the rectangle being dragged. Positions come and go in normalised page coordinates.
#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "VelvaneCore/records/AnalysisIssue.h"
#include "VelvaneCore/foundation/Mask.h"

namespace velvane::desktop {

class PageCanvas : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QImage image;
        std::vector<core::Mask> masks;
        std::vector<core::Rect> searchHighlights;
        std::vector<core::AnalysisIssue> issues;
        std::optional<core::UUID> selectedIssueID;
        double scale = 1;  // view points per image pixel
        bool solid = false;
        bool manual = false;
        std::optional<core::UUID> selectedID;
        bool areaRemoval = false;
    };
    std::function<void(const core::Rect&)> add;
    std::function<void(double x, double y)> select;
    std::function<void(const core::Rect&)> removeArea;

    explicit PageCanvas(QWidget* parent = nullptr);
    void setContent(Content content);
    // A new identity: what was being dragged is dropped (the owner calls it on a page change).
    void restart();
    const Content& content() const { return content_; }
    // The rectangle being dragged, in view points.
    const std::optional<QRectF>& draft() const { return draft_; }
    // The masks the current drag would cancel.
    std::set<core::UUID> pendingCancels() const;
    QString accessibleText() const;
    // A normalised rectangle in view points.
    QRectF toView(const core::Rect& rect) const;

    static constexpr double dragThreshold = 3;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    core::Rect normalised(const QRectF& rect) const;
    QRectF padded(const core::Mask& mask, double padding) const;
    bool modeActive() const { return content_.manual || content_.areaRemoval; }
    double pageWidth() const { return content_.scale * content_.image.width(); }
    double pageHeight() const { return content_.scale * content_.image.height(); }

    Content content_;
    std::optional<QRectF> draft_;
    std::optional<QPointF> pressed_;
    bool dragging_ = false;
};

}  // namespace velvane::desktop
