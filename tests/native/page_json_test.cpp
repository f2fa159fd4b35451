#include "shell/page_json.h"

#include <gtest/gtest.h>

using quorvane_lib::json_nesting_exceeds;
using quorvane_lib::kMaxPageJsonDepth;
using quorvane_lib::page_json_text;

TEST(PageJson, NestingIsCountedOutsideStrings) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_FALSE(json_nesting_exceeds(nested(kMaxPageJsonDepth), kMaxPageJsonDepth));
  EXPECT_TRUE(json_nesting_exceeds(nested(kMaxPageJsonDepth + 1), kMaxPageJsonDepth));
  EXPECT_TRUE(json_nesting_exceeds(std::string(100000, '['), kMaxPageJsonDepth));
  EXPECT_TRUE(json_nesting_exceeds(R"({"a":{"b":[{}]}})", 3));
  EXPECT_FALSE(json_nesting_exceeds(R"({"a":{"b":[1]}})", 3));
  // Brackets in strings, escaped quotes included, are text.
  EXPECT_FALSE(json_nesting_exceeds(R"({"a":"[[[[{{{{\"[[[["})", 1));
  EXPECT_FALSE(json_nesting_exceeds(R"(["\\", ["x"]])", 2));
  EXPECT_TRUE(json_nesting_exceeds(R"(["\\", [["x"]]])", 2));
  // Siblings do not add up.
  EXPECT_FALSE(json_nesting_exceeds("[[],[],[],[],[]]", 2));
}

TEST(PageJson, TextForThePageNeverThrows) {
  const nlohmann::json value = {{"body", std::string("Ol\xe1 \xff\xfe")}, {"ok", "ação"}};
  EXPECT_THROW((void)value.dump(), nlohmann::json::type_error);
  EXPECT_EQ(page_json_text(value), "{\"body\":\"Ol\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\",\"ok\":\"ação\"}");
}
