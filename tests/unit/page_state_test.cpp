// What the core keeps of the page for its next start: one object, whole, as sent.
#include <gtest/gtest.h>

#include <string>

#include "page_state.hpp"

namespace {

using Json = host::Json;

TEST(PageState, KeepsAnObjectWholeAndRefusesAnythingElse) {
  page_state::KeptPage kept;
  // Before anything is kept the value is null, which a reader can tell from an empty object.
  EXPECT_TRUE(page_state::kept(kept).is_null());
  const Json first = {{"route", "/apps"}, {"statusMessages", {"a", "b"}}, {"sidebarCompact", true}};
  ASSERT_TRUE(page_state::keep(kept, first));
  EXPECT_EQ(page_state::kept(kept), first);

  // The value alone fills the limit, so the object around it, with its key, quotes and braces,
  // goes over.
  const std::string big(page_state::MAX_KEPT_BYTES, 'x');
  for (const Json& refused :
       {Json("text"), Json::array({1}), Json(nullptr), Json{{"route", big}}}) {
    // The text is cut to 40 characters so that a failure on the large object stays readable.
    EXPECT_FALSE(page_state::keep(kept, refused)) << refused.dump().substr(0, 40);
  }
  EXPECT_EQ(page_state::kept(kept), first) << "a refused state leaves the kept one";
}

TEST(PageState, ARouteSetByTheCoreJoinsWhatIsKept) {
  page_state::KeptPage kept;
  page_state::set_route(kept, "/start");
  EXPECT_EQ(page_state::kept(kept), (Json{{"route", "/start"}}));
  // keep replaces the whole object, including the earlier "/start", while set_route below changes
  // one key and leaves sidebarCompact alone.
  ASSERT_TRUE(page_state::keep(kept, Json{{"route", "/apps"}, {"sidebarCompact", true}}));
  page_state::set_route(kept, "/settings");
  EXPECT_EQ(page_state::kept(kept), (Json{{"route", "/settings"}, {"sidebarCompact", true}}));
}

}  // namespace
