// I420 pictures to JPEG with libjpeg(-turbo), straight from the planes (no colour conversion).
#pragma once

#include <string>

#include "api/video/video_frame_buffer.h"

namespace velmora::calls::rtc {

// Quality as libjpeg counts it (1..100).
std::string encode_jpeg(const webrtc::I420BufferInterface& picture, int quality);

}  // namespace velmora::calls::rtc
