#pragma once

// How the port is set up for a session with the bootloader: the line, the
// queues, the read time-out a byte may take, and the event character.

#include <cstdint>

constexpr char SessionLineDefinition[] = "38400,N,8,1";
constexpr uint32_t SessionInputQueueSize = 10000;
constexpr uint32_t SessionOutputQueueSize = 1024;
constexpr uint32_t SessionReadTimeoutMs = 100;
// The unit's usual answer to a block. A USB serial adapter whose driver
// takes it as its event character passes it on at once, not after the
// adapter's latency timer; other drivers ignore it.
constexpr char SessionEventChar = 'N';
