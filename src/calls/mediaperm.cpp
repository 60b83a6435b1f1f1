/*
 * Maps the OS's permission states to the words the page knows and turns a prompt that answers by
 * callback into a blocking yes or no. request_access asks authorization_status first and prompts
 * for a device only while it is undecided. The answer travels through a Channel, whose Sender
 * delivers either a value or the news that none will come.
 */
#include "calls/mediaperm.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora::calls {

namespace {

using platform::CaptureDevice;

std::optional<CaptureDevice> device_of(const std::string& target) {
  if (target == "microphone") return CaptureDevice::Microphone;
  if (target == "camera") return CaptureDevice::Camera;
  return std::nullopt;
}

// A one-shot channel: the prompt's callback sends once; a callback dropped without sending
// closes it.
struct Channel {
  std::mutex mu;
  // The _any variant is the one whose wait_for takes a stop token.
  std::condition_variable_any cv;
  std::optional<bool> value;
  bool closed = false;
};

struct Sender {
  std::shared_ptr<Channel> ch;
  explicit Sender(std::shared_ptr<Channel> c) : ch(std::move(c)) {}
  ~Sender() {
    std::lock_guard lk(ch->mu);
    ch->closed = true;
    ch->cv.notify_all();
  }
  void send(bool v) {
    std::lock_guard lk(ch->mu);
    // The first answer wins; a second send changes nothing.
    if (!ch->value && !ch->closed) ch->value = v;
    ch->cv.notify_all();
  }
};

}  // namespace

std::string authorization_status(platform::CapturePermission* perm, const std::string& target) {
  if (target == "screen") return perm && perm->screen_preflight() ? "granted" : "notDetermined";
  auto device = device_of(target);
  if (!device || !perm) return "unknown";
  auto status = perm->device_status(*device);
  if (!status) return "unknown";
  switch (*status) {
    case 0: return "notDetermined";
    case 1: return "restricted";
    case 2: return "denied";
    case 3: return "granted";
    default: return "unknown";
  }
}

bool request_access(platform::CapturePermission* perm, const std::string& target, std::chrono::milliseconds limit,
                    std::stop_token stop) {
  if (target == "screen") return perm ? perm->screen_request() : true;
  std::string state = authorization_status(perm, target);
  if (state == "denied" || state == "restricted") return false;
  // "unknown" passes as well as "granted": a missing perm, another target or an unreadable status
  // does not hold the call back.
  if (state != "notDetermined") return true;
  auto ch = std::make_shared<Channel>();
  auto sender = std::make_shared<Sender>(ch);
  // "notDetermined" is only reached here with a known device and a non-null perm, so both
  // dereferences hold.
  perm->request_device(*device_of(target), [sender](bool granted) { sender->send(granted); });
  // This has to come before the lock below: if the callback is already gone, it runs ~Sender,
  // which locks mu itself.
  sender.reset();  // from now on only the prompt's callback holds the sending end
  std::unique_lock lk(ch->mu);
  ch->cv.wait_for(lk, stop, limit, [&] { return ch->value.has_value() || ch->closed; });
  return ch->value.value_or(false);
}

}  // namespace velmora::calls
