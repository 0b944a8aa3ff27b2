/*
 * Pins four conversions: text to a double, a double scaled to a bounded integer, text to a whole
 * number within a range, and an integer written back as text with a given number of decimals. The
 * first three answer a refusal with an empty optional, so their tests mix accepted and refused
 * inputs. No state is shared between the tests.
 */
#include "match/numbers.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

TEST(ParseDecimal, AcceptsTheDocumentedForms) {
  struct Case {
    const char* text;
    // Empty means the text must be refused. It differs from 0.0, so a failed parse cannot pass for
    // a zero.
    std::optional<double> value;
  } cases[] = {
      {"1.5", 1.5},   {" 2 ", 2.0},   {"-0.25", -0.25}, {"+3", 3.0}, {".5", 0.5},
      {"5.", 5.0},    {"1e3", 1000},  {"\t7", 7.0},     {"", {}},    {"   ", {}},
      {"1,5", {}},    {"abc", {}},    {"0x10", {}},     {"inf", {}}, {"nan", {}},
      {"1 2", {}},    {"-", {}},      {".", {}},        {"1e", {}},  {"--1", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(ScaleToInt, RoundsHalvesToEvenAndChecksTheRange) {
  // 0.25 * 10 is exactly 2.5 and 0.75 * 10 exactly 7.5, so both are true ties and go to the even
  // neighbours, 2 and 8.
  EXPECT_EQ(ScaleToInt(0.25, 10, -32768, 32767), 2);
  EXPECT_EQ(ScaleToInt(0.75, 10, -32768, 32767), 8);
  EXPECT_EQ(ScaleToInt(2.5, 100, -32768, 32767), 250);
  EXPECT_EQ(ScaleToInt(-1.5, 1000, -32768, 32767), -1500);
  EXPECT_EQ(ScaleToInt(32.767, 1000, -32768, 32767), 32767);
  EXPECT_EQ(ScaleToInt(32.768, 1000, -32768, 32767), std::nullopt);
  EXPECT_EQ(ScaleToInt(-32.768, 1000, -32768, 32767), -32768);
  EXPECT_EQ(ScaleToInt(1e300, 1000, -32768, 32767), std::nullopt);
}

TEST(ParseWhole, TakesOnlyWholeValues) {
  EXPECT_EQ(ParseWhole("15", -32768, 32767), 15);
  EXPECT_EQ(ParseWhole(" 15.0 ", -32768, 32767), 15);
  EXPECT_EQ(ParseWhole("15.5", -32768, 32767), std::nullopt);
  EXPECT_EQ(ParseWhole("5462", -5461, 5461), std::nullopt);
  EXPECT_EQ(ParseWhole("-5461", -5461, 5461), -5461);
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

TEST(UnscaledText, WritesTheOperatorsUnitsExactly) {
  struct Case {
    int64_t value;
    int decimals;
    const char* text;
  } cases[] = {
      {1500, 3, "1.5"},           {-32768, 3, "-32.768"},    {5, 3, "0.005"},
      {0, 2, "0"},                {-2147483648, 3, "-2147483.648"},
      {2147483647, 1, "214748364.7"}, {250, 2, "2.5"},       {15, 0, "15"},
  };
  // 1500 with 3 decimals is 1.500 and loses its trailing zeros; 5 with 3 decimals is padded to
  // 0.005.
  for (const Case& c : cases) EXPECT_EQ(UnscaledText(c.value, c.decimals), c.text) << c.value;
}

}  // namespace
}  // namespace tarnel
