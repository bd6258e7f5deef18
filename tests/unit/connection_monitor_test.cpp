/*
 * Checks how an HTTP date becomes seconds since 1970 and how a connection result turns it into
 * server time and clock drift in milliseconds. The parser returns nullopt for text it refuses, and
 * the payload then shows null for both values in its JSON.
 */
#include <gtest/gtest.h>

#include "monitors/connection_monitor.hpp"
#include "monitors/http_date.hpp"

namespace cm = connection_monitor;

namespace {

TEST(HttpDate, FormsAndHostileValues) {
  constexpr std::uint64_t NOV_1994 = 784111777;
  struct Case {
    // A std::string rather than a C string, because one case carries a NUL as its 30th character,
    // where a C string would end after 29.
    std::string text;
    std::optional<std::uint64_t> seconds;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", NOV_1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", NOV_1994},
      {"Sun Nov  6 08:49:37 1994", NOV_1994},
      {"Sun Nov 16 08:49:37 1994", NOV_1994 + 10 * 86400},
      {" \tSun, 06 Nov 1994 08:49:37 GMT\t ", NOV_1994},  // optional whitespace around
      {"Thursday, 01-Jan-37 00:00:00 GMT", 2114380800},   // two-digit years: 1970-2069
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},  // before the epoch
      {"Mon, 29 Feb 2100 00:00:00 GMT", std::nullopt},  // not a leap year
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},  // case-sensitive
      {"Sun, 06 Nov 1994 08:49:37 GMT+1", std::nullopt},
      {"Sun, 06 Nov 1994\t08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT\x7f", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT\xc3\xa9", std::nullopt},
      {std::string("Sun, 06 Nov 1994 08:49:37 GMT\0", 30), std::nullopt},
      {"Sun, 06 Nov 99999 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT" + std::string(60, ' '), std::nullopt},  // overlong
      {"", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitors::parse_http_date(c.text), c.seconds) << c.text;
  }
}

TEST(ConnectionPayload, InitialValueAsJson) {
  // Compared as text, so the order of the keys is fixed along with their values.
  EXPECT_EQ(cm::to_json(cm::ConnectionPayload{}).dump(),
            R"({"state":"checking","httpStatus":null,"checkAtMs":0,"checkedAtMs":0,)"
            R"("serverTimeMs":null,"driftMs":null})");
}

TEST(ConnectionPayload, DriftIsAbsoluteAndNullWithoutUsableDate) {
  const cm::Millis server = 784111777000;
  // The local clock is six minutes ahead, then six minutes behind; both give a drift of 360000 ms,
  // without a sign. check_at_ms is set before apply_date, which measures the drift against it.
  for (const cm::Millis start : {server + 360000, server - 360000}) {
    cm::ConnectionPayload p;
    p.state = cm::ConnectionState::Online;
    p.http_status = 200;
    p.check_at_ms = start;
    cm::apply_date(p, " Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_TRUE(p.drift_ms.has_value());
    EXPECT_EQ(static_cast<std::uint64_t>(*p.drift_ms), 360000u);
    EXPECT_EQ(cm::to_json(p)["serverTimeMs"], 784111777000u);
  }
  // A local clock before 1970 reads 0: the drift is the server time itself.
  cm::ConnectionPayload before;
  cm::apply_date(before, "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(cm::to_json(before)["driftMs"], 784111777000u);

  cm::ConnectionPayload bad;
  bad.check_at_ms = server;
  // A local time alone is not enough: without a readable date the drift stays null rather than 0.
  cm::apply_date(bad, "yesterday");
  const auto j = cm::to_json(bad);
  EXPECT_TRUE(j["serverTimeMs"].is_null());
  EXPECT_TRUE(j["driftMs"].is_null());
}

}  // namespace
