/*
 * Keeps one current screen media and one layout manager under mutex_, and stops any media that
 * leaves that slot before destroying it. start swaps in a new media and layout manager at once,
 * then initialises and starts the new media. stop waits for the capture to stop, then finishes on
 * the main queue, taking down the views and destroying the media only while it is still current.
 * release empties the slot at once and lets the stop and destruction finish in the background.
 */
#include "sharing/LocalMediaHolder.h"

#include <exception>
#include <utility>

#include "platform/MainQueue.h"
#include "sharing/LocalScreenMedia.h"

namespace marv::sharing {

namespace {

// The stack refuses to destroy a capture that still runs, and a refused capture would tick on for
// ever once nothing refers to it: stop it first, then destroy it however the stop ends.
void stopAndDestroy(const std::shared_ptr<LocalScreenMedia>& media) {
    media->stop()->then([media](const rtc::Promise::Value&) { media->destroy(); },
                        [media](const std::exception_ptr&) { media->destroy(); });
}

}  // namespace

rtc::PromisePtr LocalMediaHolder::start(std::uint32_t windowId, bool isWindow, double scaleX,
                                        double scaleY) {
    auto result = rtc::Promise::create();
    // The scale factors become the media's dpi width and height.
    auto media = std::make_shared<LocalScreenMedia>(windowId, scaleX, scaleY, isWindow);
    std::shared_ptr<LocalScreenMedia> earlier;
    {
        std::lock_guard lock(mutex_);
        _layoutManager = std::make_shared<rtc::LayoutManager>();
        // The new media holds the slot from here on, whether or not the initialise below succeeds.
        earlier = std::exchange(_localMedia, media);
    }
    if (earlier) {
        // The replaced media is stopped outside the lock; this call does not wait for its stop.
        stopAndDestroy(earlier);
    }
    // initialize may throw; the exception becomes the rejection, and the capture is not started.
    try {
        media->initialize();
    } catch (...) {
        result->reject(std::current_exception());
        return result;
    }
    media->start()->then([result](const rtc::Promise::Value& value) { result->resolve(value); },
                         [result](const std::exception_ptr& error) { result->reject(error); });
    return result;
}

rtc::PromisePtr LocalMediaHolder::stop() {
    auto result = rtc::Promise::create();
    auto media = this->media();
    if (!media) {
        result->resolve();
        return result;
    }
    std::weak_ptr<LocalMediaHolder> weak = weak_from_this();
    media->stop()->then(
        [weak, media, result](const rtc::Promise::Value&) {
            auto self = weak.lock();
            // Without a layout manager (released, or taken by an earlier stop), the stop resolves
            // here and this media is not destroyed by this call.
            bool hasLayoutManager = false;
            if (self) {
                std::lock_guard lock(self->mutex_);
                hasLayoutManager = self->_layoutManager != nullptr;
            }
            if (!hasLayoutManager) {
                result->resolve();
                return;
            }
            platform::MainQueue::main().post([weak, media, result] {
                if (auto self = weak.lock()) {
                    rtc::LayoutManagerPtr layoutManager;
                    std::shared_ptr<LocalScreenMedia> current;
                    {
                        std::lock_guard lock(self->mutex_);
                        layoutManager = std::exchange(self->_layoutManager, nullptr);
                        // A newer start may have replaced the media meanwhile; that one stays.
                        if (self->_localMedia == media) {
                            current = std::exchange(self->_localMedia, nullptr);
                        }
                    }
                    if (layoutManager) {
                        layoutManager->removeRemoteViews();
                        layoutManager->unsetLocalView();
                    }
                    if (current) {
                        current->destroy();
                    }
                }
                // The promise resolves even when the holder was gone by the time the main queue
                // ran.
                result->resolve();
            });
        },
        [result](const std::exception_ptr& error) { result->reject(error); });
    return result;
}

void LocalMediaHolder::release() {
    std::shared_ptr<LocalScreenMedia> media;
    {
        std::lock_guard lock(mutex_);
        // The slot and layout manager are emptied under the lock; the stop and destroy then run
        // outside it.
        media = std::exchange(_localMedia, nullptr);
        _layoutManager.reset();
    }
    if (media) {
        stopAndDestroy(media);
    }
}

std::shared_ptr<LocalScreenMedia> LocalMediaHolder::media() const {
    std::lock_guard lock(mutex_);
    return _localMedia;
}

}  // namespace marv::sharing
