// The window commands the main window's placement and badge rely on, on the headless backend.
#include <gtest/gtest.h>

#include "support/test_app.h"

namespace velmora {
namespace {

using shell::Json;

TEST(WindowServices, BadgeCountIsSetClearedAndRefusedWhenNotANumber) {
  test::TestApp t;
  auto* main = t.app->headless_window("main");
  struct Case {
    Json args;
    std::optional<std::int64_t> badge;
    bool error;
  };
  // The rows run in order on one window, so each starts from the badge the previous one left. A
  // missing count and a count of 0 both clear it, which is why a number is set before each. In the
  // last row the text "7" is refused and the badge stays at 2.
  for (const auto& c : std::vector<Case>{
           {{{"count", 5}}, 5, false},
           {Json::object(), std::nullopt, false},
           {{{"count", 3}}, 3, false},
           {{{"count", 0}}, std::nullopt, false},
           {{{"count", 2}}, 2, false},
           {{{"count", "7"}}, 2, true},
       }) {
    auto r = t.call("plugin:window|set_badge_count", c.args);
    EXPECT_EQ(r.is_error(), c.error) << c.args.dump();
    EXPECT_EQ(main->badge(), c.badge) << c.args.dump();
  }
}

TEST(WindowServices, MonitorAndPositionsTravelInPhysicalPixels) {
  test::TestApp t;
  // A 2x screen: the page computes in physical pixels and sets them unchanged.
  t.app->headless_window("main")->set_monitor(shell::Monitor{"2x", 0, 0, 2880, 1800, 2.0});
  auto m = t.call("plugin:window|current_monitor").value();
  EXPECT_EQ(m, Json({{"name", "2x"},
                     {"position", {{"x", 0}, {"y", 0}}},
                     {"size", {{"width", 2880}, {"height", 1800}}},
                     {"scaleFactor", 2.0}}));
  // The scale factor must not be applied: 2124 has to come back as 2124, neither doubled to 4248
  // nor halved to 1062.
  t.call("plugin:window|set_position", {{"value", {{"x", 2124}, {"y", 36}}}}, "main");
  EXPECT_EQ(t.call("plugin:window|outer_position", {{"label", "main"}}).value(), Json({{"x", 2124}, {"y", 36}}));
  // Without a monitor the command answers null and not an error.
  t.app->headless_window("main")->set_monitor(std::nullopt);
  EXPECT_TRUE(t.call("plugin:window|current_monitor").value().is_null());
}

}  // namespace
}  // namespace velmora
