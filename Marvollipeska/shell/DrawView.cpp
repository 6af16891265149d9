#include "shell/DrawView.h"

#include <QMouseEvent>
#include <QPainter>

#include "sharing/DrawModel.h"
#include "sharing/DrawStroke.h"

namespace marv::shell {

using sharing::DrawModel;
using sharing::DrawStroke;

DrawView::DrawView(QWidget* parent) : QWidget(parent) {
    // Transparent: the overlay beneath paints the pane's colour (and, without a compositor, the
    // shared window's image).
    setAttribute(Qt::WA_NoSystemBackground);
}

void DrawView::mousePressEvent(QMouseEvent* event) {
    addPoint(event->position(), true, false, PathOperation::MoveTo);
}

void DrawView::mouseMoveEvent(QMouseEvent* event) {
    // Qt delivers moves here only while a button is held (no mouse tracking): drags.
    addPoint(event->position(), false, true, PathOperation::LineTo);
}

void DrawView::addPoint(QPointF widgetPoint, bool isMove, bool isLine, PathOperation operation) {
    // The capture reads the points in the captured image's pixels with the origin at the shared
    // area's bottom-left corner, y upwards; the view measures in units of the scale factor from
    // its own top-left corner.
    const double ratio = devicePixelRatioF();
    const DrawStroke::Point point{widgetPoint.x() * ratio - inset,
                                  (height() - widgetPoint.y()) * ratio - inset};
    DrawModel::shared().strokes.push_back(isMove ? DrawStroke::move(point)
                                                 : DrawStroke::line(point));
    if (path) {
        if (operation == PathOperation::MoveTo) {
            path->moveTo(widgetPoint);
        } else {
            path->lineTo(widgetPoint);
        }
    }
    update();
}

void DrawView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    DrawModel::shared().strokes.push_back(DrawStroke::redrawMarker());
    if (!path) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(*path);
}

}  // namespace marv::shell
