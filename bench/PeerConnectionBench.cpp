// CPU and memory of sharing a 1600 x 900 screen at 3.3 frames per second to 1 and to 5 peer
// connections in one process. Each viewer is a separate process (the browser test's peer in
// viewer mode, decoding what it receives), so the figures are the sharing process's alone: one
// encode per frame, then per connection payloading, SRTP, the socket and the connection's own
// threads and timers. Goal: 5 connections <= 1.5 x the CPU of 1.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include <atomic>
#include <chrono>
#include <thread>

#include "rtc/AudioStream.h"
#include "rtc/DataStream.h"
#include "rtc/SyntheticScreen.h"
#include "rtc/VideoStream.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "rtc/gst/PeerLink.h"
#include "rtc/gst/TestMedia.h"

namespace marv::rtc {
namespace {

using namespace std::chrono_literals;

// A viewer in its own process, signalled over its standard input and output in the JSON wire
// forms, one message a line.
class ViewerProcess {
public:
    // Forks the browser peer as a viewer with its standard input and output on two pipes. If a
    // pipe cannot be made it returns early: pid_ stays -1, both streams stay null, send drops
    // every line and no reader thread is started.
    explicit ViewerProcess(const PeerConnectionPtr& sharer) : sharer_(sharer) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
            return;
        }
        pid_ = fork();
        // In the child the pipe ends become standard input and output before exec; _exit(127) is
        // reached only when the exec fails.
        if (pid_ == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            close(toChild[1]);
            close(fromChild[0]);
            execl(MARV_BROWSER_PEER, MARV_BROWSER_PEER, "1600", "900", "ff000000", "viewer",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent closes the child's ends so that fgets in the reader sees end of file once the
        // child is gone.
        close(toChild[0]);
        close(fromChild[1]);
        input_ = fdopen(toChild[1], "w");
        output_ = fdopen(fromChild[0], "r");
        // Each local candidate the sharer gathers goes to the viewer as a "candidate" line; the
        // handler holds a plain this.
        sharer->addLocalCandidateHandler(
            [this](PeerConnection&, const Candidate& c) { send("candidate " + c.toJson()); });
        // Started last, once both streams are open, since read uses output_ and may call into
        // sharer_.
        reader_ = std::thread([this] { read(); });
    }

    // Order matters: killing and reaping the child closes its output, so the reader's fgets
    // returns and the join can finish. The streams are closed only after the join, so the reader
    // never touches a closed stream.
    ~ViewerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        if (input_) {
            std::fclose(input_);
        }
        if (output_) {
            std::fclose(output_);
        }
    }

    // When the offer resolves it becomes the local description and is sent as a "description"
    // line; the copied pointer keeps the connection alive for the callback.
    void offer() {
        auto sharer = sharer_;
        sharer->createOffer()->then([this, sharer](const std::any& value) {
            auto offer = std::any_cast<SessionDescription>(value);
            sharer->setLocalDescription(offer);
            send("description " + offer.toJson());
        });
    }

private:
    // The offer callback and the candidate handler may send from different threads; the mutex
    // keeps their lines whole and in one piece each.
    void send(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (input_) {
            std::fputs((line + "\n").c_str(), input_);
            std::fflush(input_);
        }
    }

    // Each line is "kind payload", split at the first space: "candidate {...}" gives kind
    // "candidate" and the JSON payload, and a line with no space is all kind with an empty
    // payload. Unknown kinds and payloads that fail to parse are ignored.
    void read() {
        char buffer[65536];
        while (output_ && std::fgets(buffer, sizeof buffer, output_)) {
            std::string line(buffer);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
            const auto space = line.find(' ');
            const std::string kind = line.substr(0, space);
            const std::string payload = space == std::string::npos ? "" : line.substr(space + 1);
            if (kind == "description") {
                if (auto answer = SessionDescription::fromJson(payload)) {
                    sharer_->setRemoteDescription(*answer);
                }
            } else if (kind == "candidate") {
                if (auto candidate = Candidate::fromJson(payload)) {
                    sharer_->addIceCandidate(*candidate);
                }
            }
        }
    }

    PeerConnectionPtr sharer_;
    pid_t pid_ = -1;
    std::FILE* input_ = nullptr;
    std::FILE* output_ = nullptr;
    std::mutex mutex_;
    std::thread reader_;
};

// getrusage with RUSAGE_SELF sums every thread of the process, so the connections' own threads
// count too.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Minor page faults of this process so far: fresh picture-sized buffers show here, one fault per
// page touched for the first time.
double minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

// On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes; it is the peak so far,
// not the current size.
double maxRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Every connection gets its own streams, but all of them are built over the same local media.
PeerConnectionPtr makeSharerConnection(const std::shared_ptr<LocalMedia>& local) {
    // The sharer's own remote media decodes whatever a viewer might send (nothing here).
    auto remote = testing::initializedRemoteMedia();
    return PeerConnection::create(
        {std::make_shared<AudioStream>(local, remote), std::make_shared<VideoStream>(local, remote),
         std::make_shared<DataStream>(std::make_shared<DataChannel>("screen-share-data"))});
}

// Installs a loopback-only factory, starts one viewer process per connection and skips with an
// error unless all connections are Connected within 15 s. The connections are closed at the end,
// with up to 5 s allowed for them to reach Closed.
void BM_ShareScreenToConnections(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    gst::GstPeerConnection::Options options;
    options.loopbackOnly = true;
    PeerConnectionFactory::install(std::make_shared<gst::GstPeerConnectionFactory>(options));

    auto local = testing::startedLocalMedia();
    std::vector<PeerConnectionPtr> sharers;
    std::vector<std::unique_ptr<ViewerProcess>> viewers;
    for (int i = 0; i < connections; ++i) {
        sharers.push_back(makeSharerConnection(local));
        viewers.push_back(std::make_unique<ViewerProcess>(sharers.back()));
        viewers.back()->offer();
    }
    const bool connected = testing::waitUntil(
        [&] {
            for (const auto& c : sharers) {
                if (c->state() != ConnectionState::Connected) {
                    return false;
                }
            }
            return true;
        },
        15s);
    if (!connected) {
        state.SkipWithError("connections did not connect");
        return;
    }

    // The sink counts every encoded VP8 frame produced by the local media, keyframes and bytes
    // alike.
    std::atomic<int> keyFrames = 0;
    std::atomic<std::size_t> bytes = 0;
    const auto counter =
        local->addEncodedVideoSink(VideoCodec::VP8, [&](const EncodedVideoFrame& f) {
            keyFrames += f.keyFrame ? 1 : 0;
            bytes += f.data ? f.data->size() : 0;
        });
    marv::testing::SyntheticScreen screen(1600, 900);
    constexpr auto kInterval = 300ms;
    constexpr int kFrames = 34;
    for (auto _ : state) {
        const double cpuStart = cpuSeconds();
        const double faultsStart = minorFaults();
        const auto wallStart = std::chrono::steady_clock::now();
        auto next = wallStart;
        // Deadlines are cumulative from wallStart, so a late wake-up does not push back later
        // frames: 34 frames × 300 ms ≈ 10.2 s.
        for (int frame = 0; frame < kFrames; ++frame) {
            screen.typeGlyph();
            // Frames 9, 19 and 29 also scroll, which gives three scrolls in a run.
            if (frame % 10 == 9) {
                screen.scrollLine();
            }
            local->source()->raiseFrame(VideoFrame(screen.buffer()));
            next += kInterval;
            std::this_thread::sleep_until(next);
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double cpu = cpuSeconds() - cpuStart;
        state.SetIterationTime(wall);
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
        state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / kFrames;
        state.counters["faults_per_frame"] = (minorFaults() - faultsStart) / kFrames;
    }
    state.counters["max_rss_mb"] = maxRssMb();
    state.counters["key_frames"] = keyFrames.load();
    // The bytes are divided by the nominal 34 × 0.3 = 10.2 s, not by the measured wall time: for
    // example 255 000 bytes × 8 / 1000 = 2040 kbit, and 2040 / 10.2 = 200 kbit/s.
    state.counters["kbit_per_s"] = bytes.load() * 8.0 / 1000.0 / (kFrames * 0.3);
    // The sink's lambda captures locals by reference, so it is removed before they go out of
    // scope.
    local->removeEncodedVideoSink(counter);
    for (auto& c : sharers) {
        c->close();
    }
    testing::waitUntil(
        [&] {
            for (const auto& c : sharers) {
                if (c->state() != ConnectionState::Closed) {
                    return false;
                }
            }
            return true;
        },
        5s);
}

// One iteration for each of 1 and 5 connections; the time reported is the measured wall time of
// the frame loop.
BENCHMARK(BM_ShareScreenToConnections)
    ->Arg(1)
    ->Arg(5)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marv::rtc

BENCHMARK_MAIN();
