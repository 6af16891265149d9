#include "rtc/MatroskaAudioFileWriter.h"

namespace marv::rtc {

namespace {

std::string describePipeline(AudioCodec codec, const AudioConfig& config) {
    std::string shape = ",rate=" + std::to_string(config.clockRate) +
                        ",channels=" + std::to_string(config.channelCount);
    std::string caps;
    switch (codec) {
        case AudioCodec::Opus:
            caps = "audio/x-opus,channel-mapping-family=0" + shape;
            break;
        case AudioCodec::G722:
            caps = "audio/G722" + shape;
            break;
        case AudioCodec::PCMU:
            caps = "audio/x-mulaw" + shape;
            break;
        case AudioCodec::PCMA:
            caps = "audio/x-alaw" + shape;
            break;
    }
    // The mux pad is named: left to itself, the parser would link to a video pad.
    return "appsrc name=src format=time caps=" + caps +
           " ! mux.audio_%u matroskamux name=mux ! filesink name=file";
}

}  // namespace

MatroskaAudioFileWriter::MatroskaAudioFileWriter(std::string path, AudioCodec codec,
                                                 AudioConfig config)
    : codec_(codec), description_(describePipeline(codec, config)), file_(std::move(path)) {}

void MatroskaAudioFileWriter::write(std::span<const std::uint8_t> packet,
                                    std::uint64_t timestampUs) {
    // Every audio packet decodes on its own, so any one may begin a file.
    file_.write(description_, packet, timestampUs, true, true);
}

}  // namespace marv::rtc
