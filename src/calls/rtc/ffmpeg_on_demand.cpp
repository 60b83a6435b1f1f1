// FFmpeg, which the library decodes H.264 with, loaded the first time a call decodes H.264.
//
// Linked the usual way, libavcodec and the dozens of codec libraries it needs in turn are loaded
// and relocated when the client starts, several megabytes of an idle client that may never take a
// call, let alone H.264 video. So the executable does not link them: it defines the few functions
// the library calls, and each one opens FFmpeg (the major versions of the headers it was built
// with) on its first call and forwards to the real function. If FFmpeg cannot be opened they
// fail the way FFmpeg's own functions do (no decoder, no memory, an error code), so the library's
// H.264 decoder reports an error instead of the client ending.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
}

#include <dlfcn.h>

#include <cerrno>

namespace {

constexpr const char* kAvutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kAvcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);

void* open_library(const char* soname) {
  return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

void* avutil() {
  static void* const handle = open_library(kAvutil);
  return handle;
}

void* avcodec() {
  static void* const handle = open_library(kAvcodec);
  return handle;
}

template <typename F>
F* lookup(void* handle, const char* name) {
  return handle ? reinterpret_cast<F*>(dlsym(handle, name)) : nullptr;
}

}  // namespace

// One forwarder per function: the real one is looked up once, on the first call.
#define VELMORA_FORWARD(library, name) static auto* const real = lookup<decltype(::name)>(library(), #name);

extern "C" {

AVBufferRef* av_buffer_create(uint8_t* data, size_t size, void (*free_fn)(void* opaque, uint8_t* data), void* opaque,
                              int flags) {
  VELMORA_FORWARD(avutil, av_buffer_create)
  return real ? real(data, size, free_fn, opaque, flags) : nullptr;
}

void* av_buffer_get_opaque(const AVBufferRef* buf) {
  VELMORA_FORWARD(avutil, av_buffer_get_opaque)
  return real ? real(buf) : nullptr;
}

AVFrame* av_frame_alloc(void) {
  VELMORA_FORWARD(avutil, av_frame_alloc)
  return real ? real() : nullptr;
}

void av_frame_free(AVFrame** frame) {
  VELMORA_FORWARD(avutil, av_frame_free)
  if (real) real(frame);
}

void av_frame_unref(AVFrame* frame) {
  VELMORA_FORWARD(avutil, av_frame_unref)
  if (real) real(frame);
}

int av_image_check_size(unsigned int w, unsigned int h, int log_offset, void* log_ctx) {
  VELMORA_FORWARD(avutil, av_image_check_size)
  return real ? real(w, h, log_offset, log_ctx) : AVERROR(ENOSYS);
}

AVPacket* av_packet_alloc(void) {
  VELMORA_FORWARD(avcodec, av_packet_alloc)
  return real ? real() : nullptr;
}

void av_packet_free(AVPacket** pkt) {
  VELMORA_FORWARD(avcodec, av_packet_free)
  if (real) real(pkt);
}

void avcodec_align_dimensions(AVCodecContext* s, int* width, int* height) {
  VELMORA_FORWARD(avcodec, avcodec_align_dimensions)
  if (real) real(s, width, height);
}

AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
  VELMORA_FORWARD(avcodec, avcodec_alloc_context3)
  return real ? real(codec) : nullptr;
}

const AVCodec* avcodec_find_decoder(enum AVCodecID id) {
  VELMORA_FORWARD(avcodec, avcodec_find_decoder)
  return real ? real(id) : nullptr;
}

void avcodec_free_context(AVCodecContext** avctx) {
  VELMORA_FORWARD(avcodec, avcodec_free_context)
  if (real) real(avctx);
}

int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options) {
  VELMORA_FORWARD(avcodec, avcodec_open2)
  return real ? real(avctx, codec, options) : AVERROR(ENOSYS);
}

int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
  VELMORA_FORWARD(avcodec, avcodec_receive_frame)
  return real ? real(avctx, frame) : AVERROR(ENOSYS);
}

int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
  VELMORA_FORWARD(avcodec, avcodec_send_packet)
  return real ? real(avctx, avpkt) : AVERROR(ENOSYS);
}

}  // extern "C"
