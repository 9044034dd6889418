/*
 * Turns a whole-degree Celsius temperature into a thermistor code by straight-line interpolation
 * between table rows. The temperature is first scaled to the table's tenths of a kelvin, then
 * clamped at both ends, and only then searched for between neighbouring rows. The code keeps no
 * state beyond the constant table.
 */
#include "Thermistor.h"

// Rows must stay in rising temperature order: the clamps take the first and last rows as the
// extremes, and the search needs neighbours that bracket a value. Codes fall as temperature rises.
const THERMISTOR_POINT mThermistorTable[THERMISTOR_POINT_COUNT] = {
    {.Temperature = 2732, .Code = 2780}, {.Temperature = 2782, .Code = 2237},
    {.Temperature = 2832, .Code = 1813}, {.Temperature = 2882, .Code = 1478},
    {.Temperature = 2932, .Code = 1212}, {.Temperature = 2982, .Code = 1000},
    {.Temperature = 3032, .Code = 830},  {.Temperature = 3082, .Code = 692},
    {.Temperature = 3132, .Code = 580},  {.Temperature = 3182, .Code = 488},
    {.Temperature = 3232, .Code = 413},  {.Temperature = 3282, .Code = 351},
    {.Temperature = 3332, .Code = 300},  {.Temperature = 3382, .Code = 257},
    {.Temperature = 3432, .Code = 221},  {.Temperature = 3482, .Code = 191},
    {.Temperature = 3532, .Code = 166},  {.Temperature = 3582, .Code = 144},
    {.Temperature = 3632, .Code = 126},  {.Temperature = 3682, .Code = 110},
    {.Temperature = 3732, .Code = 97},
};

// Whole degrees land 0.1 K below the row of the same temperature (rows start at 2732), so
// the result is always interpolated and rounded toward the colder row's code.
constexpr INT16 CELSIUS_TO_DECIKELVIN_OFFSET = 2731;
constexpr INT16 DECIKELVIN_PER_DEGREE = 10;

UINT16 TemperatureToThermistorCode(INT16 Celsius) {
  const auto Decikelvin = static_cast<INT16>(
      static_cast<UINT16>(Celsius * DECIKELVIN_PER_DEGREE + CELSIUS_TO_DECIKELVIN_OFFSET));
  const THERMISTOR_POINT &Coldest = mThermistorTable[0];
  const THERMISTOR_POINT &Hottest = mThermistorTable[THERMISTOR_POINT_COUNT - 1];
  if (Decikelvin >= Hottest.Temperature) {
    return Hottest.Code;
  }
  if (Decikelvin <= Coldest.Temperature) {
    return Coldest.Code;
  }
  // For 25 degrees, 2981 falls between 2932 and 2982: the drop is 212 * 49 / 50 = 207 after
  // truncation, giving 1212 - 207 = 1005.
  for (UINTN Row = 0; Row + 1 < THERMISTOR_POINT_COUNT; Row++) {
    const INT32 Low = mThermistorTable[Row].Temperature;
    const INT32 High = mThermistorTable[Row + 1].Temperature;
    if (Low <= Decikelvin && Decikelvin <= High) {
      const INT32 LowCode = mThermistorTable[Row].Code;
      const INT32 HighCode = mThermistorTable[Row + 1].Code;
      const INT32 Drop = ((LowCode - HighCode) * (Decikelvin - Low)) / (High - Low);
      return static_cast<UINT16>(LowCode - Drop);
    }
  }
  return 0;
}
