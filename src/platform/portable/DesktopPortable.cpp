// The test desktop's reset and its log of what the program did.

#include "Desktop.h"
#include "DesktopParts.h"
#include "MessageLoop.h"

namespace {

std::vector<std::string>& Events()
{
    static std::vector<std::string>& events = *new std::vector<std::string>;
    return events;
}

}  // namespace

namespace Desktop {

void Reset()
{
    MessageLoop::Reset();
    DesktopParts::ResetResources();
    DesktopParts::ResetScreen();
    DesktopParts::ResetDialogs();
    DesktopParts::ResetProcess();
    DesktopParts::ResetKeyboard();
    ::Events().clear();
}

const std::vector<std::string>& Events() { return ::Events(); }

void RecordEvent(const std::string& event) { ::Events().push_back(event); }

}  // namespace Desktop
