#pragma once

#include <cstdint>
#include <string>

// The texts an upload shows for a failed load or an unusable block count.
// Empty for a result that is not a failure.

// errorLine: THexFile::ErrorLine after that load, the full line number that
// the packed result keeps only 16 bits of; 0 takes the line from the result.
std::string LoadResultMessage(int32_t loadResult, int32_t errorLine);
std::string BlockCountMessage(int32_t usedBlocks);
