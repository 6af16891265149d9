/*
 * Captures audio through a GStreamer pipeline built from sourceElement_, converted and resampled
 * to config_, and ending in an appsink whose new-sample callback passes each buffer's samples to
 * deliver(). start() builds and starts the pipeline under the mutex and does nothing while one
 * runs; stop() detaches it under the mutex and tears it down outside; destroy() stops and then
 * clears the handler. The handler is copied under the lock and called outside it, so setHandler()
 * can run while samples flow.
 */
#include "rtc/AudioCaptureSource.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <utility>

#include "rtc/Exception.h"
#include "rtc/Log.h"
#include "rtc/MediaTexts.h"

namespace marv::rtc {

// Setting the NULL state stops the streaming thread before the reference is dropped.
struct AudioCaptureSource::Pipeline {
    GstElement* element = nullptr;
    ~Pipeline() {
        if (element != nullptr) {
            gst_element_set_state(element, GST_STATE_NULL);
            gst_object_unref(element);
        }
    }
};

namespace {

// Runs on GStreamer's streaming thread; user is the source registered in start(). It returns OK
// even when the handler throws, so capture keeps going.
GstFlowReturn onNewSample(GstAppSink* sink, gpointer user) {
    auto* source = static_cast<AudioCaptureSource*>(user);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        return GST_FLOW_OK;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        try {
            // The byte count is halved into samples; e.g. a 3840-byte buffer gives 1920 samples,
            // 960 stereo frames.
            source->deliver(std::span<const std::int16_t>(
                reinterpret_cast<const std::int16_t*>(map.data), map.size / sizeof(std::int16_t)));
        } catch (...) {
            // Exceptions must not cross into GStreamer's C code; they are logged and the buffer is
            // still unmapped below.
            Log::error(MediaTexts::kLogTag, std::string(MediaTexts::kAudioCaptureHandlerFailed),
                       std::current_exception());
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace

AudioCaptureSource::AudioCaptureSource(AudioConfig config, std::string sourceElement)
    : config_(config), sourceElement_(std::move(sourceElement)) {}

AudioCaptureSource::~AudioCaptureSource() {
    destroy();
}

void AudioCaptureSource::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void AudioCaptureSource::deliver(std::span<const std::int16_t> samples) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // The copy lets the handler run without the lock held.
        handler = handler_;
    }
    if (handler) {
        handler(samples);
    }
}

PromisePtr AudioCaptureSource::start() {
    std::lock_guard lock(mutex_);
    if (pipeline_) {
        return Promise::resolved();
    }
    GError* failure = nullptr;
    if (!gst_init_check(nullptr, nullptr, &failure)) {
        if (failure != nullptr) {
            g_error_free(failure);
        }
        return Promise::rejected(
            std::make_exception_ptr(Exception(std::string(MediaTexts::kNoAudioInput))));
    }
    // Example: config {48000, 2} gives caps rate=48000,channels=2. drop=true with max-buffers=16
    // makes the appsink drop buffers rather than hold up the source when the handler falls behind.
    const std::string description =
        sourceElement_ +
        " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,layout=interleaved,rate=" +
        std::to_string(config_.clockRate) + ",channels=" + std::to_string(config_.channelCount) +
        " ! appsink name=sink sync=false max-buffers=16 drop=true";
    auto pipeline = std::make_unique<Pipeline>();
    pipeline->element = gst_parse_launch(description.c_str(), &failure);
    // A description naming a missing element still yields a partial pipeline, with the error.
    const bool parsed = failure == nullptr && pipeline->element != nullptr;
    if (failure != nullptr) {
        g_error_free(failure);
    }
    if (!parsed) {
        return Promise::rejected(
            std::make_exception_ptr(Exception(std::string(MediaTexts::kNoAudioInput))));
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline->element), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onNewSample;
    // this is passed without a destroy notify; the destructor reaches stop(), which destroys the
    // pipeline, before the object goes.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);
    gst_element_set_state(pipeline->element, GST_STATE_PLAYING);
    // A live capture source reaches PLAYING without prerolling; anything else within the wait
    // means the device could not be opened.
    const GstStateChangeReturn reached =
        gst_element_get_state(pipeline->element, nullptr, nullptr, 5 * GST_SECOND);
    // The wait is at most five seconds; returning here destroys the local Pipeline, which stops
    // it.
    if (reached != GST_STATE_CHANGE_SUCCESS && reached != GST_STATE_CHANGE_NO_PREROLL) {
        return Promise::rejected(
            std::make_exception_ptr(Exception(std::string(MediaTexts::kNoAudioInput))));
    }
    pipeline_ = std::move(pipeline);
    return Promise::resolved();
}

PromisePtr AudioCaptureSource::stop() {
    std::unique_ptr<Pipeline> pipeline;
    {
        std::lock_guard lock(mutex_);
        pipeline.swap(pipeline_);
    }
    // Destroyed outside the lock: stopping waits for the streaming thread, which may be waiting
    // for the lock in deliver().
    pipeline.reset();
    return Promise::resolved();
}

void AudioCaptureSource::destroy() {
    // Once the pipeline is gone no callback can run, so clearing the handler afterwards cannot
    // race deliver().
    stop();
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
}

}  // namespace marv::rtc
