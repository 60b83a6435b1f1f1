// The command channel's argument reader: a JSON body as the page sends it, parsed with the
// duplicate-key marking and read with every reader the command bodies use. Only ArgError may come
// out of a reader; anything else escaping is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/dispatcher.h"
#include "shell/json_args.h"

using velmora::app::ArgError;
using velmora::app::Args;
using velmora::shell::Invocation;
using velmora::shell::Json;

namespace {

// Keys a body may ask for; the short ones are the ones the seeds use.
constexpr const char* kKeys[] = {"a", "b", "id", "items", ""};

template <typename F>
void read(F&& f) {
  try {
    f();
  } catch (const ArgError&) {
  }
}

Json identity(const Json& j) {
  return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = velmora::shell::parse_json_args(text);
  if (!parsed) return 0;
  Invocation inv;
  inv.command = "fuzz";
  inv.window = "main";
  inv.payload = std::move(*parsed);
  const std::string command = inv.command;
  Args args(command, inv);
  for (const char* k : kKeys) {
    read([&] { (void)args.text(k); });
    read([&] { (void)args.opt_text(k); });
    read([&] { (void)args.integer(k); });
    read([&] { (void)args.boolean(k); });
    read([&] { (void)args.texts(k); });
    read([&] { (void)args.int_pairs(k); });
    read([&] { (void)args.text_map(k); });
    read([&] { (void)args.byte_list(k); });
    read([&] { (void)args.record<Json>(k, identity); });
    read([&] { (void)velmora::app::describe_json(args.value(k)); });
  }
  return 0;
}
