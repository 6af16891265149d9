// The far side of the browser interoperability test: one of our peer connections, laid out like
// a conference connection (audio, video, data "screen-share-data") and sharing a solid-colour
// picture, signalled over standard input and output in the JSON wire forms, one message a line:
//   in:  "offer" (create and send an offer), "description <json>", "candidate <json>"
//   out: "description <json>", "candidate <json>", "state <name>", "text <received text>"
// Arguments: width height colour (hex 0xAARRGGBB) [latency|viewer]. With "viewer" it sends no
// video and decodes what it receives (a remote viewer for benchmarks). With "latency" the picture
// cycles through a palette, one colour per raise, and each raise is reported as "raised <palette
// index> <wall-clock ms>" so that the browser's decode time of each colour can be matched to its
// raise.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "rtc/AudioStream.h"
#include "rtc/DataChannel.h"
#include "rtc/DataStream.h"
#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/VideoStream.h"
#include "rtc/gst/GstPeerConnectionFactory.h"
#include "rtc/gst/TestMedia.h"
#include "support/StandardErrorLog.h"

using namespace marv::rtc;

namespace {

std::mutex outputMutex;

void emit(const std::string& kind, const std::string& payload) {
    std::lock_guard lock(outputMutex);
    std::cout << kind << ' ' << payload << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 1 ? std::atoi(argv[1]) : 320;
    const int height = argc > 2 ? std::atoi(argv[2]) : 240;
    const std::uint32_t colour = argc > 3 ? std::stoul(argv[3], nullptr, 16) : 0xFFE07020u;
    const std::string mode = argc > 4 ? argv[4] : "";
    const bool latency = mode == "latency";
    const bool viewer = mode == "viewer";
    constexpr std::uint32_t kPalette[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00,
                                          0xFF00FFFF, 0xFFFF00FF, 0xFFFFFFFF, 0xFF000000};

    Log::setProvider(std::make_shared<marv::support::StandardErrorLog>("peer", outputMutex));

    gst::GstPeerConnection::Options options;
    options.loopbackOnly = true;
    PeerConnectionFactory::install(std::make_shared<gst::GstPeerConnectionFactory>(options));

    // A sharer encodes VP8 or H.264, whichever the browser accepts (VP8 preferred).
    auto local = viewer ? nullptr : testing::startedLocalMedia({VideoCodec::VP8, VideoCodec::H264});
    auto remote = testing::initializedRemoteMedia();
    auto channel = std::make_shared<DataChannel>("screen-share-data");
    channel->setOnReceive([](DataChannel&, const DataChannelMessage& message) {
        emit("text", message.text.value_or("<binary>"));
    });
    auto connection = PeerConnection::create({std::make_shared<AudioStream>(local, remote),
                                              std::make_shared<VideoStream>(local, remote),
                                              std::make_shared<DataStream>(channel)});
    connection->addStateChangeHandler(
        [](PeerConnection& c) { emit("state", std::string(toString(c.state()))); });
    connection->addLocalCandidateHandler(
        [](PeerConnection&, const Candidate& candidate) { emit("candidate", candidate.toJson()); });

    auto report = [](const std::exception_ptr& error) {
        emit("error", Exception::describe(error));
    };
    auto sendDescription = [connection, report](const std::any& value) {
        auto description = std::any_cast<SessionDescription>(value);
        connection->setLocalDescription(description)->fail(report);
        emit("description", description.toJson());
    };

    std::atomic<bool> running = true;
    std::thread frames([&] {
        std::size_t raised = 0;
        while (running) {
            if (local && connection->state() == ConnectionState::Connected) {
                if (latency) {
                    const std::size_t index = raised++ % std::size(kPalette);
                    auto picture =
                        testing::SolidColourSource::picture(width, height, kPalette[index]);
                    const auto wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count();
                    local->source()->raiseFrame(VideoFrame(std::move(picture)));
                    emit("raised", std::to_string(index) + " " + std::to_string(wallMs));
                } else {
                    local->source()->raise(width, height, colour);
                }
            }
            // The capture's pace in latency runs; faster otherwise, to connect tests quickly.
            std::this_thread::sleep_for(std::chrono::milliseconds(latency ? 300 : 100));
        }
    });

    std::string line;
    while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string kind = line.substr(0, space);
        const std::string payload = space == std::string::npos ? "" : line.substr(space + 1);
        if (kind == "offer") {
            connection->createOffer()->then(sendDescription, report);
        } else if (kind == "description") {
            auto description = SessionDescription::fromJson(payload);
            if (!description) {
                continue;
            }
            const bool offer = description->isOffer();
            auto applied = connection->setRemoteDescription(*description);
            if (offer) {
                applied
                    ->thenChain(
                        [connection](const std::any&) { return connection->createAnswer(); })
                    ->then(sendDescription, report);
            } else {
                applied->fail(report);
            }
        } else if (kind == "candidate") {
            if (auto candidate = Candidate::fromJson(payload)) {
                connection->addIceCandidate(*candidate);
            }
        } else if (kind == "quit") {
            break;
        }
    }
    running = false;
    frames.join();
    connection->close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 0;
}
