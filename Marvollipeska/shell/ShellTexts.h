#pragma once

#include <string_view>

// The fixed texts of the desktop shell. Names, placeholders and grouping follow docs/texts.md.
namespace marv::shell::texts {

// Log tags.

// The media stack's log tag of the session driver.
inline constexpr std::string_view kLogTag = "MainWindowViewController";
// The remote-control injection's log tag.
inline constexpr std::string_view kInjectorLogTag = "RemoteControlInjector";

// Wire names: other parts and other processes depend on these.

// Posted on the default notification center, with the application delegate as object, once the
// TURN credentials are stored and the conference service has its ICE servers.
inline constexpr std::string_view kOnAuthenticated = "onAuthenticated";

// The local socket through which a second start hands its launch link to the running instance
// (in the user's runtime folder, or in a folder of this name plus "-<uid>" in the temporary
// folder).
inline constexpr std::string_view kInstanceName = "Marvollipeska";

// Owners of windows the window chooser never lists.
inline constexpr std::string_view kWindowServerOwner = "Window Server";
inline constexpr std::string_view kDockOwner = "Dock";

// The page the browser button opens, so that a browser window comes up to be shared.
inline constexpr std::string_view kBrowserPage = "https://marvollipeska.app/";

// Starts every status line on standard output; scripts and the end-to-end tests read them.
inline constexpr std::string_view kStatusLinePrefix = "Status: ";

// Log lines.

// Error lines written to the media stack's log with the failing operation's exception attached.
// "%@" is part of the text: nothing is substituted into it.
inline constexpr std::string_view kLogCouldNotStartLocalMedia = "Could not start local media. %@";
inline constexpr std::string_view kLogCouldNotJoinConference = "Could not join conference. %@";
inline constexpr std::string_view kLogCouldNotStopLocalMedia = "Could not stop local media";
// The remote-control injection's lines, one per burst of dropped messages.
inline constexpr std::string_view kLogRemoteInputDropped =
    "Remote input dropped: too much is waiting";
inline constexpr std::string_view kLogRemoteControlDropped =
    "Remote control messages dropped: too many are waiting";

// Stands in for every query value of a launch link in the system log: the values carry the
// access and refresh tokens.
inline constexpr std::string_view kRedacted = "<redacted>";

// The start of the line that says why a start neither ran nor handed its link over.
inline constexpr std::string_view kInstanceRefused = "Marvollipeska: launch link not handed over: ";

// The program stops with this when the storyboard has no main view controller.
inline constexpr std::string_view kMissingMainViewController =
    "Why cant i find MainViewController? - Check Main.storyboard";

// The program entry refuses to start with these when a setting for the run is unusable; "{0}"
// is the setting's value.
inline constexpr std::string_view kNoExtraCaCertificate =
    "MARVOLLIPESKA_EXTRA_CA: no PEM certificate in {0}";
inline constexpr std::string_view kBadRealtimeEndpoint =
    "MARVOLLIPESKA_REALTIME_ENDPOINT: not wss://host[:port], nor ws:// to 127.0.0.1 or [::1]: {0}";
inline constexpr std::string_view kBadTurnHost =
    "MARVOLLIPESKA_TURN_HOST: not a host name or IP address: {0}";
// Written by the program entry when it runs without an X display.
inline constexpr std::string_view kNoXDisplay =
    "No X display: windows cannot be listed or captured.";

// Texts shown to the user.

// The product name: every window of ours carries it in its title, and the window chooser hides
// windows whose title holds it (case-sensitive).
inline constexpr std::string_view kProductName = "Marvollipeska";

// Printed by the program entry while it waits for a launch link.
inline constexpr std::string_view kWaitingForLaunchLink =
    "Marvollipeska is running and waits for a launch link.";

// The status line of the popover.
inline constexpr std::string_view kAuthenticated = "Authenticated.";
inline constexpr std::string_view kAccessDenied = "Access denied.";
inline constexpr std::string_view kStartingScreenSharing = "Starting screen sharing...";
inline constexpr std::string_view kMediaStartedConnecting = "Media Started. Connecting...";
inline constexpr std::string_view kCouldNotStartLocalMedia = "Could not start local media.";
inline constexpr std::string_view kCouldNotJoinConference = "Could not join conference.";
inline constexpr std::string_view kWatingForPeer = "Wating for peer.";
inline constexpr std::string_view kConnected = "Connected.";
inline constexpr std::string_view kNotConnected = "Not Connected.";
inline constexpr std::string_view kCouldNotStopLocalMedia = "Could not stop local media";

// Buttons of the popover.
inline constexpr std::string_view kEndButton = "End";
inline constexpr std::string_view kQuitButton = "Quit";

// The window chooser.
inline constexpr std::string_view kUntitledWindow = "Window";
inline constexpr std::string_view kDesktopTitle = "Desktop";
inline constexpr std::string_view kChooserError =
    "Some windows do not say their title; they are listed as \"Window\".";
inline constexpr std::string_view kRefreshButton = "Refresh";
inline constexpr std::string_view kShareDesktopButton = "Share Desktop";
inline constexpr std::string_view kOpenBrowserButton = "Open Browser";

// The annotation toolbar and the region selector; both titles hold the product name.
inline constexpr std::string_view kToolbarTitle = "Marvollipeska Toolbar";
inline constexpr std::string_view kRegionTitle = "Marvollipeska Region";
inline constexpr std::string_view kPointerButton = "Pointer";
inline constexpr std::string_view kDrawButton = "Draw";
inline constexpr std::string_view kEraseButton = "Erase";

}  // namespace marv::shell::texts
