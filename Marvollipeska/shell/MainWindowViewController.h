#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <any>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "backend/TenantDelegate.h"
#include "platform/EventPoster.h"
#include "platform/WindowServer.h"
#include "sharing/IScreenShareService.h"
#include "sharing/ScreenShareMessage.h"
#include "shell/RegionSelectorDelegate.h"
#include "shell/SelectWindowDelegate.h"
#include "shell/ViewController.h"
#include "shell/WindowItem.h"

namespace marv::shell {

class RegionSelectorViewController;

// The popover's content and the driver of one sharing session after another: on
// "onAuthenticated" it asks for the tenant, prepares the conference service and opens the window
// chooser; on a choice it starts the local media and the connection and opens the overlay; it
// ends the session on request, quits, and turns remote-control messages into local input.
//
// Every field below is read and written on the main queue only: the notification, the web
// result, the conference callbacks and the promise steps arrive on other threads and hop there
// first. Must be owned by a std::shared_ptr (the web call and the callbacks hold it weakly).
class MainWindowViewController : public ViewController,
                                 public backend::TenantDelegate,
                                 public SelectWindowDelegate,
                                 public RegionSelectorDelegate {
public:
    // A new controller from the storyboard "Main"; stops the program when the storyboard has
    // none.
    static std::shared_ptr<MainWindowViewController> freshController();
    static std::shared_ptr<MainWindowViewController> make();
    ~MainWindowViewController() override;

    bool isDebug = false;
    QPointer<QLabel> lblStatus;
    std::shared_ptr<sharing::IScreenShareService> _screenShareService;
    // The main screen in points, refreshed on every appearance.
    double ScreenWidth = 0;
    double ScreenHeight = 0;
    double dpiWidthFactor = 0;
    double dpiHeightFacor = 0;
    double scaleFactor = 1.0;
    // The local origin convention of remote positions: x from the left, y from the bottom.
    std::int64_t orginX = 0;
    std::int64_t orginY = 1;
    std::shared_ptr<WindowItem> currentItem;
    std::shared_ptr<RegionSelectorViewController> currentRegionSelector;
    QPointer<QPushButton> btnEndScreenSharing;
    QPointer<QPushButton> btnQuit;
    // An end of the session is under way.
    bool isCleaning = false;
    // The left button is held by remote control.
    bool isMouseDown = false;
    // From a choice until the session's end.
    bool sessionRunning = false;
    // A chooser closed without a choice and no session ran since.
    bool chooserWaiting = false;

    // Queues the text for the status line. Safe from any thread.
    void setStatus(std::string text);
    void showConnected();
    void resetButtons();
    void showNotConnected();

    // "onAuthenticated": shows "Authenticated." and asks for the tenant identifier.
    void onAuthenticated();
    // Runs on: HTTP worker thread (hops to the main queue).
    void didFinishGetTenantId(std::shared_ptr<backend::GetTenantIdResult> result) override;
    void didSelectWindow(std::shared_ptr<WindowItem> item) override;
    // The chooser closed without a choice: back to "Not Connected.", the prepared session kept
    // for offerChooserAgain.
    void selectWindowDidCancel() override;
    // Opens the chooser again after one closed without a choice, while no session runs; false
    // when there is nothing to choose for.
    bool offerChooserAgain();
    // Brings the application that owns window `windowId` to the front.
    void activateOwnerApp(std::uint32_t windowId);
    void endScreenSharing() override;
    void quit();
    void OnEndScreenSharing();
    void OnQuit();
    void prepareForSegue(const StoryboardSegue& segue, ViewController* sender) override;

    // Remote control. queueRemoteMessage is the body of the service's message callback: the
    // second argument holds a ScreenShareMessage; it is applied on the main queue, one message
    // after another in arrival order (a right click's pauses hold the later ones back).
    // Runs on: a media-stack thread or the main queue.
    void queueRemoteMessage(const std::any& sender, const std::any& message);
    void handleRemoteMessage(sharing::ScreenShareMessage message);
    // Replaces `rect` with the entry's bounds when the entry is window `windowId`.
    static void windowBounds(const platform::WindowInfo& entry, std::uint32_t windowId,
                             std::optional<platform::WindowBounds>& rect);
    // Points in the bottom-left-origin space of the main screen, points.
    void postMouseMove(float x, float y);
    void toggleLeftButton(float x, float y);
    void postRightClick(float x, float y);

    QString title() const override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    MainWindowViewController() = default;
    std::weak_ptr<MainWindowViewController> weakSelf();
    void installCallbacks(sharing::IScreenShareService& service);
    void enqueueRemoteMessage(sharing::ScreenShareMessage message);
    void drainRemoteMessages();
    using PointerPost = bool (platform::EventPoster::*)(platform::EventPoint);
    // The posted point of a bottom-left-origin point; none without a main screen.
    std::optional<platform::EventPoint> eventPoint(float x, float y) const;
    // Posts one pointer event at the point (nothing without a main screen).
    void postPointer(float x, float y, PointerPost post);
    bool remoteInputAllowed() const;
    void pressKey(const sharing::ScreenShareMessage& message);
    void releaseHeldButton();

    // Remote messages waiting while a right click pauses.
    std::deque<sharing::ScreenShareMessage> pendingMessages_;
    bool rightClickRunning_ = false;
    platform::EventPoint lastPoint_;
};

}  // namespace marv::shell
