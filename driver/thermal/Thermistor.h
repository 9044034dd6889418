// Temperature to thermistor code, by interpolation in the platform's 21-point table.
#pragma once

#include "../uefi/UefiBase.h"

struct THERMISTOR_POINT {
  UINT16 Temperature; // tenths of a kelvin
  UINT16 Code;
};

constexpr UINTN THERMISTOR_POINT_COUNT = 21;
extern const THERMISTOR_POINT mThermistorTable[THERMISTOR_POINT_COUNT];

// Returns the code (0 to 2780) of a whole-degree Celsius temperature. Pure.
UINT16 TemperatureToThermistorCode(INT16 Celsius);
