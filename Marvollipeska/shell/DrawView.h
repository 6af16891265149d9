#pragma once

#include <QPainterPath>
#include <QWidget>
#include <optional>

namespace marv::shell {

// The drawing surface of the overlay. Every press and drag is recorded in the process's
// annotation list in view points with the origin at the bottom-left corner and y upwards (what
// the capture expects), and drawn at once as a black 2-point line.
class DrawView : public QWidget {
public:
    explicit DrawView(QWidget* parent = nullptr);

    // Set by the overlay right after creation.
    std::optional<QPainterPath> path;

    enum class PathOperation { MoveTo, LineTo };

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void addPoint(QPointF windowPoint, bool isMove, bool isLine, PathOperation operation);
};

}  // namespace marv::shell
