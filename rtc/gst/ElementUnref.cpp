/*
 * Drops the element reference an ElementRef owns when the handle goes.
 */
#include "rtc/gst/ElementUnref.h"

#include <gst/gst.h>

namespace marv::rtc::gst {

void ElementUnref::operator()(GstElement* element) const noexcept {
    gst_object_unref(element);
}

}  // namespace marv::rtc::gst
