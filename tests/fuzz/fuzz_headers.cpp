// The command channel's header reader: request headers as lines "name: value" ahead of a raw body
// (the form of the raw-body commands), looked up case-insensitively, plus the request header
// checks the bridge applies before a header reaches the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "net/client.h"

using velmora::app::ArgError;
using velmora::app::Args;
using velmora::shell::Bytes;
using velmora::shell::Invocation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Headers up to the first empty line, the rest is the body.
  std::size_t end = text.find("\n\n");
  std::string_view head = text.substr(0, end);
  std::string_view body = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);

  Invocation inv;
  inv.command = "fuzz";
  inv.payload = Bytes(body.begin(), body.end());
  std::string last_name;
  while (!head.empty()) {
    std::size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    std::size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    std::string value(colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1));
    (void)velmora::net::header_error(name, value);
    (void)velmora::net::is_method_token(name);
    inv.headers.set(name, value);
    // A header just set is found again under any case of its name.
    std::string upper = name;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    auto got = inv.headers.get(upper);
    if (!got || *got != value) std::abort();
    last_name = name;
  }

  const std::string command = inv.command;
  Args args(command, inv);
  const Bytes* raw = args.raw();
  if (!raw || raw->size() != body.size()) std::abort();
  (void)args.headers().get(last_name);
  (void)args.headers().get("content-type");
  // A raw body has no JSON values: every reader refuses with its argument error.
  try {
    (void)args.text("a");
    std::abort();
  } catch (const ArgError&) {
  }
  return 0;
}
