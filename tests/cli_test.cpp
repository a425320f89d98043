#include <gtest/gtest.h>

#include "app/commands.h"

TEST(Dispatch, UnknownCommandIsNotFound) {
  auto answer = quindle::app::invoke("get_everything", nlohmann::json::object());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Command get_everything not found");
}
