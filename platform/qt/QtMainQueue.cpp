#include "platform/qt/QtMainQueue.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "platform/SystemLog.h"

namespace marv::platform::qt {

namespace {

// No exception may unwind into Qt's event dispatch.
void runGuarded(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        SystemLog::get()->write(SystemLogPriority::Error,
                                std::string("main queue task failed: ") + e.what());
    } catch (...) {
        SystemLog::get()->write(SystemLogPriority::Error, "main queue task failed");
    }
}

class QtTimer : public Timer, public std::enable_shared_from_this<QtTimer> {
public:
    QtTimer(QObject* context, std::function<void()> tick)
        : context_(context), tick_(std::move(tick)) {}

    void start(std::chrono::milliseconds interval) {
        timer_ = new QTimer(context_);
        timer_->setTimerType(Qt::PreciseTimer);
        // QTimer counts in int milliseconds: a longer interval is held at the longest it can
        // wait (about 24.8 days) rather than cast round into a short or negative one.
        timer_->setInterval(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
            interval.count(), 0, std::numeric_limits<int>::max())));
        // The connection holds the timer state strongly: like a run-loop timer, it lives until
        // invalidated, whether or not anyone keeps the handle.
        auto self = shared_from_this();
        QObject::connect(timer_, &QTimer::timeout, timer_, [self] { self->fire(); });
        timer_->start();
    }

    void invalidate() override {
        {
            std::lock_guard lock(mutex_);
            if (!valid_) {
                return;
            }
            valid_ = false;
        }
        // The QTimer belongs to the main thread: stop and delete it there. Ticks already queued
        // find the timer invalid and do nothing.
        QPointer<QTimer> timer = timer_;
        auto stop = [timer] {
            if (timer) {
                timer->stop();
                timer->deleteLater();
            }
        };
        if (QThread::currentThread() == context_->thread()) {
            stop();
        } else {
            QMetaObject::invokeMethod(context_, stop, Qt::QueuedConnection);
        }
    }

    bool isValid() const override {
        std::lock_guard lock(mutex_);
        return valid_;
    }

private:
    void fire() {
        std::function<void()> tick;
        {
            std::lock_guard lock(mutex_);
            if (!valid_) {
                return;
            }
            tick = tick_;
        }
        runGuarded(tick);
    }

    QObject* context_;
    QTimer* timer_ = nullptr;
    mutable std::mutex mutex_;
    bool valid_ = true;
    std::function<void()> tick_;
};

}  // namespace

struct QtMainQueue::Impl {
    // Lives on the creating thread; the target of every posted task.
    QObject context;
};

QtMainQueue::QtMainQueue() : impl_(std::make_unique<Impl>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> task) {
    QMetaObject::invokeMethod(
        &impl_->context, [task = std::move(task)] { runGuarded(task); }, Qt::QueuedConnection);
}

std::shared_ptr<Timer> QtMainQueue::scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> tick) {
    if (!isMainThread()) {
        throw std::logic_error("scheduleRepeating must be called on the main queue");
    }
    auto timer = std::make_shared<QtTimer>(&impl_->context, std::move(tick));
    timer->start(interval);
    return timer;
}

bool QtMainQueue::isMainThread() const {
    return QThread::currentThread() == impl_->context.thread();
}

}  // namespace marv::platform::qt
