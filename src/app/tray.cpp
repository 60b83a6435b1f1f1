/*
 * Turns the tray state sent by the front end into a menu and a short title, and routes menu
 * choices back. For update_tray, the JSON is parsed into a TrayState, from which build_menu and
 * tray_title derive what the icon shows. The icon comes from create_tray, which starts it with the
 * menu of an empty state; until it exists, updates change nothing. The parsers report bad input by
 * throwing, which the argument reader turns into an error reply.
 */
#include "app/tray.h"

#include <limits>
#include <stdexcept>

#include "app/windows.h"
#include "desktop/services.h"
#include "shell/json_args.h"

namespace velmora::app {

namespace {

// The position in this list is also the index into TrayLabels::text and the number build_menu
// passes to its label helper, so reordering it means changing those too.
const char* const kLabelKeys[9] = {"open",           "snooze_title", "snooze_30", "snooze_60", "snooze_today",
                                   "snooze_forever", "snooze_off",   "settings",  "quit"};

std::optional<std::string> opt_text(const shell::Json& v, const char* what) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string())
    throw std::runtime_error(std::string("invalid type for `") + what + "`, expected a string or null");
  return v.get<std::string>();
}

// An object with a repeated field carries a marker key whose value names that field; such an
// object is refused instead of one of the values being picked.
void refuse_duplicates(const shell::Json& obj, const char* record) {
  if (auto it = obj.find(shell::kDuplicateMarker); it != obj.end())
    throw std::runtime_error(std::string("duplicate field `") + it->get<std::string>() + "` in " + record);
}

// Labels come as an object by key or as an array in kLabelKeys order. A shorter array, a missing
// key or a null leaves that label unset, so the built-in text is used; unknown keys are ignored.
TrayLabels labels_from_json(const shell::Json& j) {
  TrayLabels l;
  if (j.is_array()) {
    if (j.size() > 9) throw std::runtime_error("invalid length " + std::to_string(j.size()) + ", expected 9 labels");
    for (std::size_t i = 0; i < j.size(); ++i) l.text[i] = opt_text(j[i], kLabelKeys[i]);
    return l;
  }
  if (!j.is_object()) throw std::runtime_error("invalid type for `labels`, expected a map");
  refuse_duplicates(j, "TrayLabels");
  for (int i = 0; i < 9; ++i)
    if (auto it = j.find(kLabelKeys[i]); it != j.end()) l.text[i] = opt_text(*it, kLabelKeys[i]);
  return l;
}

std::uint32_t unread_from_json(const shell::Json& v) {
  if (!v.is_number_integer() && !v.is_number_unsigned())
    throw std::runtime_error("invalid type: " + v.dump() + ", expected u32 for `unread`");
  // Negative numbers must be stopped before the unsigned read below, where -1 would wrap to a huge
  // value. 4294967296 is caught by the upper bound instead.
  if (v.is_number_integer() && v.get<std::int64_t>() < 0)
    throw std::runtime_error("invalid value: integer `" + v.dump() + "`, expected u32");
  auto u = v.get<std::uint64_t>();
  if (u > std::numeric_limits<std::uint32_t>::max())
    throw std::runtime_error("invalid value: integer `" + v.dump() + "`, expected u32");
  return static_cast<std::uint32_t>(u);
}

}  // namespace

// Accepts an object or an array holding unread, call_label, snooze_label and labels in that order.
// Only unread is required, so [3] is a complete state.
TrayState tray_state_from_json(const shell::Json& j) {
  TrayState s;
  if (j.is_array()) {
    if (j.empty() || j.size() > 4)
      throw std::runtime_error("invalid length " + std::to_string(j.size()) + ", expected 4 elements");
    s.unread = unread_from_json(j[0]);
    if (j.size() > 1) s.call_label = opt_text(j[1], "call_label");
    if (j.size() > 2) s.snooze_label = opt_text(j[2], "snooze_label");
    if (j.size() > 3 && !j[3].is_null()) s.labels = labels_from_json(j[3]);
    return s;
  }
  if (!j.is_object()) throw std::runtime_error("invalid type, expected struct TrayState");
  refuse_duplicates(j, "TrayState");
  auto it = j.find("unread");
  if (it == j.end()) throw std::runtime_error("missing field `unread`");
  s.unread = unread_from_json(*it);
  if (auto c = j.find("call_label"); c != j.end()) s.call_label = opt_text(*c, "call_label");
  if (auto c = j.find("snooze_label"); c != j.end()) s.snooze_label = opt_text(*c, "snooze_label");
  if (auto c = j.find("labels"); c != j.end() && !c->is_null()) s.labels = labels_from_json(*c);
  return s;
}

std::vector<platform::MenuEntry> build_menu(const TrayState& s) {
  using platform::MenuEntry;
  // A supplied label replaces the built-in text whole, including any count or snooze text joined
  // to it. With 3 unread the built-in first entry ends in the dot and 3, while a supplied one
  // appears exactly as sent, even if empty.
  auto label = [&](int i, std::string builtin) {
    if (s.labels && s.labels->text[i]) return *s.labels->text[i];
    return builtin;
  };
  const std::string dot = " \u00b7 ";
  std::vector<MenuEntry> m;
  m.push_back(
      {MenuEntry::Kind::Item,
       "open",
       label(0, s.unread > 0 ? "Velmora'y\u0131 a\u00e7" + dot + std::to_string(s.unread) : "Velmora'y\u0131 a\u00e7"),
       true,
       {}});
  m.push_back({MenuEntry::Kind::Separator, "", "", true, {}});
  // The call entry exists only while a call label is given, so the positions of later entries
  // shift; choices are matched by id.
  if (s.call_label) m.push_back({MenuEntry::Kind::Item, "call", *s.call_label, true, {}});
  MenuEntry snooze{
      MenuEntry::Kind::Submenu,
      "snooze",
      label(1, s.snooze_label ? "Bildirimler duraklat\u0131ld\u0131" + dot + *s.snooze_label : "Bildirimleri duraklat"),
      true,
      {}};
  // The entry that ends the pause is always listed but enabled only while a snooze label is set.
  snooze.children = {
      {MenuEntry::Kind::Item, "snooze:30", label(2, "30 dakika"), true, {}},
      {MenuEntry::Kind::Item, "snooze:60", label(3, "1 saat"), true, {}},
      {MenuEntry::Kind::Item, "snooze:today", label(4, "Bug\u00fcn"), true, {}},
      {MenuEntry::Kind::Item, "snooze:forever", label(5, "Tekrar a\u00e7ana kadar"), true, {}},
      {MenuEntry::Kind::Separator, "", "", true, {}},
      {MenuEntry::Kind::Item, "snooze:off", label(6, "Bildirimleri s\u00fcrd\u00fcr"), s.snooze_label.has_value(), {}},
  };
  m.push_back(snooze);
  m.push_back({MenuEntry::Kind::Item, "settings", label(7, "Ayarlar"), true, {}});
  m.push_back({MenuEntry::Kind::Separator, "", "", true, {}});
  m.push_back({MenuEntry::Kind::Item, "quit", label(8, "Velmora'dan \u00e7\u0131k"), true, {}});
  return m;
}

// Keeps the title to three characters at most: 99 shows as is, 100 and above as "99+", and zero
// clears it.
std::string tray_title(std::uint32_t unread) {
  if (unread == 0) return "";
  if (unread >= 100) return "99+";
  return std::to_string(unread);
}

// Quit and open are handled here, so they need no answer from a window. Other ids, such as
// "snooze:30", go out unchanged as the event's payload, so a new menu entry needs a listener there
// or a branch here.
void on_menu_choice(shell::App& app, const std::string& id) {
  if (id == "quit") {
    app.exit(0);
  } else if (id == "open") {
    bring_to_front(app);
  } else {
    app.emit("tray:action", id);
  }
}

std::optional<std::string> create_tray(shell::App& app) {
  auto& tray = desktop::services(app).tray;
  if (!tray) return std::string("status-bar icon unavailable");
  shell::App* a = &app;
  // The callback keeps a plain pointer to the application, which must therefore outlive the icon.
  return tray->create("velmora-tray", build_menu(TrayState{}), [a](const std::string& id) { on_menu_choice(*a, id); });
}

void register_tray_commands(Dispatcher& d) {
  d.add_sync("update_tray", [](CommandCtx& c) {
    // Parsed before the icon is looked up, so malformed state is reported even when there is no
    // icon to update.
    TrayState s = c.args.record<TrayState>("state", tray_state_from_json);
    auto& tray = desktop::services(c.app).tray;
    // A missing icon is not an error for the caller: the reply is the same null as after an
    // update.
    if (!tray || !tray->exists()) return Reply::null();
    (void)tray->set_menu(build_menu(s));
    (void)tray->set_title(tray_title(s.unread));
    return Reply::null();
  });
}

}  // namespace velmora::app
