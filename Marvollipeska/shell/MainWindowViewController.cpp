#include "shell/MainWindowViewController.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

#include "backend/AuthService.h"
#include "backend/Environment.h"
#include "backend/Tenant.h"
#include "platform/DesktopServices.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"
#include "rtc/EventCallback.h"
#include "rtc/Log.h"
#include "sharing/ScreenShareService.h"
#include "shell/KeyBoardMap.h"
#include "shell/MainQueueDelay.h"
#include "shell/RegionSelectorScene.h"
#include "shell/RegionSelectorViewController.h"
#include "shell/ScreenHelper.h"
#include "shell/ScreenShareAction.h"
#include "shell/SelectWindowViewController.h"
#include "shell/ShellTexts.h"
#include "shell/Storyboard.h"
#include "shell/StoryboardSegue.h"

namespace marv::shell {

namespace {

using Weak = std::weak_ptr<MainWindowViewController>;

// Each half of a remote right click waits this long, as the remote side expects.
constexpr std::chrono::milliseconds kRightClickPause{500};
constexpr std::int64_t kLargestKeyCode = 65535;

QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Runs `step` on the main queue with the controller, when it still exists. The controller is only
// ever locked there, so it is never destroyed on another thread.
void onMain(Weak weak, std::function<void(MainWindowViewController&)> step) {
    platform::MainQueue::main().post([weak = std::move(weak), step = std::move(step)] {
        if (auto self = weak.lock()) {
            step(*self);
        }
    });
}

void showStatus(const Weak& weak, std::string_view text) {
    onMain(weak,
           [text = std::string(text)](MainWindowViewController& self) { self.setStatus(text); });
}

void logError(std::string_view message, const std::exception_ptr& error = nullptr) {
    rtc::Log::error(texts::kLogTag, std::string(message), error);
}

// A position outside the shared area (or not a number) lands on its nearest edge.
float clampFraction(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    return std::clamp(value, 0.0f, 1.0f);
}

}  // namespace

std::shared_ptr<MainWindowViewController> MainWindowViewController::freshController() {
    auto controller = std::dynamic_pointer_cast<MainWindowViewController>(
        Storyboard::main()->instantiateControllerWithIdentifier(
            Storyboard::kMainWindowViewController));
    if (!controller) {
        qFatal("%s", std::string(texts::kMissingMainViewController).c_str());
    }
    return controller;
}

std::shared_ptr<MainWindowViewController> MainWindowViewController::make() {
    return std::shared_ptr<MainWindowViewController>(new MainWindowViewController);
}

MainWindowViewController::~MainWindowViewController() {
    platform::NotificationCenter::defaultCenter()->removeObserver(this);
}

std::weak_ptr<MainWindowViewController> MainWindowViewController::weakSelf() {
    return std::static_pointer_cast<MainWindowViewController>(shared_from_this());
}

QString MainWindowViewController::title() const {
    return ViewController::title();
}

QWidget* MainWindowViewController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    lblStatus = new QLabel(qstring(texts::kNotConnected), view);
    lblStatus->setMinimumWidth(220);
    auto* buttons = new QHBoxLayout;
    btnEndScreenSharing = new QPushButton(qstring(texts::kEndButton), view);
    btnQuit = new QPushButton(qstring(texts::kQuitButton), view);
    buttons->addWidget(btnEndScreenSharing);
    buttons->addWidget(btnQuit);
    layout->addWidget(lblStatus);
    layout->addLayout(buttons);
    btnEndScreenSharing->hide();
    QObject::connect(btnEndScreenSharing, &QPushButton::clicked, view,
                     [this] { OnEndScreenSharing(); });
    QObject::connect(btnQuit, &QPushButton::clicked, view, [this] { OnQuit(); });
    return view;
}

void MainWindowViewController::viewDidLoad() {
    lblStatus->setWordWrap(true);
    Weak weak = weakSelf();
    platform::NotificationCenter::defaultCenter()->addObserver(
        this, std::string(texts::kOnAuthenticated), nullptr, [weak](const platform::Notification&) {
            onMain(weak, [](MainWindowViewController& self) { self.onAuthenticated(); });
        });
}

void MainWindowViewController::viewWillAppear() {
    ScreenHelper::getScreenInfo(ScreenWidth, ScreenHeight, dpiWidthFactor, dpiHeightFacor,
                                scaleFactor);
}

void MainWindowViewController::setStatus(std::string text) {
    onMain(weakSelf(), [text = std::move(text)](MainWindowViewController& self) {
        // Also on standard output, one line each, for whoever started the program (a script, the
        // end-to-end tests): the popover is the only other place the status shows.
        std::cout << "Status: " << text << std::endl;
        if (self.lblStatus) {
            self.lblStatus->setText(QString::fromStdString(text));
        }
    });
}

void MainWindowViewController::showConnected() {
    onMain(weakSelf(), [](MainWindowViewController& self) {
        if (self.btnQuit) {
            self.btnQuit->hide();
        }
        if (self.btnEndScreenSharing) {
            self.btnEndScreenSharing->show();
        }
        self.setStatus(std::string(texts::kConnected));
    });
}

void MainWindowViewController::resetButtons() {
    if (btnEndScreenSharing) {
        btnEndScreenSharing->hide();
    }
    if (btnQuit) {
        btnQuit->show();
    }
    if (currentRegionSelector) {
        // The overlay holds this controller strongly as its delegate: dropping it here ends
        // that cycle with the session.
        auto overlay = std::move(currentRegionSelector);
        overlay->closeOverlay();
    }
}

void MainWindowViewController::showNotConnected() {
    onMain(weakSelf(), [](MainWindowViewController& self) { self.resetButtons(); });
    setStatus(std::string(texts::kNotConnected));
}

void MainWindowViewController::onAuthenticated() {
    setStatus(std::string(texts::kAuthenticated));
    backend::Tenant(std::static_pointer_cast<backend::TenantDelegate>(weakSelf().lock()))
        .getTenantId();
}

void MainWindowViewController::didFinishGetTenantId(
    std::shared_ptr<backend::GetTenantIdResult> result) {
    // The payload is read here, with the result, as the tenant call read its token.
    auto payload = backend::AuthService::currentPayload();
    onMain(weakSelf(), [result, payload](MainWindowViewController& self) {
        if (!result->success) {
            self.setStatus(std::string(texts::kAccessDenied));
            return;
        }
        if (!payload) {
            // Replaced by a failed later sequence meanwhile: nothing to prepare the session for.
            return;
        }
        const std::string sessionId = result->tenantId + "/" + payload->meetingId + "/screenshare";
        self._screenShareService = sharing::ScreenShareService::shared();
        auto& service = *self._screenShareService;
        service.setSessionId(sessionId);
        service.setUsername(payload->username);
        self.installCallbacks(service);
        self.performSegueWithIdentifier(Storyboard::kShowWindowSelect, &self);
    });
}

void MainWindowViewController::installCallbacks(sharing::IScreenShareService& service) {
    // Held weakly: the service lives for the whole process, the controller only as long as its
    // popover.
    Weak weak = weakSelf();
    service.setOnConnect(rtc::EventCallback::make([weak] { showStatus(weak, texts::kConnected); }));
    service.setOnClientConnected(rtc::EventCallback::make(
        [weak] { onMain(weak, [](MainWindowViewController& self) { self.showConnected(); }); }));
    service.setOnMessageReceived(
        rtc::EventCallback::make([weak](const std::any& sender, const std::any& message) {
            if (auto self = weak.lock()) {
                self->queueRemoteMessage(sender, message);
                // Never released here: the last reference is let go on the main queue.
                onMain(weak, [self](MainWindowViewController&) {});
            }
        }));
    service.setOnDisconnect(rtc::EventCallback::make(
        [weak] { onMain(weak, [](MainWindowViewController& self) { self.endScreenSharing(); }); }));
}

void MainWindowViewController::didSelectWindow(std::shared_ptr<WindowItem> item) {
    if (!item) {
        quit();
        return;
    }
    currentItem = item;
    setStatus(std::string(texts::kStartingScreenSharing));
    if (auto service = _screenShareService) {
        Weak weak = weakSelf();
        service->startLocalMedia(item->_windowId, item->_isWindow, dpiWidthFactor, dpiHeightFacor)
            ->thenChain(
                [weak, service](const rtc::Promise::Value&) {
                    showStatus(weak, texts::kMediaStartedConnecting);
                    return service->connect();
                },
                [weak](const std::exception_ptr& error) {
                    showStatus(weak, texts::kCouldNotStartLocalMedia);
                    logError(texts::kLogCouldNotStartLocalMedia, error);
                })
            ->fail([weak](const std::exception_ptr& error) {
                showStatus(weak, texts::kCouldNotJoinConference);
                logError(texts::kLogCouldNotJoinConference, error);
            })
            ->then([weak](const rtc::Promise::Value&) { showStatus(weak, texts::kWatingForPeer); });
    }
    const std::uint32_t windowId = item->_windowId;
    onMain(weakSelf(),
           [windowId](MainWindowViewController& self) { self.activateOwnerApp(windowId); });
    onMain(weakSelf(), [](MainWindowViewController& self) {
        self.performSegueWithIdentifier(Storyboard::kShowRegionSelector, &self);
    });
}

void MainWindowViewController::activateOwnerApp(std::uint32_t windowId) {
    const auto entries = platform::WindowServer::get()->windowList(
        {.onScreenOnly = true, .excludeDesktopElements = true});
    for (const auto& entry : entries) {
        if (entry.number != windowId) {
            continue;
        }
        auto workspace = platform::Workspace::get();
        if (entry.ownerPid && workspace->isApplicationRunning(*entry.ownerPid)) {
            // The shared window alone: the owner's other windows stay as they are (a minimised
            // one restored would cover the shared window and take the remote clicks).
            workspace->activateWindow(entry.number);
        }
        return;
    }
}

void MainWindowViewController::endScreenSharing() {
    if (isCleaning) {
        return;
    }
    isCleaning = true;
    releaseHeldButton();
    if (auto service = _screenShareService) {
        Weak weak = weakSelf();
        service->disconnect()
            ->thenChain([service](const rtc::Promise::Value&) { return service->stopLocalMedia(); },
                        [weak](const std::exception_ptr& error) {
                            showStatus(weak, texts::kCouldNotStopLocalMedia);
                            logError(texts::kLogCouldNotStopLocalMedia, error);
                        })
            ->then(
                [weak, service](const rtc::Promise::Value&) {
                    onMain(weak, [service](MainWindowViewController& self) {
                        service->cleanup();
                        self._screenShareService = nullptr;
                        self.isCleaning = false;
                    });
                },
                [weak](const std::exception_ptr& error) {
                    showStatus(weak, texts::kCouldNotStopLocalMedia);
                    logError(texts::kLogCouldNotStopLocalMedia, error);
                    onMain(weak, [](MainWindowViewController& self) { self.isCleaning = false; });
                });
    }
    showNotConnected();
    if (!_screenShareService) {
        // No chain will clear the guard: without this every later end request would be ignored.
        isCleaning = false;
    }
}

void MainWindowViewController::quit() {
    platform::NotificationCenter::defaultCenter()->removeObserver(this);
    auto service = _screenShareService;
    if (!service) {
        platform::DesktopServices::get()->terminate();
        return;
    }
    Weak weak = weakSelf();
    auto finish = [weak] {
        onMain(weak, [](MainWindowViewController& self) {
            if (self._screenShareService) {
                self._screenShareService->cleanup();
            }
            self._screenShareService = nullptr;
            platform::DesktopServices::get()->terminate();
        });
    };
    service->stopLocalMedia()->then([finish](const rtc::Promise::Value&) { finish(); },
                                    [finish](const std::exception_ptr&) { finish(); });
}

void MainWindowViewController::OnEndScreenSharing() {
    endScreenSharing();
}

void MainWindowViewController::OnQuit() {
    quit();
}

void MainWindowViewController::prepareForSegue(const StoryboardSegue& segue,
                                               ViewController* sender) {
    if (segue.identifier == Storyboard::kShowWindowSelect) {
        if (auto chooser = std::dynamic_pointer_cast<SelectWindowViewController>(
                segue.destinationController)) {
            chooser->delegate = std::static_pointer_cast<SelectWindowDelegate>(weakSelf().lock());
        }
    } else if (segue.identifier == Storyboard::kShowRegionSelector) {
        auto scene = std::dynamic_pointer_cast<RegionSelectorScene>(segue.destinationController);
        if (!scene) {
            return;
        }
        auto overlay = scene->regionSelector();
        overlay->sharedWinId =
            currentItem ? std::optional<std::uint32_t>(currentItem->_windowId) : std::nullopt;
        overlay->delegate = std::static_pointer_cast<RegionSelectorDelegate>(weakSelf().lock());
        if (currentItem) {
            overlay->isWindow = currentItem->_isWindow;
        }
        currentRegionSelector = overlay;
    }
}

void MainWindowViewController::queueRemoteMessage(const std::any& sender, const std::any& message) {
    const auto* received = std::any_cast<sharing::ScreenShareMessage>(&message);
    if (!received) {
        return;
    }
    onMain(weakSelf(),
           [m = *received](MainWindowViewController& self) { self.enqueueRemoteMessage(m); });
}

void MainWindowViewController::enqueueRemoteMessage(sharing::ScreenShareMessage message) {
    pendingMessages_.push_back(std::move(message));
    drainRemoteMessages();
}

void MainWindowViewController::drainRemoteMessages() {
    while (!rightClickRunning_ && !pendingMessages_.empty()) {
        auto message = std::move(pendingMessages_.front());
        pendingMessages_.pop_front();
        handleRemoteMessage(std::move(message));
    }
}

void MainWindowViewController::windowBounds(const platform::WindowInfo& entry,
                                            std::uint32_t windowId,
                                            std::optional<platform::WindowBounds>& rect) {
    if (entry.number == windowId) {
        rect = entry.bounds;
    }
}

bool MainWindowViewController::remoteInputAllowed() const {
    // Input only while the viewer holds control: "give-control" with false takes it back.
    return _screenShareService && _screenShareService->hasControl();
}

void MainWindowViewController::handleRemoteMessage(sharing::ScreenShareMessage m) {
    if (isDebug) {
        setStatus(m.toJson());
    }
    float X0 = 0;
    float Y0 = 0;
    float W = 0;
    float H = 0;
    if (!currentItem) {
        // All zeros.
    } else if (currentItem->_isWindow) {
        std::optional<platform::WindowBounds> rect;
        for (const auto& entry : platform::WindowServer::get()->windowList({})) {
            windowBounds(entry, currentItem->_windowId, rect);
        }
        if (rect) {
            X0 = static_cast<float>(rect->x);
            Y0 = static_cast<float>(rect->y);
            W = static_cast<float>(rect->width);
            H = static_cast<float>(rect->height);
        }
    } else if (auto frame = platform::Screens::get()->desktopBounds()) {
        X0 = static_cast<float>(frame->x);
        Y0 = static_cast<float>(frame->y);
        W = static_cast<float>(frame->width);
        H = static_cast<float>(frame->height);
    }
    if (m.orginX != orginX) {
        m.posX = 1 - m.posX;
    }
    if (m.orginY != orginY) {
        m.posY = 1 - m.posY;
    }
    m.posX = clampFraction(m.posX);
    m.posY = clampFraction(m.posY);
    const float x = X0 + W * m.posX;
    const float y = (static_cast<float>(ScreenHeight) - Y0 - H) + H * m.posY;

    const auto& actions = ScreenShareAction::shared();
    if (m.action == actions.MOVE_ACTION) {
        if (remoteInputAllowed()) {
            postMouseMove(x, y);
        }
    } else if (m.action == actions.MOUSE_DOWN_LEFT || m.action == actions.MOUSE_UP_LEFT) {
        if (remoteInputAllowed()) {
            toggleLeftButton(x, y);
        }
    } else if (m.action == actions.MOUSE_DOWN_RIGHT || m.action == actions.MOUSE_UP_RIGHT) {
        if (remoteInputAllowed()) {
            postRightClick(x, y);
        }
    } else if (m.action == actions.CONTROL_ACTION) {
        // After the end of a session there is no service whose flag could change.
        if (_screenShareService) {
            _screenShareService->setHasControl(m.hasControl);
        }
    } else if (m.action == actions.KEY_DOWN) {
        if (remoteInputAllowed()) {
            pressKey(m);
        }
    } else if (m.action == actions.QUIT_APP) {
        endScreenSharing();
    } else if (m.action == actions.STATS) {
        if (!m.isPresenter) {
            backend::Environment::capResolution(m.bitRateScore);
        }
    }
}

std::optional<platform::EventPoint> MainWindowViewController::eventPoint(float x, float y) const {
    const auto frame = platform::Screens::get()->mainScreenFrame();
    if (!frame) {
        return std::nullopt;
    }
    return platform::EventPoint{static_cast<double>(x), frame->height - static_cast<double>(y)};
}

void MainWindowViewController::postPointer(float x, float y, PointerPost post) {
    const auto point = eventPoint(x, y);
    if (!point) {
        return;
    }
    lastPoint_ = *point;
    (*platform::EventPoster::get().*post)(*point);
}

void MainWindowViewController::postMouseMove(float x, float y) {
    postPointer(x, y,
                isMouseDown ? &platform::EventPoster::leftDrag : &platform::EventPoster::mouseMove);
}

void MainWindowViewController::toggleLeftButton(float x, float y) {
    isMouseDown = !isMouseDown;
    postPointer(x, y,
                isMouseDown ? &platform::EventPoster::leftDown : &platform::EventPoster::leftUp);
}

void MainWindowViewController::postRightClick(float x, float y) {
    // The pauses run on timers: the user interface stays alive, and later remote messages wait
    // in order until the click is complete.
    rightClickRunning_ = true;
    Weak weak = weakSelf();
    runAfter(kRightClickPause, [weak, x, y] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->postPointer(x, y, &platform::EventPoster::rightDown);
        runAfter(kRightClickPause, [weak, x, y] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->postPointer(x, y, &platform::EventPoster::rightUp);
            self->rightClickRunning_ = false;
            self->drainRemoteMessages();
        });
    });
}

void MainWindowViewController::pressKey(const sharing::ScreenShareMessage& m) {
    std::int64_t key = m.key;
    if (m.orginX != orginX || m.orginY != orginY) {
        if (auto mac = KeyBoardMap().macForPc(key)) {
            key = *mac;
        }
    }
    if (key < 0 || key > kLargestKeyCode) {
        return;
    }
    // Down and up together: a key left down on X repeats without end.
    platform::EventPoster::get()->keyPressMac(key);
}

void MainWindowViewController::releaseHeldButton() {
    if (!isMouseDown) {
        return;
    }
    isMouseDown = false;
    platform::EventPoster::get()->leftUp(lastPoint_);
}

}  // namespace marv::shell
