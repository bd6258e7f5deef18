/*
 * Checks how touch mode is decided and how it reaches the page script.
 */
#include "shared_values.hpp"

#include <gtest/gtest.h>

namespace {

// The seat's word counts unless the deployment has said 1 or 0.
TEST(SharedValues, TouchMode) {
  struct Case {
    bool seat;
    const char* variable;
    bool expected;
  };
  // Empty text and "yes" are neither 1 nor 0, so the seat decides.
  const Case cases[] = {
      {false, nullptr, false}, {true, nullptr, true}, {false, "1", true},    {true, "0", false},
      {false, "", false},      {true, "", true},      {false, "yes", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(events::touch_mode(c.seat, c.variable), c.expected)
        << c.seat << " " << (c.variable ? c.variable : "(unset)");
  }
}

TEST(SharedValues, TheScriptCarriesTheTouchMode) {
  // The match includes the JSON spacing: a blank after the colon would fail it.
  EXPECT_NE(events::shared_values_script({.touch = true}).find(R"("touch":true)"),
            std::string::npos);
  EXPECT_NE(events::shared_values_script({}).find(R"("touch":false)"), std::string::npos);
}

}  // namespace
