#pragma once

// The command line of bootload-uploader.

#include <cstdint>
#include <string>
#include <vector>

struct TFrontOptions {
    std::string Release;   // the packed release to flash or inspect
    std::string Port;      // as given: "COMn", a device path or an adapter's name; empty: $BOOTLOAD_PORT or the settings
    std::vector<std::string> Ports;  // every --port, in order: more than one flashes them all at once
    int ReportFd = -1;     // --report-fd (internal, not in the usage): one of several sessions, reporting to its parent there
    bool Info = false;     // describe the release; open nothing
    std::string ImageOut;  // write the image a session would send; open nothing
    int32_t PageSize = 128;  // the device's page in bytes, for --info
    bool ListPorts = false;  // list the serial ports; open none, read no release
    bool Quiet = false;    // only errors and the result line
    bool Station = false;  // one unit after another on one port
    long Count = 0;        // --count: the units a station flashes; 0: no limit given
    std::string ReportPath;  // --report: where a station writes what became of each unit
    long TimeoutS = 0;     // --timeout: seconds to wait for a unit's announce; 0: none given
    bool Json = false;     // results as JSON
    bool AfterUnit = false;  // --after-unit (internal): a station's session after a unit, behind the gate
    bool Help = false;
    bool Version = false;
};

// Set in the environment of each unit's session that a parent of several
// starts, and nowhere else: only then are --report-fd and --after-unit
// options; for anyone else they are unknown.
constexpr char UnitSessionVariable[] = "BOOTLOAD_UNIT_SESSION";
constexpr char UnitSessionValue[] = "1";

// Whether this process is a unit's session its parent started.
bool IsUnitSession();

// False, with what is wrong, when the command line cannot be understood.
// unitSession: the internal options are taken.
bool ParseFrontCommandLine(const std::vector<std::string>& args, TFrontOptions& options, std::string& error,
                           bool unitSession = false);

// What is wrong with the command line, on stderr: that one line, and where
// to read more.
void ShowCommandLineError(const std::string& what);
