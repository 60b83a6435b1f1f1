/*
 * Detects a main window whose page has stopped answering and tells the user once per outage. A
 * background thread posts a ping through the main thread each round and compares the pong counter
 * before and after; the main_pong command raises that counter from the page's side. Pongs can also
 * carry alert texts, kept under a mutex for the notification.
 */
#include "app/watchdog.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "desktop/services.h"

namespace velmora::app {

namespace {
// A running count and not a flag: the loop only asks whether it moved, so nobody has to reset it.
std::atomic<std::uint64_t> g_pongs{0};
std::mutex g_text_mu;
// Empty until a pong brings both texts; until then the built-in ones are shown.
std::optional<std::pair<std::string, std::string>> g_text;
}  // namespace

std::optional<std::pair<std::string, std::string>> watchdog_alert_texts() {
  std::lock_guard lk(g_text_mu);
  return g_text;
}

void reset_watchdog_for_tests() {
  std::lock_guard lk(g_text_mu);
  g_text.reset();
}

void notify_stalled(shell::App& app) {
  std::pair<std::string, std::string> text{kWatchdogTitle, kWatchdogBody};
  {
    std::lock_guard lk(g_text_mu);
    if (g_text) text = *g_text;
  }
  auto& n = desktop::services(app).notifier;
  std::optional<std::string> err =
      n ? n->show({"", text.first, text.second, std::nullopt}) : std::optional<std::string>("bildirim sunucusu yok");
  if (err) std::fprintf(stderr, "[bek\u00e7i] uyar\u0131 bildirimi g\u00f6sterilemedi: %s\n", err->c_str());
}

void start_watchdog(shell::App& app) {
  // Without detach the temporary jthread would request a stop and join at once.
  spawn_watchdog(app, std::chrono::seconds(60)).detach();
}

std::jthread spawn_watchdog(shell::App& app, std::chrono::milliseconds round) {
  shell::App* a = &app;
  return std::jthread([a, round](std::stop_token st) {
    std::uint32_t misses = 0;
    bool alerted = false;
    std::mutex m;
    std::condition_variable_any cv;
    auto sleep_round = [&] {
      std::unique_lock lk(m);
      // The predicate stays false, so spurious wake-ups do not shorten a round; it ends on timeout
      // or a stop request.
      cv.wait_for(lk, st, round, [] { return false; });
      return !st.stop_requested();
    };
    while (!st.stop_requested()) {
      std::uint64_t before = g_pongs.load();
      // Window lookups belong to the main thread; ask it and wait for the answer.
      auto has_main = std::make_shared<std::promise<bool>>();
      auto fut = has_main->get_future();
      a->post_main([a, has_main] {
        bool present = a->window("main") != nullptr;
        if (present) a->emit_to("main", "app:ping", nullptr);
        has_main->set_value(present);
      });
      if (!sleep_round()) return;
      // The zero wait keeps a busy main thread from blocking this loop. No answer yet is treated
      // like no window and clears the misses.
      bool present = fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready && fut.get();
      if (!present) {
        misses = 0;
        continue;
      }
      if (g_pongs.load() != before) {
        if (alerted) std::fprintf(stderr, "[bek\u00e7i] main webview yeniden yan\u0131t veriyor\n");
        misses = 0;
        alerted = false;
        continue;
      }
      ++misses;
      // With one-minute rounds the alert comes at the third silent round in a row; alerted then
      // mutes further rounds until a pong arrives.
      if (misses < 3 || alerted) continue;
      std::fprintf(stderr,
                   "[bek\u00e7i] main webview %u turdur yan\u0131t vermiyor (%u sn) \u2014 kullan\u0131c\u0131 "
                   "uyar\u0131ld\u0131\n",
                   misses, misses * 60);
      alerted = true;
      a->post_main([a] { notify_stalled(*a); });
    }
  });
}

void register_watchdog_commands(app::Dispatcher& d) {
  d.add_sync("main_pong", [](app::CommandCtx& c) {
    auto title = c.args.opt_text("watchdogTitle");
    auto body = c.args.opt_text("watchdogBody");
    g_pongs.fetch_add(1);
    if (title && body && !title->empty() && !body->empty()) {
      std::lock_guard lk(g_text_mu);
      g_text = std::make_pair(*title, *body);
    }
    return shell::Reply::null();
  });
}

}  // namespace velmora::app
