#include "common/handover_limit.hpp"

#include <gtest/gtest.h>

#include <vector>

// A hand-over counts every text with its terminating NUL, the working directory included; up to
// 64 KiB is taken, a byte more is refused with the count in the log line.
TEST(HandoverLimit, CapsTheWholeHandOver) {
  const std::string program = "/usr/bin/vornhub";
  const std::string cwd = "/home/till";
  const std::size_t fixed = program.size() + 1 + cwd.size() + 1;
  const std::string fits(handover::MAX_BYTES - fixed - 1, 'a');
  const std::string over = fits + "a";
  const std::vector<std::string_view> at_cap{program, fits};
  const std::vector<std::string_view> past_cap{program, over};
  const std::vector<std::string_view> empties(handover::MAX_BYTES, "");
  const std::vector<std::string_view> link{program, "vornhubapp://open"};

  struct Case {
    std::span<const std::string_view> argv;
    std::string_view cwd;
    std::optional<std::size_t> refused;  // the count in the refusal
  };
  const std::string long_cwd(handover::MAX_BYTES, '/');
  const Case cases[] = {
      {link, cwd, std::nullopt},
      {at_cap, cwd, std::nullopt},
      {past_cap, cwd, handover::MAX_BYTES + 1},
      {empties, "", handover::MAX_BYTES + 1},
      {link, long_cwd, handover::MAX_BYTES + 1 + program.size() + 1 + 18},
  };
  for (const auto& c : cases) {
    const auto checked = handover::check(c.argv, c.cwd);
    if (!c.refused) {
      EXPECT_TRUE(checked) << checked.error();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "Single instance: refused a hand-over of " +
                                   std::to_string(*c.refused) +
                                   " bytes of arguments (at most 65536)");
  }
}
