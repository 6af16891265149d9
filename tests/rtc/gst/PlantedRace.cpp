// A data race of our own that GStreamer calls back into: a buffer probe on fakesrc's pad, called
// by libgstreamer on its streaming thread, bumps a plain counter while the main thread bumps it
// too, with no lock between them. The report's stack of the streaming thread shows the library
// frame that called the probe, which a race: line naming the library would match. Built only with
// ThreadSanitizer; scripts/tsan.sh runs it first and fails the phase unless the sanitizer reports
// the race in plantedRaceBump (and fails the process): when it passes, the suppressions in
// tests/tsan.supp hide races in our code whenever a library frame is on the stack.
#include <gst/gst.h>

#include <cstdio>

namespace {

int bumps = 0;

// Not inlined: the report names it, and the script looks for the name.
__attribute__((noinline)) void plantedRaceBump() {
    bumps = bumps + 1;
}

GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo*, gpointer) {
    plantedRaceBump();
    return GST_PAD_PROBE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "fakesrc name=source num-buffers=2000 sizetype=fixed sizemax=16 "
        "! fakesink sync=false",
        &error);
    if (!pipeline) {
        std::fprintf(stderr, "no pipeline: %s\n", error ? error->message : "?");
        return 2;
    }
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    GstPad* pad = gst_element_get_static_pad(source, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, nullptr, nullptr);
    gst_object_unref(pad);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = nullptr;
    while (!(end = gst_bus_pop_filtered(
                 bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)))) {
        plantedRaceBump();
        g_usleep(100);
    }
    gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(source);
    gst_object_unref(pipeline);
    std::printf("bumps: %d\n", bumps);
    return 0;
}
