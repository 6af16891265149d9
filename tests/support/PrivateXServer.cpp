#include "support/PrivateXServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace marv::testsupport {

namespace {

pid_t spawn(std::vector<std::string> args, int closeFd = -1) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (closeFd >= 0) {
        posix_spawn_file_actions_addclose(&actions, closeFd);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

void stop(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

bool managed(Display* display) {
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                       &type, &format, &count, &after, &data);
    const bool found = data && count == 1;
    if (data) {
        XFree(data);
    }
    return found;
}

}  // namespace

std::unique_ptr<PrivateXServer> PrivateXServer::start(int width, int height,
                                                      const std::vector<Monitor>& monitors,
                                                      std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::unique_ptr<PrivateXServer> server(new PrivateXServer);
    int fds[2];
    if (pipe(fds) != 0) {
        return nullptr;
    }
    server->xvfb_ =
        spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
               std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
               "+extension", "RANDR", "+extension", "XTEST", "+extension", "Composite"},
              fds[0]);
    close(fds[1]);
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    while (server->xvfb_ > 0 &&
           poll(&ready, 1,
                static_cast<int>(
                    std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               until - std::chrono::steady_clock::now())
                                               .count()))) == 1 &&
           read(fds[0], &c, 1) == 1 && c != '\n') {
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
        return nullptr;
    }
    server->displayName_ = ":" + number;
    Display* display = XOpenDisplay(server->displayName_.c_str());
    if (!display) {
        return nullptr;
    }
    server->display_ = display;
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& wanted = monitors[i];
        // The primary monitor takes the server's one output, which retires the monitor that the
        // server makes for that output by itself.
        const bool takesOutput = wanted.primary && resources && resources->noutput > 0;
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display, takesOutput ? 1 : 0);
        const std::string name = "TEST-" + std::to_string(i);
        monitor->name = XInternAtom(display, name.c_str(), False);
        monitor->primary = wanted.primary;
        monitor->automatic = False;
        monitor->x = wanted.x;
        monitor->y = wanted.y;
        monitor->width = wanted.width;
        monitor->height = wanted.height;
        // About 96 dots per inch.
        monitor->mwidth = wanted.width * 254 / 960;
        monitor->mheight = wanted.height * 254 / 960;
        if (takesOutput) {
            monitor->outputs[0] = resources->outputs[0];
        }
        XRRSetMonitor(display, root, monitor);
        XFree(monitor);
    }
    if (resources) {
        XRRFreeScreenResources(resources);
    }
    XSync(display, False);

    const char* rc = std::getenv("MARV_SOURCE_DIR");
    std::vector<std::string> openbox = {"openbox"};
    if (rc) {
        openbox.push_back("--config-file");
        openbox.push_back(std::string(rc) + "/tests/support/openbox-rc.xml");
    }
    // openbox finds its display in DISPLAY.
    const char* previous = std::getenv("DISPLAY");
    const std::string saved = previous ? previous : "";
    setenv("DISPLAY", server->displayName_.c_str(), 1);
    server->openbox_ = spawn(openbox);
    if (previous) {
        setenv("DISPLAY", saved.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    if (server->openbox_ <= 0) {
        return nullptr;
    }
    // Waits on another process: poll the root for the window manager's check window.
    while (!managed(display)) {
        if (std::chrono::steady_clock::now() > until) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return server;
}

PrivateXServer::~PrivateXServer() {
    stop(openbox_);
    if (display_) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
    stop(xvfb_);
}

}  // namespace marv::testsupport
