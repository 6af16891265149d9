/*
 * Wraps a GStreamer launch description that is fed through an appsrc named "src". create()
 * initialises GStreamer, parses the description, finds the appsrc (and, when asked, sets the
 * location of an element named "file"), starts the pipeline and checks the bus for an early error.
 * push() copies each chunk into a new buffer and hands it to the appsrc; the first bus error or
 * refused push sets a failed flag that stops every later push at once. finish() sends
 * end-of-stream, waits for EOS or an error, then stops the pipeline.
 */
#include "rtc/AppSrcPipeline.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace marv::rtc {

namespace {

// GStreamer wants an element brought to the NULL state before its last reference is dropped, so
// the deleter does both in that order.
struct ElementUnref {
    void operator()(GstElement* element) const {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    }
};

struct ObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};

bool ensureGstreamer(std::string& error) {
    GError* failure = nullptr;
    if (!gst_init_check(nullptr, nullptr, &failure)) {
        error = failure != nullptr ? failure->message : "GStreamer cannot be initialised";
        if (failure != nullptr) {
            g_error_free(failure);
        }
        return false;
    }
    return true;
}

// Takes the first error waiting on the bus, if any.
bool takeBusError(GstElement* pipeline, std::string& error) {
    // gst_element_get_bus returns a new reference, which ObjectUnref releases; the pop does not
    // block.
    std::unique_ptr<GstBus, ObjectUnref> bus(gst_element_get_bus(pipeline));
    GstMessage* message = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR);
    if (message == nullptr) {
        return false;
    }
    GError* failure = nullptr;
    gst_message_parse_error(message, &failure, nullptr);
    error = failure != nullptr ? failure->message : "pipeline error";
    if (failure != nullptr) {
        g_error_free(failure);
    }
    gst_message_unref(message);
    return true;
}

}  // namespace

// source holds its own reference from gst_bin_get_by_name; being declared after pipeline, it is
// released first when Impl is destroyed.
struct AppSrcPipeline::Impl {
    std::unique_ptr<GstElement, ElementUnref> pipeline;
    std::unique_ptr<GstElement, ObjectUnref> source;
    bool failed = false;
};

AppSrcPipeline::AppSrcPipeline(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AppSrcPipeline::~AppSrcPipeline() = default;

std::unique_ptr<AppSrcPipeline> AppSrcPipeline::create(
    const std::string& description, const std::optional<std::string>& fileLocation,
    std::string& error) {
    if (!ensureGstreamer(error)) {
        return nullptr;
    }
    GError* failure = nullptr;
    GstElement* parsed = gst_parse_launch(description.c_str(), &failure);
    // gst_parse_launch can return a partial pipeline together with an error, so the error is
    // checked and the partial pipeline freed.
    if (failure != nullptr) {
        error = failure->message;
        g_error_free(failure);
        if (parsed != nullptr) {
            gst_object_unref(parsed);
        }
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    // Ownership moves into impl before any lookup, so each early return below stops and frees the
    // parsed pipeline.
    impl->pipeline.reset(parsed);
    impl->source.reset(gst_bin_get_by_name(GST_BIN(parsed), "src"));
    if (!impl->source || !GST_IS_APP_SRC(impl->source.get())) {
        error = "pipeline has no appsrc named src";
        return nullptr;
    }
    if (fileLocation) {
        std::unique_ptr<GstElement, ObjectUnref> file(gst_bin_get_by_name(GST_BIN(parsed), "file"));
        if (!file) {
            error = "pipeline has no element named file";
            return nullptr;
        }
        g_object_set(file.get(), "location", fileLocation->c_str(), nullptr);
    }
    if (gst_element_set_state(parsed, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // A bus message, when one was posted, says more than the generic text.
        if (!takeBusError(parsed, error)) {
            error = "pipeline cannot start";
        }
        return nullptr;
    }
    // A start that did not fail outright may already have posted an error; it is reported here
    // rather than on the first push.
    if (takeBusError(parsed, error)) {
        return nullptr;
    }
    return std::unique_ptr<AppSrcPipeline>(new AppSrcPipeline(std::move(impl)));
}

bool AppSrcPipeline::push(const std::uint8_t* data, std::size_t size,
                          std::optional<std::uint64_t> ptsNs, bool deltaUnit, std::string& error) {
    if (impl_->failed) {
        error = "pipeline has failed";
        return false;
    }
    // Errors are posted asynchronously by streaming threads, so a failure surfaces at the first
    // push after it was posted.
    if (takeBusError(impl_->pipeline.get(), error)) {
        impl_->failed = true;
        return false;
    }
    GstBuffer* buffer = gst_buffer_new_memdup(data, size);
    if (ptsNs) {
        GST_BUFFER_PTS(buffer) = *ptsNs;
    }
    if (deltaUnit) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    }
    // Takes the buffer over.
    GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(impl_->source.get()), buffer);
    if (flow != GST_FLOW_OK) {
        impl_->failed = true;
        error = std::string("push refused: ") + gst_flow_get_name(flow);
        return false;
    }
    return true;
}

void AppSrcPipeline::finish(std::chrono::milliseconds timeout) {
    GstElement* pipeline = impl_->pipeline.get();
    // After a failure end-of-stream cannot reach the sinks, so the wait is skipped. Example: a 500
    // ms timeout waits 500 × GST_MSECOND = 500,000,000 ns.
    if (!impl_->failed) {
        gst_app_src_end_of_stream(GST_APP_SRC(impl_->source.get()));
        std::unique_ptr<GstBus, ObjectUnref> bus(gst_element_get_bus(pipeline));
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus.get(), static_cast<GstClockTime>(timeout.count()) * GST_MSECOND,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        // EOS, error or timeout all lead to the same stop below; the message is only released.
        if (message != nullptr) {
            gst_message_unref(message);
        }
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
}

}  // namespace marv::rtc
