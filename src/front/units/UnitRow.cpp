#include "UnitRow.h"

void TUnitRow::StageEntered(int32_t state, const TUploadTexts& texts)
{
    State = state;
    if (texts.Caption != nullptr)
        Caption = texts.Caption;
    Announced = Announced || state >= UploadStates::Announced;
}

void TUnitRow::FirstFrameSent()
{
    if (Programming)
        return;
    Programming = true;
    ProgrammingStart = TClock::now();
}

void TUnitRow::BlocksAcknowledged(int32_t done, int32_t count)
{
    Acknowledged = done;
    Count = count;
}

void TUnitRow::End(int exitCode)
{
    Ended = true;
    ExitCode = exitCode;
    if (Programming)
        Seconds = std::chrono::duration<double>(TClock::now() - ProgrammingStart).count();
}
