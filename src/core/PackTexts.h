#pragma once

// What the packer says when it refuses a release, spelled as the Windows
// program's developer mode has always shown it in its error box; the
// terminal front's --pack prints the same texts.

namespace PackTexts {

constexpr char PathTooLongFormat[] = "Path too long ! \n%s";
constexpr char BadNameFormat[] = "Bad file format ! Position %i:\n%s";
constexpr char ExeOpenFailedFormat[] = "Exe file can't be open ! \n%s";
constexpr char HexOpenFailedFormat[] = "Hex file can't be open ! \n%s";
constexpr char OutputOpenFailedFormat[] = "Output file can't be open ! \n%s";
constexpr char ExeAllocationFailedFormat[] = "EXE memory alocation error %i bytes";
constexpr char HexAllocationFailedFormat[] = "HEX memory alocation error %i bytes";
constexpr char HexTooLongFormat[] = "HEX file too long %i bytes (at most 131072)";
constexpr char ExeLoadFailed[] = "EXE load error";
constexpr char HexLoadFailed[] = "HEX load error";
constexpr char HexBareReturnFormat[] = "Hex file has CR without LF (line:%i) ! \n%s";
constexpr char HexNulByteFormat[] = "Hex file has NUL byte (line:%i) ! \n%s";
constexpr char HexNoEndRecordFormat[] = "Hex file has no end record ! \n%s";
constexpr char HexEndRecordCutFormat[] = "Hex file end record cut short (line:%i) ! \n%s";
constexpr char HexNotLoadedFormat[] = "Hex file can't be loaded ! \n%s\n%s";  // the load's message, the path
constexpr char NoContainerFound[] = "EXE SYNC error";
constexpr char ExeStoreFailed[] = "EXE store error";

}  // namespace PackTexts
