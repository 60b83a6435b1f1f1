// The engine's failures as the page's promises see them: a DOMException name, a message and, for
// an OverconstrainedError, the constraint; sent as the channel's JSON error text.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::calls::rtc {

class DomError : public std::runtime_error {
 public:
  DomError(std::string name, const std::string& message, std::string constraint = {})
      : std::runtime_error(message), name_(std::move(name)), constraint_(std::move(constraint)) {}

  const std::string& name() const { return name_; }
  const std::string& constraint() const { return constraint_; }
  std::string text() const {
    nlohmann::json j = {{"name", name_}, {"message", what()}};
    if (name_ == "OverconstrainedError") j["constraint"] = constraint_;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

 private:
  std::string name_;
  std::string constraint_;
};

inline DomError type_error(const std::string& message) {
  return DomError("TypeError", message);
}
inline DomError invalid_state(const std::string& message) {
  return DomError("InvalidStateError", message);
}
inline DomError not_found(const std::string& message) {
  return DomError("NotFoundError", message);
}
inline DomError operation_error(const std::string& message) {
  return DomError("OperationError", message);
}

}  // namespace velmora::calls::rtc
