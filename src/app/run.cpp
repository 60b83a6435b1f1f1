// Start-up: the builder, the application context built on a named thread with an 8 MiB stack,
// then the shell's event loop.
#include "app/run.h"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/builder.h"
#include "calls/webkitmedia.h"
#include "config/app_config.h"
#include "platform/platform.h"
#include "shell/gtk/gtk_app.h"
#if VELMORA_HAS_RTC
#include "calls/rtc/install.h"
#endif

namespace velmora::app {

namespace {

// Shared by run and the context thread without a lock: run leaves it alone from the thread's
// creation until the join. Afterwards either ctx is set or error says why not.
struct ContextJob {
  config::AssetTable assets;
  std::optional<config::AppContext> ctx;
  std::string error;
};

// An exception leaving a thread function would terminate the process, so each one is turned into
// the job's error text.
void* build_context_thread(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->ctx = config::build_context(std::move(job->assets));
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

int run(int argc, char** argv) {
  // libcurl's global set-up is not thread-safe: done here, before any thread exists.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Writing to a connection whose other end has closed now fails with an error instead of killing
  // the process.
  signal(SIGPIPE, SIG_IGN);
  BuildOptions opts;
  opts.secret_store_factory = platform::make_secret_store;
  opts.desktop_factory = platform::make_desktop;
  opts.capture_factory = platform::make_capture;
  opts.mock_capture_devices = calls::mock_capture_requested(argc, argv);
#if VELMORA_HAS_RTC
  opts.add_modules = [switches = calls::rtc::read_switches(argc, argv)](shell::Builder& b, Dispatcher& d) {
    calls::rtc::install(b, d, switches);
  };
#endif
  shell::Builder builder = make_builder(opts);

  ContextJob job{config::embedded_assets(), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t th;
  // pthread_create returns its error code and does not set errno, hence strerror(rc).
  int rc = pthread_create(&th, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return 101;
  }
  // Linux allows 15 characters in a thread name, exactly what this one uses. The call must precede
  // the join, after which the handle is no longer valid.
  pthread_setname_np(th, "gen-app-context");
  pthread_join(th, nullptr);
  if (!job.ctx) {
    std::fprintf(stderr, "the generated application context panicked during its creation: %s\n", job.error.c_str());
    return 101;
  }
  return shell::gtk::run(std::move(builder), std::move(*job.ctx), argc, argv);
}

}  // namespace velmora::app
