// The local workspace server (tests/workspace/server.mjs) as a child process, for tests that run
// inside the private test network, with its request and connection counts.
#pragma once

#include <sys/types.h>

#include <string>

#include <nlohmann/json.hpp>

namespace velmora::test {

class WorkspaceServer {
 public:
  static constexpr int kControlPort = 8099;
  // Starts the server and waits for it to listen; throws when it cannot.
  WorkspaceServer();
  ~WorkspaceServer();
  WorkspaceServer(const WorkspaceServer&) = delete;
  WorkspaceServer& operator=(const WorkspaceServer&) = delete;

  // {connections, connectionsByPort, requests: [{method, host, port, path, httpVersion, headers}], closedEarly}
  nlohmann::json stats() const;
  void reset() const;

 private:
  pid_t pid_ = -1;
};

}  // namespace velmora::test
