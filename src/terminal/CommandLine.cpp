#include "CommandLine.h"

#include <cerrno>
#include <cstdlib>

const char FrontUsage[] =
    "Usage: bootload-uploader RELEASE.exe [--port PORT]\n"
    "       bootload-uploader RELEASE.exe --info [--page-size N] [--image-out FILE]\n"
    "\n"
    "Uploads the firmware that a packed release carries into the unit on PORT,\n"
    "as the release's Upload button does. Switch the unit on when asked.\n"
    "\n"
    "  --port PORT       COMn (mapped like the Windows program's ports under\n"
    "                    $BOOTLOAD_PREFIX) or a device path such as /dev/ttyUSB0;\n"
    "                    default: the port in the Windows program's settings\n"
    "  --info            show the release's title, variant, version and blocks\n"
    "  --page-size N     the device's page in bytes for --info (default 128)\n"
    "  --image-out FILE  write the 16128-byte image a session would send\n"
    "  --help, --version\n"
    "\n"
    "Esc or Ctrl-C cancels an upload. Exit codes: 0 uploaded (or inspected),\n"
    "1 the firmware cannot be prepared, 2 bad command line, 3 the port cannot be\n"
    "opened, 4 not a release, 5 the port was lost or failed during the upload,\n"
    "130 cancelled. Only 0 means the unit received the whole firmware.\n";

namespace {

bool ParsePageSize(const std::string& text, int32_t& pageSize)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value > 0xFFFF)
        return false;  // the device sends its page size in two bytes
    pageSize = static_cast<int32_t>(value);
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
        } else if (arg == "--port" || arg == "--image-out" || arg == "--page-size") {
            if (!hasValue || args[i + 1].empty()) {
                error = arg + " needs a value";
                return false;
            }
            const std::string& value = args[++i];
            if (arg == "--port")
                options.Port = value;
            else if (arg == "--image-out")
                options.ImageOut = value;
            else if (!ParsePageSize(value, options.PageSize)) {
                error = "--page-size takes a number of bytes from 0 to 65535, not " + value;
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (arg.empty()) {
            error = "an empty release name";
            return false;
        } else if (options.Release.empty()) {
            options.Release = arg;
        } else {
            error = "one release at a time: " + arg;
            return false;
        }
    }
    if (options.Release.empty() && !options.Help && !options.Version) {
        error = "no release named";
        return false;
    }
    return true;
}
