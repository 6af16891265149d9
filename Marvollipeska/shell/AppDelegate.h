#pragma once

#include <memory>
#include <string_view>

#include "backend/AccountDelegate.h"
#include "backend/IceDelegate.h"

namespace marv::shell {

class Popover;
class StatusItem;

// The application's root object, logic half: takes launch links and runs the authentication
// sequence (account payload, then TURN credentials, then "onAuthenticated"). That half needs no
// windowing toolkit; the other half (status item and popover) is made by
// applicationDidFinishLaunching, on the main queue of a Qt application. Must be owned by a
// std::shared_ptr: the web calls hold it weakly.
class AppDelegate : public backend::AccountDelegate,
                    public backend::IceDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    AppDelegate();
    ~AppDelegate() override;

    // Makes the status item (its image "TaskBar", its action togglePopover) and the popover with
    // a fresh main view controller, and shows the popover below the status button.
    void applicationDidFinishLaunching();
    // The status button's action: closes the popover when it is shown, shows it otherwise; and
    // opens the window chooser again when one was closed without a choice and no session runs.
    void togglePopover();
    void showPopover();
    void closePopover();

    // Null until applicationDidFinishLaunching; then held for the life of the process.
    std::unique_ptr<StatusItem> statusItem;
    std::unique_ptr<Popover> popover;

    // Handles one launch link. Called on the main thread. A link of the wrong shape, or one whose
    // API host differs from the host the base URLs were built with, is ignored (after its
    // redacted log line when it is a URL reference at all).
    void handleLaunchUrl(std::string_view text);

    // Runs on: HTTP worker thread.
    void didFinishGetPayload(std::shared_ptr<backend::AuthPayload> result) override;
    // Asks for the TURN credentials with the current session payload's access token.
    void requestIce();
    // On success stores the credentials, has the shared conference service build its ICE servers
    // and posts "onAuthenticated" (object: this delegate) on the default notification center,
    // synchronously on this thread.
    // Runs on: HTTP worker thread.
    void didFinishGetIce(std::shared_ptr<backend::GetIceResult> result) override;
};

}  // namespace marv::shell
