/*
 * Decides capture requests from the page's address, the window's label, the kind asked for and the
 * current decision, refusing whatever no rule names.
 */
#include "calls/gate.h"

namespace velmora::calls {

using platform::CaptureKind;

bool is_app_page(std::string_view uri) {
  // substr stops at the end of a shorter uri. The origin's final slash is compared too, so a
  // longer host name with the same beginning does not match.
  return uri.substr(0, kAppOrigin.size()) == kAppOrigin;
}

bool capture_allowed(std::string_view label, std::string_view uri, CaptureKind kind, std::int64_t decision) {
  if (!is_app_page(uri)) return false;
  switch (kind) {
    case CaptureKind::Microphone: return label == "main" || label == "call-video";
    case CaptureKind::Camera: return label == "call-video";
    case CaptureKind::Display: return decision != 0 && (label == "call-video" || label == "call-compact");
    case CaptureKind::DeviceInfo: return label == "call-compact" || label == "call-video";
  }
  return false;
}

bool window_captures(std::string_view label) {
  return label == "main" || label == "call-video" || label == "call-compact";
}

}  // namespace velmora::calls
