#pragma once

// Text taken from a release, made safe to print on a terminal: a release
// could otherwise send it escape sequences.

#include <string>

// The bytes of text, those outside printable ASCII written as \xHH.
std::string PrintableText(const std::string& text);
