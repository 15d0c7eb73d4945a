#pragma once

// What the upload window says at each stage of a session: its caption and
// its labels, spelled as the program has always shown them. The captions
// it is designed with stay in its description (TUpload::BuildControls);
// why an image cannot be loaded is the loader's to say (LoadMessage.h).

#include <cstdio>
#include <string>

namespace UploadHEXTexts {

// shown, until the bootloader announces itself
constexpr char WaitingCaption[] = "Upload (waiting for connection)";
constexpr char WaitingInfo[] = "Waiting for connection...";
constexpr char SwitchOnStep[] = "4) Switch off and on ingnition...";
constexpr char SwitchOnHint[] = "If no reaction - try repeatly and for longer time";

// the announce answered
constexpr char StartingCaption[] = "Upload (starting bootloader)";
constexpr char StartingInfo[] = "Start of Bootloader...";
constexpr char WaitStep[] = "5) Wait until succesfully uploaded...";
constexpr char WaitHint[] = "         Don't cancel !";

// the erase ordered
constexpr char ErasingCaption[] = "Upload (erasing FLASH memory)";
constexpr char ErasingInfo[] = "Erasing FLASH memory...";

// programming ordered
constexpr char ProgrammingCaption[] = "Upload (programming FLASH memory)";
constexpr char ProgrammingInfo[] = "Programming FLASH memory...";

// after the line errors, under the bar: how often the session started over
constexpr char StartedOverFormat[] = "line errors: started over %d %s";
constexpr char TimeWord[] = "time";
constexpr char TimesWord[] = "times";

inline std::string StartedOverText(int times)
{
    char text[64];
    std::snprintf(text, sizeof text, StartedOverFormat, times, times == 1 ? TimeWord : TimesWord);
    return text;
}

// the session could not bring the unit back into step often enough
constexpr char LineTooNoisyMessage[] =
    "Line too noisy, upload stopped ! Check the serial cable and its plugs, keep it away from ignition leads, "
    "switch ignition off and on and upload again.";

}  // namespace UploadHEXTexts
