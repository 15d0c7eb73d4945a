#pragma once

// bootload-uploader --json: a JSON object a line on stdout for every stage
// a session enters, its progress (at most ten a second) and its result,
// for scripts. The port names the session where several run at once.

#include <cstdint>
#include <string>

// A JSON string: quoted, with what JSON wants escaped. Bytes outside
// printable ASCII are each a code point of their own.
std::string JsonText(const std::string& text);

std::string JsonStageLine(const std::string& port, int32_t state, const std::string& caption);
std::string JsonProgressLine(const std::string& port, int32_t acknowledged, int32_t count, double seconds);
// The session started over at block 0 after line errors, the times so far.
std::string JsonStartedOverLine(const std::string& port, int32_t times, const std::string& text);
// Something worth knowing that changes nothing: a text.
std::string JsonNoticeLine(const std::string& port, const std::string& text);
std::string JsonResultLine(const std::string& port, int exitCode, int32_t acknowledged, int32_t count,
                           double seconds);
