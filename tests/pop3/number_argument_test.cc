/*
 * Checks that NumberArgument turns a whole decimal text into a 32-bit number, and gives the
 * caller's fallback for any text in the refused rows.
 */
#include "pop3/number_argument.h"

#include <gtest/gtest.h>

namespace haldwick {
namespace {

TEST(NumberArgumentTest, ConvertsDecimalNumbersAndFallsBackOtherwise) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit int.
  const Case cases[] = {
      {"1", 1},
      {"007", 7},
      {"  3", 3},
      {"+4", 4},
      {"-1", -1},
      {" -12", -12},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"0", 0},
      // Refused: each gives the fallback.
      {"", 99},
      {" ", 99},
      {"x", 99},
      {"1 ", 99},
      {"1x", 99},
      {"1 2", 99},
      {"+", 99},
      {"-", 99},
      {"+-1", 99},
      {"- 1", 99},
      {"\t1", 99},
      {"0x10", 99},
      {"2147483648", 99},
      {"-2147483649", 99},
      {"4294967297", 99},  // would wrap round to 1
      {"99999999999999999999999", 99},
  };
  for (const Case& c : cases) {
    // No accepted row expects 99, so a refusal cannot pass for a conversion.
    EXPECT_EQ(NumberArgument(c.text, 99), c.expected) << "text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace haldwick
