#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/x11/X11WindowServer.h"
#include "shell/AppDelegate.h"
#include "shell/Popover.h"
#include "shell/ShellFixture.h"
#include "shell/StatusItem.h"
#include "shell/X11ShellTools.h"
#include "support/HelperProcess.h"

namespace marv::shell {
namespace {

// An XEmbed system tray (trayer) along the top edge of the test display, stopped with the test.
class TrayHost {
public:
    ~TrayHost() { stop(); }

    // `edge`: top or bottom; `tint`: the panel's colour (0xRRGGBB), laid fully over the desktop
    // behind it.
    bool start(const std::string& edge, const std::string& tint) {
        std::vector<std::string> args{"trayer", "--edge",        edge,    "--align",
                                      "right",  "--widthtype",   "pixel", "--width",
                                      "120",    "--height",      "32",    "--transparent",
                                      "true",   "--alpha",       "0",     "--tint",
                                      tint,     "--SetDockType", "true",  "--SetPartialStrut",
                                      "false",  "--expand",      "true"};
        if (!process_.start(std::move(args))) {
            return false;
        }
        // Up once it owns the tray selection and Qt has seen it do so.
        return support::spinUntil(
            [] {
                return x11tools::systemTrayOwner() != 0 && QSystemTrayIcon::isSystemTrayAvailable();
            },
            std::chrono::seconds(15));
    }

    void stop() {
        if (process_.pid() > 0) {
            process_.stop();
            // Gone from the display before the next test looks for a tray.
            support::spinUntil([] { return x11tools::systemTrayOwner() == 0; });
        }
    }

    pid_t pid() const { return process_.pid(); }

private:
    support::HelperProcess process_;
};

// Qt's window for the tray icon that the tray of process `trayPid` embedded, or 0. Looked up
// every time: Qt makes it again when a tray comes or the icon changes, and the window of an
// earlier status item may linger a moment.
std::uint64_t trayIconWindow(pid_t trayPid) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("QSystemTrayIconSys") &&
            x11tools::ownerPidOfTopLevel(widget->winId()) == trayPid) {
            return widget->winId();
        }
    }
    return 0;
}

// The status item in a real system tray: the icon is embedded in the tray, the popover opens
// beside it, and the icon stands out from dark and light panels alike.
class StatusItemTrayTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // The real window server: it tells where the tray put the icon.
        auto server = platform::x11::X11WindowServer::create();
        ASSERT_TRUE(server);
        platform::WindowServer::install(server);
        if (!support::HelperProcess::installed("trayer")) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true") {
                FAIL() << "trayer (Debian package trayer) is missing";
            }
            GTEST_SKIP() << "trayer is not installed";
        }
        if (x11tools::systemTrayOwner() != 0) {
            GTEST_SKIP() << "this display already has a system tray";
        }
    }
};

TEST_F(StatusItemTrayTest, IconSitsInTheTrayAndThePopoverOpensBesideIt) {
    const struct {
        const char* name;
        const char* edge;
        const char* tint;
        bool darkPanel;
    } cases[] = {{"dark panel at the top", "top", "0x000000", true},
                 {"light panel at the top", "top", "0xffffff", false},
                 {"dark panel at the bottom", "bottom", "0x000000", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayHost tray;
        ASSERT_TRUE(tray.start(c.edge, c.tint));
        auto delegate = std::make_shared<AppDelegate>();
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(delegate->statusItem->usesSystemTray());
        EXPECT_FALSE(delegate->statusItem->fallbackButton());

        // Embedded: the icon's window now sits inside the tray's top-level window.
        ASSERT_TRUE(support::spinUntil([&] { return trayIconWindow(tray.pid()) != 0; }));
        std::optional<x11tools::Rect> iconRect;
        ASSERT_TRUE(support::spinUntil([&] {
            iconRect = x11tools::rootGeometry(trayIconWindow(tray.pid()));
            return iconRect && iconRect->width > 0 &&
                   (c.edge == std::string("top") ? iconRect->y < 32 : iconRect->y > 1000);
        }));

        // The popover, open since launch, hangs just below the icon (above it on a bottom panel)
        // and spans its centre.
        QWidget* popover = delegate->popover->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
        std::optional<x11tools::Rect> popoverRect;
        auto describe = [](const std::optional<x11tools::Rect>& rect) {
            return rect ? std::to_string(rect->x) + "," + std::to_string(rect->y) + " " +
                              std::to_string(rect->width) + "x" + std::to_string(rect->height)
                        : std::string("nowhere");
        };
        EXPECT_TRUE(support::spinUntil([&] {
            // Where the icon is now: the tray may lay it out again after taking it in.
            iconRect = x11tools::rootGeometry(trayIconWindow(tray.pid()));
            popoverRect = x11tools::rootGeometry(popover->winId());
            if (!popoverRect || !iconRect) {
                return false;
            }
            const int iconCentre = iconRect->x + iconRect->width / 2;
            const int iconBottom = iconRect->y + iconRect->height;
            const int popoverBottom = popoverRect->y + popoverRect->height;
            const bool beside =
                c.edge == std::string("top")
                    ? popoverRect->y >= iconBottom && popoverRect->y <= iconBottom + 8
                    : popoverBottom <= iconRect->y && popoverBottom >= iconRect->y - 8;
            return beside && popoverRect->x <= iconCentre &&
                   iconCentre < popoverRect->x + popoverRect->width;
        })) << "icon at "
            << describe(iconRect) << "; popover at " << describe(popoverRect);

        // Readable on the panel: enough of the icon's pixels far from the panel's colour.
        const int minimum = iconRect->width * iconRect->height / 10;
        EXPECT_TRUE(support::spinUntil([&] {
            return c.darkPanel ? x11tools::countLuminance(*iconRect, 180, -1) >= minimum
                               : x11tools::countLuminance(*iconRect, 256, 75) >= minimum;
        })) << "light pixels "
            << x11tools::countLuminance(*iconRect, 180, -1) << ", dark pixels "
            << x11tools::countLuminance(*iconRect, 256, 75) << " of "
            << iconRect->width * iconRect->height;

        delegate.reset();
        tray.stop();
    }
}

}  // namespace
}  // namespace marv::shell
