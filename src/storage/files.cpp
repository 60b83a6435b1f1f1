/*
 * Reaches the data directory and reads whole files, handing failures back as text inside the
 * result. A read gathers all bytes before checking them as UTF-8, so a sequence split between two
 * chunks is still judged whole. No state is kept between calls.
 */
#include "storage/files.h"

#include "shell/app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace velmora::storage {

PathResult data_dir(shell::App& app) {
  std::string data = app.data_dir();
  if (data.empty()) return {std::nullopt, "uygulama veri dizini bulunamadı"};
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec) return {std::nullopt, ec.message()};
  return {data, {}};
}

std::string system_error_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

bool valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t cp;
    // C0 and C1 could only start overlong two-byte forms, so the range begins at C2.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six low bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

TextRead read_text_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Neither text nor error is set for a missing file; an empty file gives an empty text instead.
    if (errno == ENOENT) return {};
    return {std::nullopt, system_error_text(errno)};
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return {std::nullopt, system_error_text(err)};
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  if (!valid_utf8(out)) return {std::nullopt, system_error_text(EILSEQ)};
  return {std::move(out), std::nullopt};
}

}  // namespace velmora::storage
