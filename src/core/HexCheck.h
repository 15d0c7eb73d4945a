#pragma once

// The packer's test of a HEX file's text before it goes into a container.
// A container filled from a release keeps the earlier firmware's scrambled
// text behind the new one, and the loader reads on into it wherever the new
// text leaves it reading: past a text without an end record, on through an
// end record's last line that has no line feed. The test loads the text the
// way an upload loads a container, but with nothing behind it, and accepts
// only a text whose loaded image cannot depend on what follows it.

#include <cstdint>

// Results of CheckHexText.
constexpr int32_t HexCheckOk = 0;
constexpr int32_t HexCheckBareReturn = -1;    // a carriage return not followed by its line feed
constexpr int32_t HexCheckNotLoaded = -2;     // the loader refuses the text: LoadResult says why
constexpr int32_t HexCheckNoEndRecord = -3;   // the text ends before an end record
constexpr int32_t HexCheckEndRecordCut = -4;  // the end record, on the last line, ends inside its checksum
constexpr int32_t HexCheckNulByte = -5;       // a NUL byte, which ends a line's text for the line reader

struct THexCheck {
    int32_t Result = HexCheckOk;
    int32_t LoadResult = 0;  // the loader's result for the text alone
    int32_t ErrorLine = 0;   // THexFile::ErrorLine of that load, for its message
    int32_t Line = 0;        // the file's line (from 1, by line feeds) of a bare return, a NUL or a cut end record
};

// Tests length bytes of HEX text; a carriage return may end the text, with
// nothing behind it. A text may hold anything behind its end record, as the
// loader stops there.
THexCheck CheckHexText(const uint8_t* text, int32_t length);
