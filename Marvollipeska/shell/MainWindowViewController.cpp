#include "shell/MainWindowViewController.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QtGlobal>

#include <iostream>

#include "backend/AuthService.h"
#include "backend/Tenant.h"
#include "platform/DesktopServices.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"
#include "rtc/EventCallback.h"
#include "rtc/Log.h"
#include "sharing/ScreenShareService.h"
#include "shell/RegionSelectorScene.h"
#include "shell/RegionSelectorViewController.h"
#include "shell/RemoteControlInjector.h"
#include "shell/ScreenHelper.h"
#include "shell/SelectWindowViewController.h"
#include "shell/ShellTexts.h"
#include "shell/Storyboard.h"
#include "shell/StoryboardSegue.h"
#include "shell/TextConversion.h"

namespace marv::shell {

namespace {

using Weak = std::weak_ptr<MainWindowViewController>;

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

// The second argument of the service's message callback, which holds a ScreenShareMessage.
void handOver(RemoteControlInjector& injector, const std::any& message) {
    if (const auto* received = std::any_cast<sharing::ScreenShareMessage>(&message)) {
        injector.receive(*received);
    }
}

void logError(std::string_view message, const std::exception_ptr& error = nullptr) {
    rtc::Log::error(texts::kLogTag, std::string(message), error);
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
    auto controller = std::shared_ptr<MainWindowViewController>(new MainWindowViewController);
    Weak weak = controller;
    RemoteControlInjector::Hooks hooks;
    hooks.quitApp = [weak] {
        if (auto self = weak.lock()) {
            self->endScreenSharing();
        }
    };
    if (controller->isDebug) {
        hooks.echo = [weak](std::string text) {
            if (auto self = weak.lock()) {
                self->setStatus(std::move(text));
            }
        };
    }
    controller->injector_ = RemoteControlInjector::make(std::move(hooks));
    return controller;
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
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setMinimumWidth(220);
    auto* buttons = new QHBoxLayout;
    btnEndScreenSharing = new QPushButton(qstring(texts::kEndButton), view);
    btnQuit = new QPushButton(qstring(texts::kQuitButton), view);
    btnEndScreenSharing->setObjectName(QStringLiteral("btnEndScreenSharing"));
    btnQuit->setObjectName(QStringLiteral("btnQuit"));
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
        std::cout << texts::kStatusLinePrefix << text << std::endl;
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
        self.prepareService(sharing::ScreenShareService::shared(),
                            result->tenantId + "/" + payload->meetingId + "/screenshare",
                            payload->username);
        self.chooserWaiting = false;
        self.performSegueWithIdentifier(Storyboard::kShowWindowSelect, &self);
    });
}

void MainWindowViewController::prepareService(std::shared_ptr<sharing::IScreenShareService> service,
                                              std::string sessionId, std::string username) {
    _screenShareService = std::move(service);
    if (!_screenShareService) {
        return;
    }
    _screenShareService->setSessionId(std::move(sessionId));
    _screenShareService->setUsername(std::move(username));
    installCallbacks(*_screenShareService);
}

void MainWindowViewController::installCallbacks(sharing::IScreenShareService& service) {
    // Held weakly: the service lives for the whole process, the controller only as long as its
    // popover.
    Weak weak = weakSelf();
    service.setOnConnect(rtc::EventCallback::make([weak] { showStatus(weak, texts::kConnected); }));
    service.setOnClientConnected(rtc::EventCallback::make(
        [weak] { onMain(weak, [](MainWindowViewController& self) { self.showConnected(); }); }));
    // Straight to the injector, which bounds what waits: a hop per message would let a flood
    // grow the main queue without end. The controller is not locked here, since its last
    // reference must be let go on the main queue.
    std::weak_ptr<RemoteControlInjector> injector = injector_;
    service.setOnMessageReceived(
        rtc::EventCallback::make([injector](const std::any&, const std::any& message) {
            if (auto target = injector.lock()) {
                handOver(*target, message);
            }
        }));
    service.setOnDisconnect(rtc::EventCallback::make([weak, injector] {
        // Remote input stops before the hop: what waits on the main queue ahead of the end must
        // not reach the desktop any more.
        if (auto target = injector.lock()) {
            target->cutOff();
        }
        onMain(weak, [](MainWindowViewController& self) { self.endScreenSharing(); });
    }));
}

void MainWindowViewController::didSelectWindow(std::shared_ptr<WindowItem> item) {
    if (!item) {
        quit();
        return;
    }
    currentItem = item;
    // Remote input belongs to this choice from now on, never to an earlier one.
    injector_->beginSession(_screenShareService, item->_windowId, item->_isWindow);
    sessionRunning = true;
    chooserWaiting = false;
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

void MainWindowViewController::selectWindowDidCancel() {
    // A chooser of a later sign-in closed during a session: the session goes on.
    if (sessionRunning || !_screenShareService) {
        return;
    }
    chooserWaiting = true;
    showNotConnected();
}

bool MainWindowViewController::offerChooserAgain() {
    if (!chooserWaiting || sessionRunning || !_screenShareService) {
        return false;
    }
    chooserWaiting = false;
    performSegueWithIdentifier(Storyboard::kShowWindowSelect, this);
    return true;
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
    // Remote input stops here, whatever the end chain below waits for.
    injector_->endSession();
    if (isCleaning) {
        return;
    }
    isCleaning = true;
    sessionRunning = false;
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
    injector_->endSession();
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

void MainWindowViewController::queueRemoteMessage(const std::any&, const std::any& message) {
    handOver(*injector_, message);
}

std::shared_ptr<sharing::IScreenShareService> MainWindowViewController::screenShareService() const {
    return _screenShareService;
}

std::shared_ptr<WindowItem> MainWindowViewController::chosenItem() const {
    return currentItem;
}

std::shared_ptr<RegionSelectorViewController> MainWindowViewController::regionSelector() const {
    return currentRegionSelector;
}

bool MainWindowViewController::endUnderWay() const {
    return isCleaning;
}

double MainWindowViewController::screenWidth() const {
    return ScreenWidth;
}

double MainWindowViewController::screenHeight() const {
    return ScreenHeight;
}

}  // namespace marv::shell
