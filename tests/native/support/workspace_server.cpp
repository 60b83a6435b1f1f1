/*
 * Runs a Node script as a child process and talks to it over HTTP on the loopback address. The
 * constructor returns only once the child has printed the line ready, so requests can follow at
 * once. stats() and reset() are blocking requests to the control port, and the destructor ends the
 * child.
 */
#include "support/workspace_server.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace velmora::test {

namespace {

size_t collect(char* p, size_t s, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, s * n);
  // Any other count would make curl abort the transfer.
  return s * n;
}

std::string control(const std::string& path, bool post) {
  CURL* e = curl_easy_init();
  std::string out;
  std::string url = "http://127.0.0.1:" + std::to_string(WorkspaceServer::kControlPort) + path;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &out);
  // An empty body is enough to turn the request into a POST.
  if (post) curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  CURLcode rc = curl_easy_perform(e);
  curl_easy_cleanup(e);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("workspace control: ") + curl_easy_strerror(rc));
  return out;
}

}  // namespace

WorkspaceServer::WorkspaceServer() {
  const char* src = std::getenv("VELMORA_SOURCE_DIR");
  if (!std::getenv("VELMORA_NETNS_DIR")) throw std::runtime_error("not inside tests/netns/run");
  std::string root = src ? src : "";
  if (root.empty()) {
    // Run by hand rather than by ctest: the source tree this file was compiled from.
    root = __FILE__;
    // For example /src/tests/native/support/x.cpp gives /src.
    root = root.substr(0, root.rfind("/tests/native/"));
  }
  std::string script = root + "/tests/workspace/server.mjs";
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit skips the exit handlers inherited from the test process.
    _exit(127);
  }
  // While the parent held this end open, a child that died early would never produce end of file
  // and the read loop would hang.
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  if (line != "ready") throw std::runtime_error("workspace server did not start: " + line);
}

WorkspaceServer::~WorkspaceServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st = 0;
    // Waiting reaps the child, so no zombie stays behind.
    waitpid(pid_, &st, 0);
  }
}

nlohmann::json WorkspaceServer::stats() const {
  return nlohmann::json::parse(control("/stats", false));
}

void WorkspaceServer::reset() const {
  control("/reset", true);
}

}  // namespace velmora::test
