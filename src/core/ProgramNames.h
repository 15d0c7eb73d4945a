#pragma once

// The names the program shares with its files: the settings file, its
// section and keys, the firmware container's resource in the executable,
// and where a HEX file's name holds its fields.

#include <cstdint>

// "VEXO9 update.ini", in the Windows directory.
constexpr char SettingsFileStem[] = "VEXO9 update";
constexpr char SettingsFileName[] = "VEXO9 update.ini";
constexpr char SettingsSection[] = "BOOTLOADER";
constexpr char SettingsKeyLeft[] = "Left";
constexpr char SettingsKeyTop[] = "Top";
constexpr char SettingsKeyComPort[] = "ComPort";  // one-based: 1 is COM1

constexpr char ContainerResourceName[] = "HEX_FILE";
constexpr char ContainerResourceType[] = "HEX";

// A HEX file's name such as "200822a_VEXO9_v80_1.hex", by position from 0.
namespace HexNameField {
constexpr int32_t Release = 0;        // "200822a": the date and the release letter
constexpr int32_t ReleaseLength = 7;  // its first six characters are the version text
constexpr int32_t Firmware = 13;      // "_v80_1": the firmware's version and the variant
constexpr int32_t FirmwareLength = 6;
constexpr int32_t Variant = 18;       // the variant character, '1' in the example
}  // namespace HexNameField
