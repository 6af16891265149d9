#pragma once

#include <any>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "sharing/IScreenShareService.h"
#include "sharing/ScreenShareMessage.h"

namespace marv::sharing {

// What a conference service reported through its four event slots: counts, and the
// remote-control messages with their text arguments. Test fixtures derive from it and attach it
// to the service under test. The slots may run on any thread.
class ServiceEvents {
protected:
    void attach(IScreenShareService& service) {
        service.setOnConnect(rtc::EventCallback::make([this] { ++connects; }));
        service.setOnClientConnected(rtc::EventCallback::make([this] { ++clientConnects; }));
        service.setOnDisconnect(rtc::EventCallback::make([this] { ++disconnects; }));
        service.setOnMessageReceived(
            rtc::EventCallback::make([this](const std::any& text, const std::any& message) {
                std::lock_guard lock(messagesMutex);
                texts.push_back(std::any_cast<std::string>(text));
                messages.push_back(std::any_cast<ScreenShareMessage>(message));
            }));
    }

    std::size_t messageCount() {
        std::lock_guard lock(messagesMutex);
        return messages.size();
    }

    std::vector<ScreenShareMessage> received() {
        std::lock_guard lock(messagesMutex);
        return messages;
    }

    std::atomic<int> connects{0};
    std::atomic<int> clientConnects{0};
    std::atomic<int> disconnects{0};
    std::mutex messagesMutex;
    std::vector<std::string> texts;
    std::vector<ScreenShareMessage> messages;
};

}  // namespace marv::sharing
