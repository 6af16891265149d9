#include "sharing/ScreenRecorder.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "backend/Environment.h"
#include "platform/MainQueue.h"
#include "sharing/DrawModel.h"

namespace marv::sharing {

namespace {

using Point = DrawStroke::Point;

constexpr std::uint8_t kBlack[4] = {0x00, 0x00, 0x00, 0xFF};

// The pixels being redrawn: rows of exactly width x 4 bytes, top to bottom.
struct Canvas {
    std::uint8_t* pixels;
    int width;
    int height;
};

void setPixel(const Canvas& bitmap, int x, int y) {
    std::memcpy(bitmap.pixels + (static_cast<std::size_t>(y) * bitmap.width + x) * 4, kBlack, 4);
}

// Fills the pixels whose centres lie in the rectangle of half-width `half` round the segment
// from a to b (flat ends). The half-open bounds make a line of width 2 that lies on a pixel
// boundary cover exactly two pixel rows or columns.
void strokeSegment(const Canvas& bitmap, Point a, Point b, double half) {
    double dx = b.x - a.x;
    double dy = b.y - a.y;
    double length = std::hypot(dx, dy);
    if (!(length > 0)) {
        return;
    }
    dx /= length;
    dy /= length;
    double reach = half + 1;
    int top = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - reach)));
    int bottom =
        std::min(bitmap.height - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + reach)));
    int left = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - reach)));
    int right = std::min(bitmap.width - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + reach)));
    for (int row = top; row <= bottom; ++row) {
        double cy = row + 0.5 - a.y;
        // Narrow the columns to the span where the centre can be inside: the band across the
        // segment gives an interval in x unless the segment is horizontal.
        int from = left;
        int to = right;
        if (std::abs(dy) > 1e-12) {
            // s = -(cx) * dy + cy * dx must lie in [-half, half).
            double x1 = (cy * dx - half) / dy;
            double x2 = (cy * dx + half) / dy;
            double lo = std::min(x1, x2) + a.x - 1;
            double hi = std::max(x1, x2) + a.x + 1;
            from = std::max(from, static_cast<int>(std::floor(lo)));
            to = std::min(to, static_cast<int>(std::ceil(hi)));
        }
        for (int column = from; column <= to; ++column) {
            double cx = column + 0.5 - a.x;
            double along = cx * dx + cy * dy;
            double across = -cx * dy + cy * dx;
            if (along >= 0 && along < length && across >= -half && across < half) {
                setPixel(bitmap, column, row);
            }
        }
    }
}

// Rounds the corner where two segments of one polyline meet, so that a turn leaves no notch.
void strokeJoin(const Canvas& bitmap, Point p, double half) {
    int top = std::max(0, static_cast<int>(std::floor(p.y - half)));
    int bottom = std::min(bitmap.height - 1, static_cast<int>(std::ceil(p.y + half)));
    int left = std::max(0, static_cast<int>(std::floor(p.x - half)));
    int right = std::min(bitmap.width - 1, static_cast<int>(std::ceil(p.x + half)));
    for (int row = top; row <= bottom; ++row) {
        for (int column = left; column <= right; ++column) {
            double cx = column + 0.5 - p.x;
            double cy = row + 0.5 - p.y;
            if (cx * cx + cy * cy < half * half) {
                setPixel(bitmap, column, row);
            }
        }
    }
}

// The capture size is at most 1600 x 900, so the truncated values always fit an int.
bool canRedraw(const platform::WindowImage& image, float width, float height) {
    return static_cast<int>(width) > 0 && static_cast<int>(height) > 0 && image.width > 0 &&
           image.height > 0 && image.data &&
           image.stride >= static_cast<std::size_t>(image.width) * 4;
}

void strokePolyline(const Canvas& bitmap, const std::vector<Point>& points, double half) {
    for (std::size_t i = 1; i < points.size(); ++i) {
        strokeSegment(bitmap, points[i - 1], points[i], half);
        if (i + 1 < points.size() && points[i] != points[i - 1] && points[i] != points[i + 1]) {
            strokeJoin(bitmap, points[i], half);
        }
    }
}

}  // namespace

ScreenRecorder::ScreenRecorder(std::uint32_t windowId, double dpiWidth, double dpiHeight,
                               bool isWindow)
    : windowId_(windowId), dpiWidth_(dpiWidth), dpiHeight_(dpiHeight), isWindow_(isWindow) {}

ScreenRecorder::~ScreenRecorder() = default;

void ScreenRecorder::setDelegate(std::weak_ptr<ScreenVideoSourceDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void ScreenRecorder::startCapture() {
    // The task holds the recorder until it has run; the timer then holds it until invalidated.
    auto self = shared_from_this();
    platform::MainQueue::main().post([self] {
        std::lock_guard lock(self->mutex_);
        if (self->stopped_.load()) {
            return;
        }
        if (self->isWindow_) {
            try {
                platform::WindowServer::get()->beginWindowCapture(self->windowId_);
                self->windowCaptureBegun_ = true;
            } catch (const std::exception&) {
                // No window server: every tick then finds no image.
            }
        }
        // A second start releases the earlier timer without invalidating it: one start per
        // recorder is the rule, and the source makes a fresh recorder for every run.
        self->timer_ = platform::MainQueue::main().scheduleRepeating(kInterval, [self] {
            try {
                self->fireTimer();
            } catch (...) {
                // A tick that fails delivers nothing; the next one tries again.
            }
        });
    });
}

void ScreenRecorder::stopCapture() {
    std::shared_ptr<platform::Timer> timer;
    bool endWindowCapture = false;
    {
        std::lock_guard lock(mutex_);
        stopped_.store(true);
        // Dropping the timer also breaks the cycle recorder -> timer -> tick -> recorder.
        timer = std::move(timer_);
        endWindowCapture = windowCaptureBegun_;
        windowCaptureBegun_ = false;
    }
    if (timer) {
        timer->invalidate();
    }
    if (endWindowCapture) {
        try {
            platform::WindowServer::get()->endWindowCapture(windowId_);
        } catch (const std::exception&) {
            // The window server was replaced meanwhile; nothing left to undo.
        }
    }
}

void ScreenRecorder::fireTimer() {
    if (stopped_.load()) {
        return;
    }
    auto server = platform::WindowServer::get();
    std::optional<platform::WindowImage> image =
        isWindow_ ? server->windowImage(windowId_) : server->screenImage();
    if (!image) {
        return;
    }
    std::optional<Frame> frame = scaleImage(*image);
    if (!frame) {
        return;
    }
    std::shared_ptr<ScreenVideoSourceDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
    }
    if (delegate) {
        delegate->didProcessFrameWithWidth(frame->width, frame->height, std::move(frame->pixels));
    }
}

std::optional<ScreenRecorder::Frame> ScreenRecorder::scaleImage(
    const platform::WindowImage& image) {
    // Read at every tick: a "stats" message may have lowered the size since the last one.
    float width = backend::Environment::captureWidth();
    float height = backend::Environment::captureHeight();
    if (!canRedraw(image, width, height)) {
        return std::nullopt;
    }
    Frame frame{static_cast<int>(width), static_cast<int>(height), nullptr};
    // The redraw writes straight into the frame's buffer, which nobody else holds until it is
    // handed on: the stretch is the one pass over the pixels, with no copy out of a bitmap.
    auto pooled = framePool_.acquire(static_cast<std::size_t>(frame.width) * frame.height * 4);
    if (!redrawInto(image, width, height, dpiWidth_, dpiHeight_, DrawModel::shared().strokes,
                    pooled->data())) {
        return std::nullopt;
    }
    frame.pixels = std::move(pooled);
    return frame;
}

bool ScreenRecorder::redraw(const platform::WindowImage& image, float width, float height,
                            double dpiWidth, double dpiHeight,
                            const std::vector<std::shared_ptr<const DrawStroke>>& strokes,
                            Bitmap& bitmap) {
    if (!canRedraw(image, width, height)) {
        return false;
    }
    bitmap.width = static_cast<int>(width);
    bitmap.height = static_cast<int>(height);
    bitmap.pixels.resize(static_cast<std::size_t>(bitmap.width) * bitmap.height * 4);
    return redrawInto(image, width, height, dpiWidth, dpiHeight, strokes, bitmap.pixels.data());
}

bool ScreenRecorder::redrawInto(const platform::WindowImage& image, float width, float height,
                                double dpiWidth, double dpiHeight,
                                const std::vector<std::shared_ptr<const DrawStroke>>& strokes,
                                std::uint8_t* pixels) {
    if (!canRedraw(image, width, height)) {
        return false;
    }
    int targetWidth = static_cast<int>(width);
    int targetHeight = static_cast<int>(height);
    const Canvas bitmap{pixels, targetWidth, targetHeight};
    // Box filtering averages every source pixel when shrinking by more than half and is bilinear
    // otherwise: the closest match to a high-quality interpolation that libyuv offers. Every
    // pixel of the target is written, so a reused buffer keeps nothing of its last picture.
    int result =
        libyuv::ARGBScale(image.data, static_cast<int>(image.stride), image.width, image.height,
                          pixels, targetWidth * 4, targetWidth, targetHeight, libyuv::kFilterBox);
    if (result != 0) {
        return false;
    }
    // The fourth byte of each pixel is left as the stretch makes it of the grab's (undefined)
    // one: the conversion to I420 and the views read colour only.

    double sx = static_cast<double>(width) / image.width * dpiWidth;
    double sy = static_cast<double>(height) / image.height * dpiHeight;
    // One path of several subpaths: a move begins a new one, a line extends the current one; a
    // line before any move has no point to start from and draws nothing.
    std::vector<std::vector<Point>> subpaths;
    for (const auto& stroke : strokes) {
        if (!stroke || !stroke->toPoint) {
            continue;
        }
        Point point{stroke->toPoint->x * sx, targetHeight - stroke->toPoint->y * sy};
        if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
            continue;
        }
        if (stroke->isMove.value_or(false)) {
            subpaths.push_back({point});
        }
        if (stroke->isLine.value_or(false) && !subpaths.empty()) {
            subpaths.back().push_back(point);
        }
    }
    for (const auto& subpath : subpaths) {
        strokePolyline(bitmap, subpath, kLineWidth / 2);
    }
    return true;
}

}  // namespace marv::sharing
