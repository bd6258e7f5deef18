/*
 * Checks the start badge twice: as a plain rule over clock drift and low disk space, then read
 * from the stores in a host's state and sent out as an event.
 */
#include <gtest/gtest.h>

#include "monitors/connection_monitor.hpp"
#include "monitors/disk_monitor.hpp"
#include "monitors/nav_badges.hpp"
#include "test_host.hpp"

namespace nb = nav_badges;

namespace {

TEST(NavBadges, StartRule) {
  struct Case {
    std::optional<std::uint64_t> drift;
    bool low;
    const char* start;
  };
  // The drift limit is exclusive: 300000 ms is still fine, 300001 is bad. Bad outranks warn, as
  // 600000 with a low disk shows, and an unknown drift leaves the decision to the disk.
  const Case cases[] = {
      {300001, false, R"("bad")"},   {300000, true, R"("warn")"}, {300000, false, "null"},
      {std::nullopt, false, "null"}, {600000, true, R"("bad")"},  {std::nullopt, true, R"("warn")"},
  };
  for (const auto& c : cases) {
    nb::NavBadges b;
    b.start = nb::start_badge(c.drift, c.low);
    EXPECT_EQ(nb::to_json(b).dump(), std::string(R"({"start":)") + c.start +
                                         R"(,"account":null,"data":null,"apps":null,)"
                                         R"("other":null,"settings":null})");
  }
}

TEST(NavBadges, ReadsTheStoresThatExist) {
  TempDir tmp;
  TestHost host(tmp.path);
  EXPECT_EQ(nb::check_start_ok(host), std::nullopt);  // no stores at all

  auto disk = host.state().manage(std::make_shared<disk_monitor::DiskStore>(std::nullopt));
  EXPECT_EQ(nb::check_start_ok(host), std::nullopt);  // empty disk store
  disk_monitor::DiskPayload low;
  low.is_low = true;
  disk->set(low);
  EXPECT_EQ(nb::check_start_ok(host), nb::Badge::Warn);

  connection_monitor::ConnectionPayload drifted;
  drifted.drift_ms = 300001;
  // The disk is still low here, so "bad" below also shows drift winning over the warning.
  host.state().manage(std::make_shared<connection_monitor::ConnectionStore>(drifted));
  nb::emit_nav_badges(host, "idle");
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "nav-badges");
  EXPECT_EQ(host.events[0].second["start"], "bad");
}

}  // namespace
