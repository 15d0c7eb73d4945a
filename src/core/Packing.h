#pragma once

// The packer's work on bytes: the test of a HEX file's name, the name of the
// executable packed from it, and the filling of the firmware container found
// in an executable's image.

#include <cstddef>
#include <cstdint>

// The name test looks at this many characters, positions 1 to 19.
constexpr int32_t HexNameTestedLength = 19;

// 0 when the name passes; else the highest position (from 1) that fails.
// A name shorter than 19 characters fails at every missing position, so it
// reports 19; nothing behind its end is read.
int32_t HexNameFailingPosition(const char* name);

// The packed executable's file name, e.g. "VEXO9_race_update_200822a_v80_1.exe"
// from "200822a_VEXO9_v80_1.hex". False when it does not fit or the name
// fails the test.
bool FormatPackedName(char* buffer, size_t size, const char* name);

// Results of FillContainer.
constexpr int32_t FillOk = 0;
constexpr int32_t FillNoContainer = -1;  // no container lies wholly inside the image
constexpr int32_t FillHexTooLong = -2;   // the text is longer than the payload area

// Position of the firmware container in an executable's image, or -1. The
// image's own copy of MarkerText is passed by; a container must lie wholly
// inside the image.
int32_t FindContainer(const uint8_t* image, int32_t imageLength);

// Writes the version text (the name's first six characters), the variant
// character and the scrambled text into the image's container. The rest of
// the payload area and every other byte of the image keep their values.
// Nothing is changed when it fails.
int32_t FillContainer(uint8_t* image, int32_t imageLength, const uint8_t* text, int32_t textLength, char variant,
                      const char* name);
