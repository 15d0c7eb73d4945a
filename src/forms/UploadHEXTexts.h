#pragma once

// What the upload window says at each stage of a session: its caption and
// its labels, spelled as the program has always shown them. The captions
// it is designed with stay in its description (TUpload::BuildControls);
// why an image cannot be loaded is the loader's to say (LoadMessage.h).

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

// the unit and the host no longer agree which block a frame is: frames stop
constexpr char OutOfStepMessage[] = "Unit out of step, upload stopped ! Switch ignition off and on and upload again.";

}  // namespace UploadHEXTexts
