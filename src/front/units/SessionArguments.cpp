/*
 * Builds up to two arguments; a timeout of 30 gives "--timeout=30", zero or less gives none.
 */
#include "SessionArguments.h"

std::vector<std::string> SessionArguments(const TFrontOptions& front, bool afterUnit)
{
    std::vector<std::string> args;
    if (afterUnit)
        args.push_back("--after-unit");
    if (front.TimeoutS > 0)
        args.push_back("--timeout=" + std::to_string(front.TimeoutS));
    return args;
}
