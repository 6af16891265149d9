#pragma once

#include <memory>

// Kept opaque here so that headers holding elements need no GStreamer headers.
struct _GstElement;

namespace marv::rtc::gst {

// Drops the reference an ElementRef holds.
struct ElementUnref {
    void operator()(_GstElement* element) const noexcept;
};

// One reference of our own to a GStreamer element (not a floating one: take it with
// gst_object_ref_sink), dropped when the handle goes.
using ElementRef = std::unique_ptr<_GstElement, ElementUnref>;

}  // namespace marv::rtc::gst
