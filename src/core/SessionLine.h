#pragma once

// How the port is set up for a session with the bootloader: the line, the
// queues and the read time-out a byte may take.

#include <cstdint>

constexpr char SessionLineDefinition[] = "38400,N,8,1";
constexpr uint32_t SessionInputQueueSize = 10000;
constexpr uint32_t SessionOutputQueueSize = 1024;
constexpr uint32_t SessionReadTimeoutMs = 100;
