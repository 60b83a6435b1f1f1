// Command-channel routing, the grant-table check and the built-in plugins (app, event, window,
// webview). The product's plugins come from the builder.
#include "shell/core.h"

#include "config/app_config.h"

namespace velmora::shell {

std::string not_found_text(const std::string& name) {
  return "Command " + name + " not found";
}

// App is abstract and Builder holds unique_ptrs, so both are kept by reference and must outlive
// this object.
ShellCore::ShellCore(App& app, Builder& builder) : app_(app), builder_(builder) {}

// Linear search in builder order, so the first of two plugins with the same name wins. The builder
// keeps ownership of the result; nullptr means no such plugin.
Plugin* ShellCore::plugin(const std::string& name) {
  for (auto& p : builder_.plugins)
    if (p->name() == name) return p.get();
  return nullptr;
}

void ShellCore::init_plugins() {
  for (auto& p : builder_.plugins) p->init(app_);
}

void ShellCore::run_event(RunEvent ev) {
  // The product may leave this callback unset, and calling an empty std::function would throw.
  if (builder_.on_run_event) builder_.on_run_event(app_, ev);
  for (auto& p : builder_.plugins) p->on_run_event(app_, ev);
}

void ShellCore::open_urls(const std::vector<std::string>& urls) {
  for (auto& p : builder_.plugins) p->on_open_urls(app_, urls);
}

void ShellCore::page_reset(const std::string& label) {
  if (builder_.on_page_reset) builder_.on_page_reset(app_, label);
}

// Builds the bootstrap object first, then appends the plugins' scripts, which can therefore rely
// on window.__VELMORA__. Events that arrive before the page sets onEvent wait in q. Setting
// onEvent does not replay them; the page has to take them with _drain(), which also empties the
// queue. The guard at the top keeps a second run from discarding that queue.
std::string ShellCore::init_script(const std::string& label) const {
  std::string s =
      "(function(){if(window.__VELMORA__)return;var q=[];window.__VELMORA__={label:" + Json(label).dump() +
      ",onEvent:null,_deliver:function(m){if(typeof this.onEvent==='function'){try{this.onEvent(m)}catch(e){"
      "console.error(e)}}else{q.push(m)}},_drain:function(){return q.splice(0)}};})();\n";
  for (const auto& p : builder_.plugins) {
    auto extra = p->init_script();
    // The newline keeps a script that ends in a line comment from swallowing the next one.
    if (!extra.empty()) s += extra + "\n";
  }
  return s;
}

// Produces a call such as _deliver({"event":"x","payload":null,"source":"main"}), with source left
// out when it is empty. The leading test makes it a no-op in a page without the bootstrap object,
// and the replace handler substitutes invalid UTF-8 where dump() would otherwise throw.
std::string ShellCore::deliver_script(std::string_view event, const Json& payload, const std::string& source) {
  Json msg = {{"event", event}, {"payload", payload}};
  if (!source.empty()) msg["source"] = source;
  return "window.__VELMORA__&&window.__VELMORA__._deliver(" + msg.dump(-1, ' ', false, Json::error_handler_t::replace) +
         ");";
}

namespace {

Json size_json(std::pair<int, int> s) {
  return {{"width", s.first}, {"height", s.second}};
}
Json pos_json(std::pair<int, int> p) {
  return {{"x", p.first}, {"y", p.second}};
}

// Returns a pointer into inv.payload, valid only as long as the invocation. A raw body, a
// non-object or a missing key gives nullptr, but an explicit JSON null gives a valid pointer to a
// null value, so callers that treat the two alike must test both.
const Json* arg(const Invocation& inv, const char* key) {
  const Json* obj = std::get_if<Json>(&inv.payload);
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

// Positions and sizes come as {x, y} or {value: {x, y}} ({width, height} likewise).
std::optional<std::pair<int, int>> pair_arg(const Invocation& inv, const char* a, const char* b) {
  const Json* v = arg(inv, "value");
  const Json* obj = std::get_if<Json>(&inv.payload);
  // An object under "value" takes precedence: if it lacks a or b the result is none, even when the
  // top level has them.
  const Json& src = (v && v->is_object()) ? *v : *obj;
  if (!src.is_object() || !src.contains(a) || !src.contains(b) || !src[a].is_number() || !src[b].is_number())
    return std::nullopt;
  // Fractions are cut towards zero: 10.9 becomes 10 and -10.9 becomes -10.
  return std::make_pair(static_cast<int>(src[a].get<double>()), static_cast<int>(src[b].get<double>()));
}

}  // namespace

// Routes by name: anything without the "plugin:" prefix goes to the product's handler, the rest
// passes the grant check and then tries the builder's plugin before the built-in commands. Every
// path has to end in one reply.
void ShellCore::handle(const Invocation& inv, bool local, Responder respond) {
  const std::string& name = inv.command;
  if (name.rfind("plugin:", 0) != 0) {
    // Pages of any other origin reach no command at all.
    if (!local) {
      respond(Reply::error("Command " + name + " not allowed outside the app origin"));
      return;
    }
    // The responder is passed as a copy, so it is still usable here when the handler declines. A
    // handler that returns false must not have replied, or the caller would get two answers.
    if (!builder_.invoke || !builder_.invoke(app_, inv, respond)) respond(Reply::error(not_found_text(name)));
    return;
  }
  const auto& perms = app_.context().permissions;
  // Runs before the name is split or looked up, so a command without a grant is refused whether or
  // not it exists.
  auto decision = config::check_plugin_command(perms, name, inv.window, inv.window, local);
  if (!decision.allowed) {
    respond(Reply::error(config::acl_refusal(name)));
    return;
  }
  auto bar = name.find('|');
  if (bar == std::string::npos) {
    respond(Reply::error(not_found_text(name)));
    return;
  }
  // For "plugin:window|show" the bar is at 13, so substr(7, 6) gives "window" and the rest after
  // the bar is "show".
  std::string plugin_name = name.substr(7, bar - 7);
  std::string cmd = name.substr(bar + 1);

  if (plugin_name == "opener" && cmd == "open_url") {
    // The URL is checked against the scopes of the grant decision before the call is dispatched to
    // a plugin.
    const Json* url = arg(inv, "url");
    if (!url || !url->is_string()) {
      respond(Reply::error("invalid args `url` for command `open_url`: command open_url missing required key url"));
      return;
    }
    const Json* with = arg(inv, "with");
    // The scopes name no application, so a call naming one matches none of them.
    if ((with && !with->is_null()) || !config::opener_url_allowed(perms, decision, url->get<std::string>())) {
      respond(Reply::error("Not allowed to open url " + url->get<std::string>()));
      return;
    }
  }
  // A plugin from the builder may share a name with a built-in one: the commands it declines by
  // returning false fall through to handle_builtin. It must leave the responder unused and intact
  // in that case.
  if (Plugin* p = plugin(plugin_name)) {
    if (p->invoke(app_, cmd, inv, respond)) return;
  }
  handle_builtin(plugin_name, cmd, inv, decision.scope_ids, std::move(respond));
}

// Each matching command replies and returns at once; a command that matches nothing runs through
// to the not-found reply at the end.
void ShellCore::handle_builtin(const std::string& plugin, const std::string& cmd, const Invocation& inv,
                               const std::vector<std::uint64_t>&, Responder respond) {
  const auto& ctx = app_.context();
  const std::string full = "plugin:" + plugin + "|" + cmd;

  if (plugin == "app") {
    if (cmd == "version") return respond(Reply::json(ctx.config.version));
    if (cmd == "name") return respond(Reply::json(ctx.config.product_name));
    if (cmd == "identifier") return respond(Reply::json(ctx.config.identifier));
    if (cmd == "shell_version") return respond(Reply::json("1.0.0"));
    if (cmd == "bundle_type") return respond(Reply::json(nullptr));
    if (cmd == "supports_multiple_windows") return respond(Reply::json(true));
    if (cmd == "register_listener" || cmd == "remove_listener") return respond(Reply::null());
  }

  if (plugin == "event") {
    // The event name is required for all commands of this plugin, including listen and unlisten.
    const Json* ev = arg(inv, "event");
    if (!ev || !ev->is_string()) return respond(Reply::error("invalid args `event` for command `" + cmd + "`"));
    std::string event = ev->get<std::string>();
    // The counter gives each call a different id. No listener is recorded here, and emit below
    // delivers to windows whether or not they asked to listen.
    if (cmd == "listen") return respond(Reply::json(next_listener_.fetch_add(1)));
    if (cmd == "unlisten") return respond(Reply::null());
    const Json* payload = arg(inv, "payload");
    // A missing payload is sent on as JSON null, so the page still finds the payload key in the
    // message.
    Json body = payload ? *payload : Json(nullptr);
    if (cmd == "emit") {
      // The emitting window is not left out; its own page gets the event too, with its label as
      // the source.
      for (Window* w : app_.windows()) w->deliver(event, body, inv.window);
      return respond(Reply::null());
    }
    if (cmd == "emit_to") {
      // The target is either a plain label or an object with a string label. Any other form leaves
      // the label empty, and a label that finds no window drops the event while the reply is still
      // null, not an error.
      const Json* target = arg(inv, "target");
      std::string label;
      if (target && target->is_string())
        label = target->get<std::string>();
      else if (target && target->is_object() && target->contains("label") && (*target)["label"].is_string())
        label = (*target)["label"].get<std::string>();
      if (Window* w = app_.window(label)) w->deliver(event, body, inv.window);
      return respond(Reply::null());
    }
  }

  if (plugin == "window" || plugin == "webview") {
    if (cmd == "get_all_windows" || cmd == "get_all_webviews") {
      Json labels = Json::array();
      for (Window* w : app_.windows()) labels.push_back(w->label());
      return respond(Reply::json(labels));
    }
    // Commands act on the calling window unless the arguments name another one.
    std::string label = inv.window;
    if (const Json* l = arg(inv, "label"); l && l->is_string()) label = l->get<std::string>();
    Window* w = app_.window(label);
    if (!w) return respond(Reply::error("window not found"));
    if (cmd == "show") {
      w->show();
      return respond(Reply::null());
    }
    if (cmd == "hide") {
      w->hide();
      return respond(Reply::null());
    }
    if (cmd == "set_focus") {
      w->set_focus();
      return respond(Reply::null());
    }
    if (cmd == "minimize") {
      w->minimize();
      return respond(Reply::null());
    }
    if (cmd == "unminimize") {
      w->unminimize();
      return respond(Reply::null());
    }
    if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
      w->toggle_maximize();
      return respond(Reply::null());
    }
    if (cmd == "center") {
      w->center();
      return respond(Reply::null());
    }
    if (cmd == "close") {
      // The window is destroyed by this call, so w must not be used afterwards.
      w->close();
      return respond(Reply::null());
    }
    if (cmd == "start_dragging") {
      w->start_dragging();
      return respond(Reply::null());
    }
    if (cmd == "is_visible") return respond(Reply::json(w->is_visible()));
    if (cmd == "is_focused") return respond(Reply::json(w->is_focused()));
    if (cmd == "is_minimized") return respond(Reply::json(w->is_minimized()));
    if (cmd == "is_maximized") return respond(Reply::json(w->is_maximized()));
    if (cmd == "title") return respond(Reply::json(w->title()));
    if (cmd == "scale_factor") return respond(Reply::json(w->scale_factor()));
    if (cmd == "outer_size" || cmd == "webview_size") return respond(Reply::json(size_json(w->outer_size())));
    if (cmd == "inner_size") return respond(Reply::json(size_json(w->inner_size())));
    if (cmd == "outer_position" || cmd == "inner_position" || cmd == "webview_position")
      return respond(Reply::json(pos_json(w->outer_position())));
    if (cmd == "current_monitor" || cmd == "primary_monitor") {
      auto m = w->current_monitor();
      // With no monitor known the reply is null, not an error.
      if (!m) return respond(Reply::json(nullptr));
      return respond(Reply::json({{"name", m->name},
                                  {"position", {{"x", m->x}, {"y", m->y}}},
                                  {"size", {{"width", m->width}, {"height", m->height}}},
                                  {"scaleFactor", m->scale_factor}}));
    }
    if (cmd == "set_badge_count") {
      const Json* c = arg(inv, "count");
      if (c && !c->is_null() && !c->is_number_integer())
        return respond(Reply::error("invalid args `count` for command `set_badge_count`"));
      std::optional<std::int64_t> count;
      // A count of zero or less, like a missing or null one, is passed on as an empty optional: 3
      // stays 3, while 0 becomes none.
      if (c && c->is_number_integer() && c->get<std::int64_t>() > 0) count = c->get<std::int64_t>();
      w->set_badge_count(count);
      return respond(Reply::null());
    }
    if (cmd == "set_title") {
      const Json* t = arg(inv, "value");
      // The title is also accepted under "title" when "value" is missing or not a string.
      if (!t || !t->is_string()) t = arg(inv, "title");
      if (!t || !t->is_string()) return respond(Reply::error("invalid args `value` for command `set_title`"));
      w->set_title(t->get<std::string>());
      return respond(Reply::null());
    }
    if (cmd == "set_always_on_top") {
      const Json* v = arg(inv, "value");
      if (!v || !v->is_boolean()) return respond(Reply::error("invalid args `value` for command `set_always_on_top`"));
      w->set_always_on_top(v->get<bool>());
      return respond(Reply::null());
    }
    if (cmd == "set_position") {
      auto p = pair_arg(inv, "x", "y");
      if (!p) return respond(Reply::error("invalid args `value` for command `set_position`"));
      w->set_position(p->first, p->second);
      return respond(Reply::null());
    }
    if (cmd == "set_size") {
      auto p = pair_arg(inv, "width", "height");
      if (!p) return respond(Reply::error("invalid args `value` for command `set_size`"));
      w->set_size(p->first, p->second);
      return respond(Reply::null());
    }
  }
  // The full name was rebuilt from its two parts, so the text reads like "Command
  // plugin:window|foo not found".
  respond(Reply::error(not_found_text(full)));
}

}  // namespace velmora::shell
