#pragma once

// The bytes of the exchange with the unit's bootloader, in one place. The
// unit announces itself with the container's variant character.

#include <cstdint>

namespace WireBytes {

// the host's commands
constexpr uint8_t AnswerAnnounce = 'Y';
constexpr uint8_t OrderErase = 'D';
constexpr uint8_t OrderProgram = 'P';
constexpr uint8_t FrameLead = ';';
constexpr uint8_t EndOfProgramming = 'E';  // sent twice

// the unit's replies
constexpr uint8_t Ready = 'O';        // to 'Y'
constexpr uint8_t Erased = 'D';       // to 'D'
constexpr uint8_t Programming = 'P';  // to 'P' (or to 'Y', straight to programming), then the page size
constexpr uint8_t Accepted = 'N';     // to a frame
constexpr uint8_t Rejected = 'X';     // to a frame
constexpr int PageSizeBytes = 2;      // high byte first

// What the host sends to bring the unit back to a state it knows: enough
// to end any frame the unit may be reading, and no command to a unit that
// waits for one. All bits set: the farthest byte from every command.
constexpr uint8_t Filler = 0xFF;
constexpr int FillerBytes = 18;

}  // namespace WireBytes
