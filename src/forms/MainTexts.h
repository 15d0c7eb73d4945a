#pragma once

// What the main window says: its message boxes, spelled as the program has
// always shown them. The captions it is designed with stay in its
// description (TForm1::BuildControls).

#include "PackTexts.h"

namespace MainTexts {

// start-up
constexpr char ResourceNotFoundFormat[] = "Resource %s \n wasn't found !";  // the resource's name
constexpr char NoHexIncluded[] = "No HEX included";

// the session's port
constexpr char PortBusyFormat[] = "Port %s can't be open !";  // "COMn"

// the developer jobs: the template "-n" here, the packer's in PackTexts.h
// (bootload-uploader --pack says them too)
using PackTexts::PathTooLongFormat;
constexpr char TemplateFailedFormat[] = "Template file can't be written ! \n%s";

}  // namespace MainTexts
