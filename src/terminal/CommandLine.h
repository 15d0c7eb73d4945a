#pragma once

// The command line of bootload-uploader.

#include <cstdint>
#include <string>
#include <vector>

struct TFrontOptions {
    std::string Release;   // the packed release to flash or inspect
    std::string Port;      // "COMn" or a device path; empty: the port the settings name
    std::vector<std::string> Ports;  // every --port, in order: more than one flashes them all at once
    int ReportFd = -1;     // --report-fd (internal, not in the usage): one of several sessions, reporting to its parent there
    bool Info = false;     // describe the release; open nothing
    std::string ImageOut;  // write the image a session would send; open nothing
    int32_t PageSize = 128;  // the device's page in bytes, for --info
    bool Help = false;
    bool Version = false;
};

// False, with what is wrong, when the command line cannot be understood.
bool ParseFrontCommandLine(const std::vector<std::string>& args, TFrontOptions& options, std::string& error);
