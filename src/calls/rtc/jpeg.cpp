// JPEG from I420 planes: libjpeg's raw-data input takes the 4:2:0 planes as they are, sixteen rows
// at a time. It reads whole 8-sample blocks, so a width that is not a multiple of 16 goes through
// padded copies of the planes; rows past the bottom repeat the last one.
#include "calls/rtc/jpeg.h"

// jpeglib.h needs stdio.h first (clang-format would sort it after).
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velmora::calls::rtc {

namespace {

struct Failure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg's own error exit ends the process.
[[noreturn]] void on_error(j_common_ptr c) {
  std::longjmp(reinterpret_cast<Failure*>(c->err)->jump, 1);
}

// One plane as libjpeg reads it: `rows` rows of `width` samples (padded on the right).
struct Plane {
  const std::uint8_t* data;
  int stride, width, height;
  std::vector<std::uint8_t> copy;

  Plane(const std::uint8_t* d, int s, int w, int h, int padded_width) : data(d), stride(s), width(w), height(h) {
    if (padded_width == w) return;
    copy.resize(static_cast<std::size_t>(padded_width) * h);
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = copy.data() + static_cast<std::size_t>(y) * padded_width;
      std::memcpy(row, d + static_cast<std::size_t>(y) * s, w);
      std::memset(row + w, row[w - 1], padded_width - w);
    }
    data = copy.data();
    stride = padded_width;
  }
  JSAMPROW row(int y) const {
    return const_cast<JSAMPROW>(data + static_cast<std::size_t>(std::min(y, height - 1)) * stride);
  }
};

}  // namespace

std::string encode_jpeg(const webrtc::I420BufferInterface& p, int quality) {
  const int w = p.width(), h = p.height();
  const int padded = (w + 15) / 16 * 16;
  Plane y(p.DataY(), p.StrideY(), w, h, padded);
  Plane u(p.DataU(), p.StrideU(), p.ChromaWidth(), p.ChromaHeight(), padded / 2);
  Plane v(p.DataV(), p.StrideV(), p.ChromaWidth(), p.ChromaHeight(), padded / 2);

  jpeg_compress_struct c;
  Failure fail;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  c.err = jpeg_std_error(&fail.mgr);
  fail.mgr.error_exit = on_error;
  if (setjmp(fail.jump)) {
    jpeg_destroy_compress(&c);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  jpeg_set_quality(&c, quality, TRUE);
  c.raw_data_in = TRUE;
  c.dct_method = JDCT_IFAST;
  c.comp_info[0].h_samp_factor = 2;
  c.comp_info[0].v_samp_factor = 2;
  for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  JSAMPROW yrows[16], urows[8], vrows[8];
  JSAMPARRAY planes[3] = {yrows, urows, vrows};
  for (int top = 0; c.next_scanline < c.image_height; top += 16) {
    for (int i = 0; i < 16; ++i) yrows[i] = y.row(top + i);
    for (int i = 0; i < 8; ++i) {
      urows[i] = u.row(top / 2 + i);
      vrows[i] = v.row(top / 2 + i);
    }
    jpeg_write_raw_data(&c, planes, 16);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string jpeg(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return jpeg;
}

}  // namespace velmora::calls::rtc
