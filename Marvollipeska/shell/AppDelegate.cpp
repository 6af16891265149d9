#include "shell/AppDelegate.h"

#include <QIcon>

#include <limits>

#include "backend/Account.h"
#include "backend/AuthService.h"
#include "backend/Environment.h"
#include "backend/Ice.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "sharing/ScreenShareService.h"
#include "shell/LaunchLink.h"
#include "shell/MainWindowViewController.h"
#include "shell/Popover.h"
#include "shell/ShellTexts.h"
#include "shell/StatusItem.h"

namespace marv::shell {

namespace {

// The mode is read as a signed 64-bit number; the service keeps an int. A value outside int
// keeps its sign but must not wrap round onto another mode (2^32 + 15 is not 15).
int clampMode(std::int64_t mode) {
    if (mode > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    if (mode < std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(mode);
}

}  // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    statusItem = std::make_unique<StatusItem>();
    popover = std::make_unique<Popover>();
    if (statusItem->hasButton()) {
        // Not marked as a mask: desktop trays draw icons as they are (the mask flag is a macOS
        // matter), so the image itself is made to read on dark and light panels.
        statusItem->setImage(QIcon(QStringLiteral(":/TaskBar.xpm")));
        std::weak_ptr<AppDelegate> weak = weak_from_this();
        statusItem->setAction([weak] {
            if (auto self = weak.lock()) {
                self->togglePopover();
            }
        });
    }
    popover->setContentViewController(MainWindowViewController::freshController());
    showPopover();
}

void AppDelegate::togglePopover() {
    if (popover && popover->isShown()) {
        closePopover();
    } else {
        showPopover();
    }
    // A chooser closed without a choice: the status item is the way back to it.
    if (popover) {
        if (auto main = std::dynamic_pointer_cast<MainWindowViewController>(
                popover->contentViewController())) {
            main->offerChooserAgain();
        }
    }
}

void AppDelegate::showPopover() {
    if (statusItem && statusItem->hasButton() && popover) {
        // Asked first: the tray may take the icon in between the two steps.
        const bool placed = statusItem->isPlaced();
        popover->showRelativeToRect(statusItem->buttonGlobalRect());
        if (!placed) {
            // Shown at once all the same, and moved beside the icon once the tray has it.
            std::weak_ptr<AppDelegate> weak = weak_from_this();
            statusItem->whenPlaced([weak] {
                auto self = weak.lock();
                if (self && self->popover->isShown()) {
                    self->popover->showRelativeToRect(self->statusItem->buttonGlobalRect());
                }
            });
        }
    }
}

void AppDelegate::closePopover() {
    if (popover) {
        popover->performClose();
    }
}

void AppDelegate::handleLaunchUrl(std::string_view text) {
    const auto link = LaunchLink::parse(text);
    if (!link) {
        return;
    }
    // The values carry the access and refresh tokens; only their names reach the log.
    platform::SystemLog::get()->write(platform::SystemLogPriority::Notice, link->redacted());
    if (!link->queryReadable()) {
        return;
    }
    const auto& items = link->items();
    if (items.size() < 4 || items.size() > 6) {
        return;
    }
    for (const auto& item : items) {
        if (!item.value) {
            return;
        }
    }
    // The base URLs keep the host they were built with: a link naming another host would send
    // its token there, so it is dropped as a whole.
    if (items.size() == 6 && !backend::Environment::isApiHostOfBuiltUrls(*items[5].value)) {
        return;
    }
    if (items.size() >= 5) {
        sharing::ScreenShareService::mode = clampMode(LaunchLink::parseMode(*items[4].value));
    }
    if (items.size() == 6) {
        backend::Environment::setApiHost(*items[5].value);
    }
    backend::AuthService::setCurrentPayload(std::make_shared<backend::AuthPayload>());
    backend::Account(weak_from_this(), backend::Environment::identityApiUrl())
        .getPayload(*items[0].value, *items[1].value, *items[2].value, *items[3].value);
}

void AppDelegate::didFinishGetPayload(std::shared_ptr<backend::AuthPayload> result) {
    if (!result->success) {
        backend::AuthService::setCurrentPayload(nullptr);
        return;
    }
    backend::AuthService::setCurrentPayload(result);
    requestIce();
}

void AppDelegate::requestIce() {
    backend::Ice(weak_from_this()).getIce();
}

void AppDelegate::didFinishGetIce(std::shared_ptr<backend::GetIceResult> result) {
    if (!result->success) {
        backend::AuthService::setCurrentPayload(nullptr);
        return;
    }
    backend::Environment::setTurnCredentials(result->Username, result->Password);
    sharing::ScreenShareService::shared()->initIceServers();
    platform::NotificationCenter::defaultCenter()->post(std::string(texts::kOnAuthenticated), this);
}

}  // namespace marv::shell
