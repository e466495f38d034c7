#include "Velvane/main-window/PageCanvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "VelvaneCore/foundation/Geometry.h"
#include "VelvaneCore/review/MaskSelection.h"

namespace velvane::desktop {

using namespace core;

namespace {

const QColor red(255, 59, 48), cyan(50, 173, 230), blue(0, 122, 255), yellow(255, 204, 0), orange(255, 149, 0),
    green(52, 199, 89);

QColor alpha(QColor color, double opacity) {
    color.setAlphaF(opacity);
    return color;
}

// A border drawn inside the rectangle's edge.
void border(QPainter& painter, const QRectF& rect, const QColor& color, double width) {
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect.adjusted(width / 2, width / 2, -width / 2, -width / 2));
}

}  // namespace

PageCanvas::PageCanvas(QWidget* parent) : QWidget(parent) {
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PageCanvas::setContent(Content content) {
    const bool modeChanged = content.manual != content_.manual || content.areaRemoval != content_.areaRemoval;
    content_ = std::move(content);
    if (modeChanged) {
        draft_.reset();
        pressed_.reset();
        dragging_ = false;
    }
    setFixedSize(int(std::ceil(pageWidth())), int(std::ceil(pageHeight())));
    setAccessibleName(accessibleText());
    update();
}

void PageCanvas::restart() {
    draft_.reset();
    pressed_.reset();
    dragging_ = false;
    update();
}

QString PageCanvas::accessibleText() const {
    if (content_.areaRemoval) return "拖曳框選取消遮蔽，僅取消完全包含於選區的框";
    if (content_.solid) return "去識別化結果預覽，姓名保留姓氏並以 ○ 代替名字";
    return "文件／圖片原文與個資範圍標記";
}

QRectF PageCanvas::toView(const Rect& rect) const {
    return QRectF(rect.x * pageWidth(), rect.y * pageHeight(), rect.width * pageWidth(), rect.height * pageHeight());
}

Rect PageCanvas::normalised(const QRectF& rect) const {
    return Rect{rect.left() / pageWidth(), rect.top() / pageHeight(), rect.width() / pageWidth(), rect.height() / pageHeight()};
}

QRectF PageCanvas::padded(const Mask& mask, double padding) const {
    return toView(geometry::paddedRect(mask.bounds, content_.image.width(), content_.image.height(), padding));
}

std::set<UUID> PageCanvas::pendingCancels() const {
    if (!draft_ || !content_.areaRemoval || pageWidth() <= 0 || pageHeight() <= 0) return {};
    Rect selection = normalised(*draft_);
    if (!geometry::isValidRect(selection)) return {};
    return MaskSelection::masksInside(content_.masks, selection);
}

void PageCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF page(0, 0, pageWidth(), pageHeight());
    painter.fillRect(page, Qt::white);
    painter.drawImage(page, content_.image);
    if (!content_.solid)
        for (const auto& mask : content_.masks) {
            if (!mask.enabled) continue;
            QRectF box = padded(mask, mask.effectivePadding());
            painter.fillRect(box, alpha(red, 0.18));
            border(painter, box, red, 1);
        }
    for (const auto& hit : content_.searchHighlights) {
        QRectF box = toView(hit);
        painter.fillRect(box, alpha(cyan, 0.2));
        border(painter, box, blue, 2);
    }
    for (const auto& issue : content_.issues) {
        QRectF box = toView(issue.bounds);
        painter.fillRect(box, alpha(yellow, 0.13));
        QPen pen(orange, content_.selectedIssueID == issue.id ? 4 : 2);
        pen.setDashPattern({6.0 / pen.widthF(), 3.0 / pen.widthF()});
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
    }
    if (content_.selectedID)
        for (const auto& mask : content_.masks) {
            if (mask.id != *content_.selectedID) continue;
            QPen pen(mask.enabled ? orange : green, 3);
            if (!mask.enabled) pen.setDashPattern({5.0 / 3, 4.0 / 3});
            pen.setMiterLimit(10);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(padded(mask, 5));
            break;
        }
    const auto pending = pendingCancels();
    for (const auto& mask : content_.masks) {
        if (!pending.count(mask.id)) continue;
        QRectF box = toView(mask.bounds);
        painter.fillRect(box, alpha(green, 0.2));
        border(painter, box, green, 2);
    }
    if (draft_) {
        const QColor colour = content_.areaRemoval ? green : orange;
        painter.fillRect(*draft_, alpha(colour, 0.15));
        border(painter, *draft_, colour, 2);
        if (content_.areaRemoval) {
            QFont font = painter.font();
            font.setBold(true);
            font.setPointSizeF(font.pointSizeF() - 1);
            painter.setFont(font);
            const QString label = "將取消 " + QString::number(pending.size()) + " 處遮蔽";
            QRectF text = QFontMetricsF(font).boundingRect(label).adjusted(-6, -6, 6, 6);
            QPointF corner(std::max(0.0, std::min(pageWidth() - 170, draft_->left())), std::max(0.0, draft_->top() - 30));
            text.moveTopLeft(corner);
            QPainterPath rounded;
            rounded.addRoundedRect(text, 4, 4);
            painter.fillPath(rounded, alpha(green, 0.95));
            painter.setPen(Qt::white);
            painter.drawText(text, Qt::AlignCenter, label);
        }
    }
}

void PageCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = event->position();
    dragging_ = false;
}

void PageCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !modeActive()) return QWidget::mouseMoveEvent(event);
    const QPointF now = event->position();
    if (!dragging_ && QLineF(*pressed_, now).length() < dragThreshold) return;
    dragging_ = true;
    QRectF spanned = QRectF(*pressed_, now).normalized();
    draft_ = spanned.intersected(QRectF(0, 0, pageWidth(), pageHeight()));
    update();
}

void PageCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_) return QWidget::mouseReleaseEvent(event);
    const bool wasDrag = dragging_;
    const bool moved = QLineF(*pressed_, event->position()).length() >= dragThreshold;
    pressed_.reset();
    dragging_ = false;
    if (wasDrag) {
        if (draft_ && pageWidth() > 0 && pageHeight() > 0) {
            Rect rect = normalised(*draft_);
            if (content_.areaRemoval) {
                if (removeArea) removeArea(rect);
            } else if (content_.manual) {
                if (add) add(rect);
            }
        }
        draft_.reset();
        update();
        return;
    }
    if (!moved && !modeActive() && pageWidth() > 0 && pageHeight() > 0 && select)
        select(event->position().x() / pageWidth(), event->position().y() / pageHeight());
}

}  // namespace velvane::desktop
