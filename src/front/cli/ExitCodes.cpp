#include "ExitCodes.h"

#include "FormatString.h"
#include "FrontExit.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

constexpr TExitMeaning Exits[] = {
    {ExitOk, "uploaded", 0, "uploaded (or inspected); only 0 means the unit received the whole firmware"},
    {ExitNotPrepared, "not prepared", 7, "the firmware cannot be prepared"},
    {ExitBadCommandLine, "bad command line", 9, "bad command line (a PORT that names several adapters included)"},
    {ExitPortNotOpened, "port not opened", 2, "the port cannot be opened (or no serial port matches PORT)"},
    {ExitNotARelease, "not a release", 8, "not a release"},
    {ExitPortLost, "port lost", 4, "the port was lost or failed during the upload"},
    {ExitUnitDied, "died", 6, "several ports: a unit's session died (a signal)"},
    {ExitLineTooNoisy, "line too noisy", 5,
     "line too noisy: the session started over as often as it may and stopped\n"
     "       (the unit holds part of the firmware)"},
    {ExitNoAnnounce, "no unit", 3,
     "no unit announced itself within --timeout (with --station --count N,\n"
     "       every port timed out before N units)"},
    {ExitCancelled, "cancelled", 1, "cancelled"},
};

int Rank(int code)
{
    const TExitMeaning* meaning = FindExit(code);
    return meaning == nullptr ? 0 : meaning->Rank;
}

}  // namespace

const TExitMeaning* FindExit(int code)
{
    const auto at = std::find_if(std::begin(Exits), std::end(Exits),
                                 [code](const TExitMeaning& meaning) { return meaning.Value == code; });
    return at == std::end(Exits) ? nullptr : at;
}

std::string ExitName(int code)
{
    const TExitMeaning* meaning = FindExit(code);
    return meaning != nullptr && meaning->Name != nullptr ? meaning->Name : FormatString("exit %d", code);
}

int WorseExit(int one, int other) { return Rank(other) > Rank(one) ? other : one; }

std::string ExitCodesHelp()
{
    std::string help = "Exit codes:\n";
    for (const TExitMeaning& meaning : Exits)
        help += FormatString("  %-3d  %s\n", meaning.Value, meaning.Help);
    std::vector<const TExitMeaning*> worstFirst;
    for (const TExitMeaning& meaning : Exits)
        if (meaning.Rank > 0)
            worstFirst.push_back(&meaning);
    std::sort(worstFirst.begin(), worstFirst.end(),
              [](const TExitMeaning* one, const TExitMeaning* other) { return one->Rank > other->Rank; });
    help += "With several ports or --station, 0 when every unit received it, else the\nworst unit's code, from worst:";
    for (size_t i = 0; i < worstFirst.size(); ++i)
        help += FormatString("%s %d", i == 0 ? "" : ",", worstFirst[i]->Value);
    return help + ".\n";
}
