#pragma once

#include <QPainterPath>
#include <QWidget>
#include <optional>

namespace marv::shell {

// The drawing surface of the overlay. Every press and drag is recorded in the process's
// annotation list in X pixels from the shared area's bottom-left corner, y upwards (the captured
// image's pixels, which is what the capture expects), and drawn at once as a black 2-point line.
class DrawView : public QWidget {
public:
    explicit DrawView(QWidget* parent = nullptr);

    // Set by the overlay right after creation.
    std::optional<QPainterPath> path;
    // X pixels between each edge of the view and the shared area inside it: the overlay frames
    // a shared window one pixel outside it on every side.
    double inset = 0;

    enum class PathOperation { MoveTo, LineTo };

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void addPoint(QPointF windowPoint, bool isMove, bool isLine, PathOperation operation);
};

}  // namespace marv::shell
