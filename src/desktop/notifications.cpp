/*
 * Carries notifications both ways between the front end and the platform's notifier. Commands
 * show, remove and list them; a click returns through the callback that setup_activation installs,
 * is sorted by its identifier's form and leaves as an event. The notifier may be null: the
 * commands then answer with an error, while a click still emits its event. The plugin table gives
 * pages the same notifier under other command names.
 */
#include "desktop/notifications.h"

#include <cstdio>

#include "desktop/services.h"

namespace velmora::desktop {

namespace {

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool has_prefix(const std::string& s, const char* p) {
  return s.rfind(p, 0) == 0;
}

const char* kNoServer = "bildirim sunucusu yan\u0131t vermiyor";

platform::Notifier* notifier(shell::App& app) {
  return desktop::services(app).notifier.get();
}

}  // namespace

std::optional<std::pair<std::string, std::uint64_t>> parse_notif_id(const std::string& id) {
  if (id.size() < 12 || !has_prefix(id, "velmora:msg:")) return std::nullopt;
  std::string rest = id.substr(12);
  // The last colon splits off the number, so the conversation part may contain colons:
  // "velmora:msg:a:b:7" gives ("a:b", 7).
  auto colon = rest.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string conv = rest.substr(0, colon), num = rest.substr(colon + 1);
  if (conv.empty()) return std::nullopt;
  std::size_t i = 0;
  if (!num.empty() && num[0] == '+') i = 1;
  // Refuses both an empty number and a lone "+", which leaves i at the end.
  if (i >= num.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (; i < num.size(); ++i) {
    char c = num[i];
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With v =
    // 1844674407370955161 a next digit 5 gives exactly UINT64_MAX and passes; a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (v == 0) return std::nullopt;
  return std::make_pair(conv, v);
}

// The task part is free text without a colon; only an empty half is refused.
std::optional<std::pair<std::string, std::string>> parse_task_notif_id(const std::string& id) {
  if (id.size() < 13 || !has_prefix(id, "velmora:task:")) return std::nullopt;
  std::string rest = id.substr(13);
  auto colon = rest.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string conv = rest.substr(0, colon), task = rest.substr(colon + 1);
  if (conv.empty() || task.empty()) return std::nullopt;
  return std::make_pair(conv, task);
}

// Activation values other than 1 and 2 do nothing. The notification is removed before the event
// goes out, and a failed removal does not stop the event. An identifier that fits none of the
// three forms causes neither.
void on_activated(shell::App& app, const std::string& id, int activation) {
  if (activation != 1 && activation != 2) return;
  platform::Notifier* n = notifier(app);
  if (id.size() >= 13 && has_prefix(id, "velmora:call:")) {
    if (n) (void)n->remove(id);
    app.emit("notif:call-click", nullptr);
    return;
  }
  if (auto t = parse_task_notif_id(id)) {
    if (n) (void)n->remove(id);
    app.emit("notif:task-click", {{"convId", t->first}, {"taskId", t->second}});
    return;
  }
  if (auto m = parse_notif_id(id)) {
    if (n) (void)n->remove(id);
    app.emit("notif:click", {{"convId", m->first}, {"seq", m->second}});
  }
}

std::optional<std::string> setup_activation(shell::App& app) {
  platform::Notifier* n = notifier(app);
  if (!n) return std::string(kNoServer);
  // The callback keeps a bare pointer, so the app must outlive every activation the notifier can
  // still deliver.
  shell::App* a = &app;
  n->on_activate([a](const std::string& id, int activation) { on_activated(*a, id, activation); });
  return std::nullopt;
}

void register_notif_commands(app::Dispatcher& d) {
  d.add_sync("notif_show", [](app::CommandCtx& c) {
    auto id = c.args.text("id");
    auto title = c.args.text("title");
    auto body = c.args.text("body");
    auto sound = c.args.opt_text("sound");
    platform::Notifier* n = notifier(c.app);
    if (!n) return shell::Reply::error(kNoServer);
    // An empty sound counts as none given, so the notifier sees one form of "no sound".
    if (sound && sound->empty()) sound.reset();
    if (auto err = n->show({id, title, body, sound})) return shell::Reply::error(*err);
    return shell::Reply::json(true);
  });
  // Removes only identifiers that are both requested and currently delivered; requested ones that
  // are already gone are passed over without an error.
  d.add_sync("notif_remove", [](app::CommandCtx& c) {
    auto ids = c.args.texts("ids");
    platform::Notifier* n = notifier(c.app);
    if (!n) return shell::Reply::error(kNoServer);
    std::vector<std::string> live;
    if (auto err = n->delivered(live)) return shell::Reply::error(*err);
    // Checked after the delivered query, so a failing notifier is reported even for an empty
    // request.
    if (ids.empty()) return shell::Reply::null();
    for (const auto& id : live) {
      // Entries outside the application's own prefix are left alone even when the caller names
      // them.
      if (id.size() < 8 || !has_prefix(id, "velmora:")) continue;
      for (const auto& want : ids) {
        if (want == id) {
          (void)n->remove(id);
          // One removal is enough when the request lists the same identifier twice.
          break;
        }
      }
    }
    return shell::Reply::null();
  });
  d.add_sync("notif_active", [](app::CommandCtx& c) {
    platform::Notifier* n = notifier(c.app);
    if (!n) return shell::Reply::error(kNoServer);
    std::vector<std::string> live;
    if (auto err = n->delivered(live)) return shell::Reply::error(*err);
    shell::Json out = shell::Json::array();
    for (const auto& id : live)
      if (id.size() >= 8 && has_prefix(id, "velmora:")) out.push_back(id);
    return shell::Reply::json(out);
  });
}

void install_notification_plugin(shell::plugins::Table& plugin) {
  using shell::Json;
  using shell::Reply;
  // There is no separate permission to ask for here: having a notifier counts as granted, and
  // requesting permission merely reports that same state.
  auto granted = [](shell::App& app) { return notifier(app) != nullptr; };
  plugin.add("is_permission_granted", [granted](shell::App& app, const shell::Invocation&, shell::Responder& r) {
    r(Reply::json(granted(app)));
  });
  for (const char* cmd : {"request_permission", "permission_state"}) {
    plugin.add(cmd, [granted](shell::App& app, const shell::Invocation&, shell::Responder& r) {
      r(Reply::json(granted(app) ? "granted" : "denied"));
    });
  }
  plugin.add("check_permissions", [granted](shell::App& app, const shell::Invocation&, shell::Responder& r) {
    r(Reply::json({{"display", granted(app) ? "granted" : "denied"}}));
  });
  // A page-level notification: no identifier of ours, so it is neither listed nor routed.
  auto notify = [](shell::App& app, const shell::Invocation& inv, shell::Responder& r) {
    const Json* args = std::get_if<Json>(&inv.payload);
    // Options may come wrapped in "options" or as the argument object itself; a payload that is
    // not a JSON object acts as empty options.
    Json opts = args && args->is_object() ? args->value("options", *args) : Json::object();
    platform::Notifier* n = notifier(app);
    if (!n) return r(Reply::error(kNoServer));
    std::string title = opts.value("title", ""), body = opts.value("body", "");
    if (auto err = n->show({"", title, body, std::nullopt})) return r(Reply::error(*err));
    r(Reply::null());
  };
  plugin.add("notify", notify);
  plugin.add("show", notify);
  // These are accepted and answered with null without doing anything, so pages that call them get
  // a normal reply.
  for (const char* cmd : {"register_listener", "register_action_types", "create_channel", "delete_channel", "cancel",
                          "remove_active", "batch"})
    plugin.add(cmd, [](shell::App&, const shell::Invocation&, shell::Responder& r) { r(Reply::null()); });
  // Callers expect a list here, so the reply is an empty array rather than null.
  for (const char* cmd : {"get_active", "get_pending", "list_channels"})
    plugin.add(cmd, [](shell::App&, const shell::Invocation&, shell::Responder& r) { r(Reply::json(Json::array())); });
}

}  // namespace velmora::desktop
