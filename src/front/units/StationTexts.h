#pragma once

// The texts of station mode.

namespace StationTexts {

// A finished unit: time, port, version, result, blocks of count, seconds,
// the running counts.
constexpr char LineFormat[] = "%s  %s  %s  %s  %d/%d blocks  %.2f s  (flashed %ld, failed %ld)";
constexpr char SummaryFormat[] = "station: %ld flashed, %ld failed\n";
// Every port timed out before --count units were done.
constexpr char ShortOfCountFormat[] = "station: fewer units than --count %ld: no unit announced itself in time\n";
constexpr char WaitingFormat[] = "%s: waiting for a unit\n";
constexpr char StartedByEnterFormat[] = "%s: started by Enter; waiting for the unit's announce\n";
constexpr char PortAwayFormat[] = "%s: the port is away; waiting for it\n";
constexpr char ReportNotOpenedFormat[] = "bootload-uploader: the report file %s cannot be opened: %s\n";
constexpr char ReportNotWrittenFormat[] = "bootload-uploader: the report file %s cannot be written: %s\n";
constexpr char NotARegularFile[] = "not a regular file";
constexpr char NoAnnounce[] = "No unit announced itself in time.";

}  // namespace StationTexts
