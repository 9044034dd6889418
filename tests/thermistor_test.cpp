// TemperatureToThermistorCode is pure: tested directly against the conversion's own table of
// worked values, including the 16-bit wrap far outside the table.
#include <gtest/gtest.h>

#include "driver/thermal/Thermistor.h"

namespace {

struct Case {
  INT16 celsius;
  UINT16 code;
};

TEST(Thermistor, ConvertsWholeDegreesBelowEachRow) {
  const Case cases[] = {
      {0, 2780}, {-1, 2780}, {-273, 2780}, {1, 2683},  {5, 2248},    {25, 1005},   {60, 302},
      {65, 258}, {70, 222},  {75, 192},    {80, 167},  {85, 145},    {90, 127},    {99, 100},
      {100, 98}, {101, 97},  {110, 97},    {3003, 97}, {3004, 2780}, {6280, 2780}, {6553, 2780},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(TemperatureToThermistorCode(cases[i].celsius), cases[i].code)
        << "case " << i << ": " << cases[i].celsius << " C";
  }
}

TEST(Thermistor, TableDescendsFromTheFreezingPoint) {
  ASSERT_EQ(THERMISTOR_POINT_COUNT, 21u);
  for (size_t row = 0; row < THERMISTOR_POINT_COUNT; row++) {
    EXPECT_EQ(mThermistorTable[row].Temperature, 2732 + 50 * row) << "row " << row;
    if (row > 0) {
      EXPECT_LT(mThermistorTable[row].Code, mThermistorTable[row - 1].Code) << "row " << row;
    }
  }
  EXPECT_EQ(mThermistorTable[5].Code, 1000); // 25 C
}

} // namespace
