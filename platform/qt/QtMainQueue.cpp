#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "platform/HandOver.h"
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

// Lives on the creating thread; the target of every posted task. The tasks wait in a queue of
// our own under a std::mutex and Qt carries only an empty event per task, so the hand-over from
// the posting thread goes through a lock that ThreadSanitizer sees (Qt's own locks are futexes
// it cannot see, and a task's captures would look raced). The empty event itself still crosses
// Qt's queue, declared as a hand-over to this object.
class PostedTasks : public QObject {
public:
    void push(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        auto* wake = new QEvent(runEventType());
        handOver(this);
        QCoreApplication::postEvent(this, wake);
    }

    bool event(QEvent* event) override {
        takeOver(this);
        if (event->type() != runEventType()) {
            return QObject::event(event);
        }
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                return true;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        runGuarded(task);
        return true;
    }

private:
    static QEvent::Type runEventType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

class QtTimer : public Timer, public std::enable_shared_from_this<QtTimer> {
public:
    QtTimer(PostedTasks* context, std::function<void()> tick)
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
            context_->push(stop);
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

    PostedTasks* context_;
    QTimer* timer_ = nullptr;
    mutable std::mutex mutex_;
    bool valid_ = true;
    std::function<void()> tick_;
};

}  // namespace

struct QtMainQueue::Impl {
    PostedTasks context;
};

QtMainQueue::QtMainQueue() : impl_(std::make_unique<Impl>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> task) {
    impl_->context.push(std::move(task));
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
