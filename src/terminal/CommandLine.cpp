#include "CommandLine.h"

#include "FormatString.h"
#include "FrontTexts.h"

#include <cerrno>
#include <cstdlib>

namespace {

bool ParseNumber(const std::string& text, long highest, long& value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value <= highest;
}

bool ParsePageSize(const std::string& text, int32_t& pageSize)
{
    long value = 0;
    if (!ParseNumber(text, 0xFFFF, value))
        return false;  // the device sends its page size in two bytes
    pageSize = static_cast<int32_t>(value);
    return true;
}

bool ParseDescriptor(const std::string& text, int& fd)
{
    long value = 0;
    if (!ParseNumber(text, 1 << 20, value))
        return false;
    fd = static_cast<int>(value);
    return true;
}

}  // namespace

bool ParseFrontCommandLine(const std::vector<std::string>& args, TFrontOptions& options, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else if (arg == "--version") {
            options.Version = true;
        } else if (arg == "--info") {
            options.Info = true;
        } else if (arg == "--port" || arg == "--image-out" || arg == "--page-size" || arg == "--report-fd") {
            if (!hasValue || args[i + 1].empty()) {
                error = FormatString(FrontTexts::OptionWithoutValueFormat, arg.c_str());
                return false;
            }
            const std::string& value = args[++i];
            if (arg == "--port") {
                options.Port = value;
                options.Ports.push_back(value);
            } else if (arg == "--image-out") {
                options.ImageOut = value;
            } else if (arg == "--report-fd") {
                if (!ParseDescriptor(value, options.ReportFd)) {
                    error = FormatString(FrontTexts::BadReportFdFormat, value.c_str());
                    return false;
                }
            } else if (!ParsePageSize(value, options.PageSize)) {
                error = FormatString(FrontTexts::BadPageSizeFormat, value.c_str());
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = FormatString(FrontTexts::UnknownOptionFormat, arg.c_str());
            return false;
        } else if (arg.empty()) {
            error = FrontTexts::EmptyReleaseName;
            return false;
        } else if (options.Release.empty()) {
            options.Release = arg;
        } else {
            error = FormatString(FrontTexts::SecondReleaseFormat, arg.c_str());
            return false;
        }
    }
    if (options.Release.empty() && !options.Help && !options.Version) {
        error = FrontTexts::NoReleaseNamed;
        return false;
    }
    return true;
}
