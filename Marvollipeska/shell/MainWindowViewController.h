#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include "backend/TenantDelegate.h"
#include "sharing/IScreenShareService.h"
#include "shell/RegionSelectorDelegate.h"
#include "shell/SelectWindowDelegate.h"
#include "shell/ViewController.h"
#include "shell/WindowItem.h"

namespace marv::shell {

class RegionSelectorViewController;
class RemoteControlInjector;

// The popover's content and the driver of one sharing session after another: on
// "onAuthenticated" it asks for the tenant, prepares the conference service and opens the window
// chooser; on a choice it starts the local media and the connection and opens the overlay; it
// ends the session on request and quits. Remote-control messages go to its injector, which runs
// for the chosen window or desktop from the choice to the end of the session.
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

    // Queues the text for the status line. Safe from any thread.
    void setStatus(std::string text);
    void showConnected();
    void resetButtons();
    void showNotConnected();

    // "onAuthenticated": shows "Authenticated." and asks for the tenant identifier.
    void onAuthenticated();
    // Runs on: HTTP worker thread (hops to the main queue).
    void didFinishGetTenantId(std::shared_ptr<backend::GetTenantIdResult> result) override;
    // Makes `service` the conference service of the coming sessions: its session identifier, user
    // name and event callbacks (each replacing what its slot held). Call on the main queue.
    void prepareService(std::shared_ptr<sharing::IScreenShareService> service,
                        std::string sessionId, std::string username);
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

    // The body of the service's message callback: the second argument holds a
    // ScreenShareMessage, which goes to the remote-control injection.
    // Runs on: a media-stack thread or the main queue.
    void queueRemoteMessage(const std::any& sender, const std::any& message);

    // The session state, for reading.
    std::shared_ptr<sharing::IScreenShareService> screenShareService() const;
    std::shared_ptr<WindowItem> chosenItem() const;
    std::shared_ptr<RegionSelectorViewController> regionSelector() const;
    // An end of the session is under way.
    bool endUnderWay() const;
    // The main screen in points, as the last appearance found it.
    double screenWidth() const;
    double screenHeight() const;

    QString title() const override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    MainWindowViewController() = default;
    std::weak_ptr<MainWindowViewController> weakSelf();
    void installCallbacks(sharing::IScreenShareService& service);

    // Nothing sets it; on, every remote message shows in the status line.
    bool isDebug = false;
    QPointer<QLabel> lblStatus;
    std::shared_ptr<sharing::IScreenShareService> _screenShareService;
    // The main screen in points, refreshed on every appearance.
    double ScreenWidth = 0;
    double ScreenHeight = 0;
    double dpiWidthFactor = 0;
    double dpiHeightFacor = 0;
    double scaleFactor = 1.0;
    std::shared_ptr<WindowItem> currentItem;
    std::shared_ptr<RegionSelectorViewController> currentRegionSelector;
    QPointer<QPushButton> btnEndScreenSharing;
    QPointer<QPushButton> btnQuit;
    // An end of the session is under way.
    bool isCleaning = false;
    // From a choice until the session's end.
    bool sessionRunning = false;
    // A chooser closed without a choice and no session ran since.
    bool chooserWaiting = false;
    // Made with the controller; injects for the session that runs.
    std::shared_ptr<RemoteControlInjector> injector_;
};

}  // namespace marv::shell
