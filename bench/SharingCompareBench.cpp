// Per-frame CPU of our sharing tick (grab, redraw with strokes, ARGB -> I420, VP8 encode) against
// the same work done by a GStreamer pipeline and by ffmpeg, side by side on the same X screen
// (1920 x 1080 grabbed, 1600 x 900 encoded, 3.3 frames per second), with content that changes
// like typing, like scrolling a page and like a terminal printing text. The content is painted by
// a child process of this program, so its cost is in no candidate's figure; the X server's work
// is in none either. The candidates take turns in rounds (--rounds=N, 3 by default; each round
// starts with another candidate), so that a change of the machine's load falls on all of them;
// each measurement reports the load average it began at.
//
// CPU per frame = (user + system CPU of the candidate's process over the run) / frames made. Our
// tick runs in this process; the other two run as child processes, whose frames are counted at
// their nominal rate. Every encoder runs on one thread: ffmpeg's automatic thread count makes
// libvpx's idle workers spin, about ten times the CPU of the work itself at this frame rate. Needs
// an X display (scripts/bench.sh gives one), gst-launch-1.0 and ffmpeg.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AnnotationStrokes.h"
#include "BenchRounds.h"
#include "EncodingDelegate.h"
#include "ScreenContent.h"
#include "platform/x11/X11WindowServer.h"
#include "rtc/DataBuffer.h"
#include "rtc/VideoBuffer.h"
#include "sharing/DrawModel.h"
#include "sharing/ScreenRecorder.h"

namespace {

using namespace std::chrono_literals;
using marv::bench::Content;
using marv::bench::contentName;
using marv::bench::kMovingContents;
using marv::sharing::DrawStroke;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr auto kTick = 300ms;
constexpr double kFramesPerSecond = 10.0 / 3.0;
constexpr auto kWarmUp = 3s;
constexpr auto kRun = 15s;

// ---- The painter: a child process drawing on a window that covers the screen ------------------

[[noreturn]] void paint(Content content) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::_Exit(1);
    }
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, screen);
    Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, kScreenWidth,
                                  kScreenHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    GC ink = XCreateGC(display, window, 0, nullptr);
    GC paper = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, ink, 0x202020);
    XSetForeground(display, paper, 0xFFFFFF);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    // Glyphs of 9 x 16 pixels on lines of 20; a word break now and then.
    constexpr int kGlyphW = 9, kGlyphH = 16, kLine = 20, kMargin = 40;
    // The terminal: a window of 100 columns by 36 lines, light text on dark, on a grey desktop.
    constexpr int kTermX = 120, kTermY = 90, kTermColumns = 100, kTermLines = 36;
    constexpr int kTermW = kTermColumns * (kGlyphW + 1) + 8, kTermH = kTermLines * kLine + 8;
    GC termInk = XCreateGC(display, window, 0, nullptr);
    GC termPaper = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, termInk, 0xD0D0D0);
    XSetForeground(display, termPaper, 0x1E1E1E);
    if (content == Content::Terminal) {
        GC desktop = XCreateGC(display, window, 0, nullptr);
        XSetForeground(display, desktop, 0x707888);
        XFillRectangle(display, window, desktop, 0, 0, kScreenWidth, kScreenHeight);
        XFillRectangle(display, window, termPaper, kTermX, kTermY, kTermW, kTermH);
    }
    int column = 0, row = 0;
    unsigned seed = 7;
    for (;;) {
        seed = seed * 1103515245u + 12345u;
        if (content == Content::Typing) {
            // About ten keystrokes a second.
            if ((seed >> 16) % 6 != 0) {
                XFillRectangle(display, window, ink, kMargin + column * (kGlyphW + 1),
                               kMargin + row * kLine, kGlyphW, kGlyphH);
            }
            if (++column >= 150) {
                column = 0;
                if (++row >= 48) {
                    row = 0;
                    XFillRectangle(display, window, paper, 0, 0, kScreenWidth, kScreenHeight);
                }
            }
        } else if (content == Content::Terminal) {
            // Two lines of build output printed about ten times a second: the text moves up by
            // two lines and the new ones appear at the bottom.
            const int top = kTermY + 4;
            const int bottom = top + kTermLines * kLine;
            XCopyArea(display, window, window, termInk, kTermX, top + 2 * kLine, kTermW,
                      (kTermLines - 2) * kLine, kTermX, top);
            XFillRectangle(display, window, termPaper, kTermX, bottom - 2 * kLine, kTermW,
                           2 * kLine);
            for (int line = 0; line < 2; ++line) {
                seed = seed * 1103515245u + 12345u;
                const int glyphs = 20 + static_cast<int>((seed >> 16) % 80);
                for (int i = 0; i < glyphs; ++i) {
                    if ((i * 5 + static_cast<int>(seed >> 22)) % 7 != 0) {
                        XFillRectangle(display, window, termInk, kTermX + 4 + i * (kGlyphW + 1),
                                       bottom - (2 - line) * kLine + 2, kGlyphW, kGlyphH);
                    }
                }
            }
        } else {
            // A page scrolling by one line about ten times a second.
            XCopyArea(display, window, window, ink, 0, kLine, kScreenWidth, kScreenHeight - kLine,
                      0, 0);
            XFillRectangle(display, window, paper, 0, kScreenHeight - kLine, kScreenWidth, kLine);
            const int glyphs = 40 + static_cast<int>((seed >> 16) % 110);
            for (int i = 0; i < glyphs; ++i) {
                if ((i * 7 + static_cast<int>(seed >> 20)) % 6 != 0) {
                    XFillRectangle(display, window, ink, kMargin + i * (kGlyphW + 1),
                                   kScreenHeight - kLine + 2, kGlyphW, kGlyphH);
                }
            }
        }
        XSync(display, False);
        std::this_thread::sleep_for(100ms);
    }
}

// ---- Child processes ----------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Starts argv[0] with its arguments; with waitReady, waits for the child to print a line first.
std::unique_ptr<Child> spawn(const std::vector<std::string>& args, bool waitReady) {
    int out[2];
    if (::pipe(out) != 0) {
        return nullptr;
    }
    auto child = std::make_unique<Child>();
    child->pid = ::fork();
    if (child->pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        for (const auto& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    ::close(out[1]);
    if (waitReady) {
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
        }
    }
    ::close(out[0]);
    return child;
}

// User + system CPU of a process so far, in seconds.
double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // After the command name: state is field 3; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = std::stod(field);
        if (n == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ownCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string selfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// CPU per frame (ms) by "candidate/content", one value per round.
std::map<std::string, std::vector<double>>& results() {
    static std::map<std::string, std::vector<double>> values;
    return values;
}

void report(benchmark::State& state, const std::string& name, double cpuSeconds, double frames,
            double wallSeconds, double loadBefore) {
    const double perFrame = frames > 0 ? cpuSeconds * 1000.0 / frames : 0;
    state.SetIterationTime(wallSeconds);
    state.counters["cpu_ms_per_frame"] = perFrame;
    state.counters["frames"] = frames;
    state.counters["cpu_percent_of_core"] = 100.0 * cpuSeconds / wallSeconds;
    state.counters["load_average"] = loadBefore;
    results()[name].push_back(perFrame);
}

// ---- Candidates -------------------------------------------------------------------------------

using marv::bench::loadAverage;
using marv::bench::someStrokes;

void BM_OurTick(benchmark::State& state, Content content) {
    auto server = std::getenv("DISPLAY") ? marv::platform::x11::X11WindowServer::create() : nullptr;
    if (!server) {
        state.SkipWithError("no X display");
        return;
    }
    auto painter = spawn({selfPath(), "--paint", contentName(content)}, true);
    marv::platform::WindowServer::install(server);
    marv::sharing::DrawModel::shared().strokes = someStrokes();
    auto delegate = std::make_shared<marv::bench::EncodingDelegate>();
    auto recorder = std::make_shared<marv::sharing::ScreenRecorder>(0, 1.0, 1.0, false);
    recorder->setDelegate(delegate);
    for (auto _ : state) {
        // Paced like the capture timer; the warm-up covers the first keyframe.
        auto runTicks = [&](std::chrono::steady_clock::duration length) {
            const auto start = std::chrono::steady_clock::now();
            int frames = 0;
            for (auto next = start; next < start + length; next += kTick) {
                std::this_thread::sleep_until(next);
                recorder->fireTimer();
                ++frames;
            }
            return frames;
        };
        runTicks(kWarmUp);
        const double load = loadAverage();
        const double cpuBefore = ownCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const int frames = runTicks(kRun);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        report(state, std::string("ours/") + contentName(content), ownCpuSeconds() - cpuBefore,
               frames, wall, load);
        state.counters["bytes_per_frame"] = static_cast<double>(delegate->bytes) / (frames + 10);
    }
    marv::sharing::DrawModel::shared().strokes.clear();
}

void measureChild(benchmark::State& state, const std::string& name, Content content,
                  const std::vector<std::string>& command) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display");
        return;
    }
    auto painter = spawn({selfPath(), "--paint", contentName(content)}, true);
    for (auto _ : state) {
        auto child = spawn(command, false);
        std::this_thread::sleep_for(kWarmUp);
        if (::waitpid(child->pid, nullptr, WNOHANG) != 0) {
            child->pid = -1;
            state.SkipWithError((command[0] + " ended early (is it installed?)").c_str());
            return;
        }
        const double load = loadAverage();
        const double before = processCpuSeconds(child->pid);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kRun);
        const double cpu = processCpuSeconds(child->pid) - before;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        report(state, name + "/" + contentName(content), cpu, wall * kFramesPerSecond, wall, load);
    }
}

void BM_GStreamer(benchmark::State& state, Content content) {
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    measureChild(state, "gstreamer", content,
                 {"gst-launch-1.0",
                  "-q",
                  "ximagesrc",
                  "display-name=" + display,
                  "use-damage=false",
                  "show-pointer=false",
                  "!",
                  "video/x-raw,framerate=10/3",
                  "!",
                  "videoscale",
                  "!",
                  "video/x-raw,width=1600,height=900",
                  "!",
                  "videoconvert",
                  "!",
                  "video/x-raw,format=I420",
                  "!",
                  "vp8enc",
                  "deadline=1",
                  "cpu-used=8",
                  "!",
                  "fakesink",
                  "sync=false"});
}

void BM_Ffmpeg(benchmark::State& state, Content content) {
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    measureChild(
        state, "ffmpeg", content,
        {"ffmpeg",   "-nostdin",       "-loglevel", "error",       "-f",   "x11grab", "-framerate",
         "10/3",     "-video_size",    "1920x1080", "-draw_mouse", "0",    "-i",      display,
         "-vf",      "scale=1600:900", "-pix_fmt",  "yuv420p",     "-c:v", "libvpx",  "-deadline",
         "realtime", "-cpu-used",      "8",         "-threads",    "1",    "-f",      "null",
         "-"});
}

// Round r runs every content with the candidates in turn, the first one rotating with r.
void registerRounds(int rounds) {
    using Candidate = void (*)(benchmark::State&, Content);
    const std::pair<const char*, Candidate> candidates[] = {
        {"BM_OurTick", BM_OurTick}, {"BM_GStreamer", BM_GStreamer}, {"BM_Ffmpeg", BM_Ffmpeg}};
    for (int round = 0; round < rounds; ++round) {
        for (Content content : kMovingContents) {
            for (int k = 0; k < 3; ++k) {
                const auto& [name, run] = candidates[(round + k) % 3];
                const std::string label = std::string(name) + "/" + contentName(content) +
                                          "/round:" + std::to_string(round + 1);
                benchmark::RegisterBenchmark(label.c_str(), run, content)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--paint") == 0) {
        paint(marv::bench::movingContentNamed(argv[2]));
    }
    registerRounds(marv::bench::takeRounds(argc, argv, 3));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratios the comparison is about, round by round.
    const auto& r = results();
    for (Content each : kMovingContents) {
        const std::string content = contentName(each);
        const auto ours = r.find("ours/" + content);
        for (const char* other : {"gstreamer", "ffmpeg"}) {
            const auto theirs = r.find(std::string(other) + "/" + content);
            if (ours == r.end() || theirs == r.end()) {
                continue;
            }
            std::printf("%s: ours / %s =", content.c_str(), other);
            for (std::size_t n = 0; n < ours->second.size() && n < theirs->second.size(); ++n) {
                const double ratio =
                    theirs->second[n] > 0 ? ours->second[n] / theirs->second[n] : 0;
                std::printf(" %.2f (%.2f vs %.2f ms)", ratio, ours->second[n], theirs->second[n]);
            }
            std::printf("\n");
        }
    }
    return 0;
}
