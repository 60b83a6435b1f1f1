// The dispatcher's lookup, the argument reader's texts, raw bodies and async commands.
#include <gtest/gtest.h>

#include <thread>

#include "app/dispatcher.h"
#include "support/test_app.h"

using namespace velmora;
using shell::Json;
using shell::Reply;

namespace {

// A dispatcher with commands shaped like the real ones, on a headless app.
struct Fixture : ::testing::Test {
  // Declared before the app, so the directory is removed only after the app using it has been
  // destroyed.
  test::TempDir dir;
  // Shared with the invoke handler, which keeps its own reference for as long as the app holds it.
  std::shared_ptr<app::Dispatcher> d = std::make_shared<app::Dispatcher>();
  std::unique_ptr<shell::headless::HeadlessApp> app;

  void SetUp() override {
    d->add_sync("msgdb_range", [](app::CommandCtx& c) {
      // The order of the reads decides which error is reported: with no arguments at all it is
      // convId that gets named. A failed read ends the command with an error reply, so the lines
      // after it can assume valid values.
      auto conv = c.args.text("convId");
      auto from = c.args.integer("fromSeq");
      auto to = c.args.integer("toSeq");
      return Reply::json({conv, from, to});
    });
    d->add_sync("msgdb_search", [](app::CommandCtx& c) {
      auto q = c.args.text("matchQ");
      auto conv = c.args.opt_text("convId");
      // An absent or null convId is answered as null, which lets a test see what the reader made
      // of it.
      return Reply::json({q, conv ? Json(*conv) : Json(nullptr)});
    });
    d->add_sync("notif_remove", [](app::CommandCtx& c) { return Reply::json(c.args.texts("ids")); });
    d->add_sync("media_cache_put", [](app::CommandCtx& c) {
      // The header is checked before the body, so a call lacking both would be told about the
      // header.
      if (!c.args.headers().get("fileId")) return Reply::error("fileId header yok");
      // raw() gives null when the payload is a JSON value and not bytes.
      const auto* raw = c.args.raw();
      if (!raw) return Reply::error("gövde raw değil");
      return Reply::json(raw->size());
    });
    d->add_sync("media_cache_get", [](app::CommandCtx&) { return Reply::bytes({1, 2, 3}); });
    d->add_async("api_fetch", [](app::CommandCtx& c, shell::Responder r, std::stop_token) {
      auto url = c.args.text("url");
      // The delay makes the reply arrive well after dispatch has returned, so a caller that did
      // not wait would get no value.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      r(Reply::json(url));
    });
    shell::Builder b;
    // A copy of the pointer is captured instead of the fixture, so the handler does not depend on
    // this object's lifetime.
    auto disp = d;
    b.invoke = [disp](shell::App& a, const shell::Invocation& inv, shell::Responder r) {
      return disp->dispatch(a, inv, std::move(r));
    };
    app = std::make_unique<shell::headless::HeadlessApp>(std::move(b), config::build_context(config::embedded_assets()),
                                                         dir.path());
    // start() returns an error when it fails; a fatal failure here also keeps the test body from
    // running.
    ASSERT_FALSE(app->start());
  }

  Reply call(const std::string& name, Json args) { return app->invoke("main", name, std::move(args)); }
};

TEST_F(Fixture, UnknownNamesAreRejectedWithTheNotFoundText) {
  // One letter too many, the wrong case and a trailing blank: names must match exactly, with no
  // trimming or folding.
  for (const char* name : {"msgdb_rangex", "MSGDB_RANGE", "msgdb_range "}) {
    Reply r = call(name, Json::object());
    ASSERT_TRUE(r.is_error()) << name;
    EXPECT_EQ(r.error_text(), std::string("Command ") + name + " not found");
  }
}

TEST_F(Fixture, ArgumentErrorsNameTheKeyAndCommand) {
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  // An array payload has no keys, so it reads as a missing key. A required integer takes neither
  // null nor 1.5, which is refused and not rounded. In a list, the offending element is quoted,
  // here the 1 after "a".
  std::vector<Case> cases = {
      {"msgdb_range",
       {{"convId", "c"}, {"fromSeq", 1}},
       "invalid args `toSeq` for command `msgdb_range`: command msgdb_range missing required key toSeq"},
      {"msgdb_range", Json::array(),
       "invalid args `convId` for command `msgdb_range`: command msgdb_range missing required key convId"},
      {"msgdb_range",
       {{"convId", 5}, {"fromSeq", 1}, {"toSeq", 2}},
       "invalid args `convId` for command `msgdb_range`: invalid type: integer `5`, expected a string"},
      {"msgdb_range",
       {{"convId", "c"}, {"fromSeq", nullptr}, {"toSeq", 2}},
       "invalid args `fromSeq` for command `msgdb_range`: invalid type: null, expected i64"},
      {"msgdb_range",
       {{"convId", "c"}, {"fromSeq", 1.5}, {"toSeq", 2}},
       "invalid args `fromSeq` for command `msgdb_range`: invalid type: floating point `1.5`, expected i64"},
      {"msgdb_search",
       {{"matchQ", "x"}, {"convId", 7}},
       "invalid args `convId` for command `msgdb_search`: invalid type: integer `7`, expected a string"},
      {"notif_remove",
       {{"ids", {"a", 1}}},
       "invalid args `ids` for command `notif_remove`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.name, c.args);
    ASSERT_TRUE(r.is_error()) << c.args.dump();
    EXPECT_EQ(r.error_text(), c.error);
  }
}

TEST_F(Fixture, OptionalKeysAcceptNullOrAbsenceAndExtraKeysAreIgnored) {
  // Absent and null give the same result; in the last call the unknown key has no effect on the
  // reply.
  EXPECT_EQ(call("msgdb_search", {{"matchQ", "x"}}).value(), Json({"x", nullptr}));
  EXPECT_EQ(call("msgdb_search", {{"matchQ", "x"}, {"convId", nullptr}}).value(), Json({"x", nullptr}));
  EXPECT_EQ(call("msgdb_search", {{"matchQ", "x"}, {"convId", "c1"}, {"junk", true}}).value(), Json({"x", "c1"}));
}

TEST_F(Fixture, RawBodiesAndRawReplies) {
  shell::Invocation inv;
  inv.command = "media_cache_put";
  inv.payload = shell::Bytes{9, 9, 9, 9};
  inv.headers.set("FileId", "f1");  // header names are case-insensitive
  // The reply is the size of the body, four bytes.
  EXPECT_EQ(app->invoke("main", inv).value(), Json(4));

  // The header is still set on this invocation, so the body check is the one that answers.
  inv.payload = Json::object();
  EXPECT_EQ(app->invoke("main", inv).error_text(), "gövde raw değil");

  // A fresh invocation, because the first one carries the header. The body is valid, which leaves
  // the header as the sole cause.
  shell::Invocation no_header;
  no_header.command = "media_cache_put";
  no_header.payload = shell::Bytes{1};
  EXPECT_EQ(app->invoke("main", no_header).error_text(), "fileId header yok");

  // A command that reads named values cannot find them in a bytes body; the error says so instead
  // of calling the key missing.
  shell::Invocation bytes_for_value;
  bytes_for_value.command = "msgdb_range";
  bytes_for_value.payload = shell::Bytes{1};
  EXPECT_EQ(app->invoke("main", bytes_for_value).error_text(),
            "invalid args `convId` for command `msgdb_range`: command msgdb_range expected a value for key convId "
            "but the IPC call used a bytes payload");

  Reply bytes = call("media_cache_get", Json::object());
  // The reply must stay bytes and not turn into a JSON array of numbers.
  ASSERT_TRUE(bytes.is_bytes());
  EXPECT_EQ(bytes.data(), (shell::Bytes{1, 2, 3}));
}

TEST_F(Fixture, AsyncCommandsRunOffTheMainThreadAndAnswerArgumentErrorsToo) {
  // The handler answers about 50 ms later, so getting the value here shows that invoke waits for
  // the responder.
  EXPECT_EQ(call("api_fetch", {{"url", "https://x"}}).value(), Json("https://x"));
  // The read of url fails before the handler reaches its own reply, so the error has to be
  // answered on its behalf or the caller would wait in vain.
  Reply r = call("api_fetch", Json::object());
  EXPECT_EQ(r.error_text(), "invalid args `url` for command `api_fetch`: command api_fetch missing required key url");
}

TEST(CommandTable, QuitAppExitsWithZeroAndUnknownNamesStayUnknown) {
  // Uses the full application and its real command table, not the small one of the fixture.
  test::TestApp t;
  EXPECT_TRUE(t.call("quit_app").value().is_null());
  EXPECT_EQ(t.app->exit_code(), 0);
  // The lookup still answers after quit_app has set the exit code.
  EXPECT_EQ(t.call("msgdb_rangex").error_text(), "Command msgdb_rangex not found");
}

}  // namespace
