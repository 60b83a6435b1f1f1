// Owning handles for the GLib, GObject and libsoup values the GTK backend holds, so every
// reference taken is dropped exactly once on every path.
#pragma once

#include <glib-object.h>
#include <libsoup/soup.h>

#include <memory>
#include <string>

namespace velmora::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
struct SoupHeadersUnref {
  void operator()(SoupMessageHeaders* h) const {
    if (h) soup_message_headers_unref(h);
  }
};

// A GObject reference we own.
template <typename T>
using GObj = std::unique_ptr<T, GObjectUnref>;
template <typename T>
GObj<T> adopt(T* p) {
  return GObj<T>(p);
}
// Takes an extra reference (for objects handed to us without one).
template <typename T>
GObj<T> retain(T* p) {
  return GObj<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

using GStr = std::unique_ptr<char, GFree>;
using GErr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using SoupHeadersPtr = std::unique_ptr<SoupMessageHeaders, SoupHeadersUnref>;

// Message of an error, or a fallback.
inline std::string error_text(const GErr& e, const char* fallback = "unknown error") {
  return e && e->message ? std::string(e->message) : std::string(fallback);
}

}  // namespace velmora::shell::gtk
