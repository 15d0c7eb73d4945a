#pragma once

// The unit's new firmware, once the bootloader has jumped to it: it talks
// on the line as it pleases. bootsim plays bytes of every value in turn,
// the variant character among them, one every few milliseconds.

#include "LineNoise.h"
#include "Pty.h"

#include <csignal>

// Talks for ms milliseconds or until stop is set, each byte garbled by noise
// on its way to the host; false when the line fails.
bool TalkAsFirmware(const TSerialLine& line, long ms, TLineNoise& noise, const volatile std::sig_atomic_t& stop);
