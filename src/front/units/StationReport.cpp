#include "StationReport.h"

#include "FormatString.h"
#include "JsonLines.h"
#include "StationTexts.h"
#include "ExitCodes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string StationTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc = {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string StationRecord(const TStationUnit& unit, const TStationRelease& release)
{
    return "{\"time\":" + JsonText(unit.Time) + ",\"port\":" + JsonText(unit.Port) +
           ",\"adapter\":" + JsonText(unit.Adapter) + ",\"release\":" + JsonText(release.File) +
           ",\"version\":" + JsonText(release.Version) + ",\"variant\":" + JsonText(std::string(1, release.Variant)) +
           ",\"result\":" + JsonText(ExitName(unit.ExitCode)) +
           FormatString(",\"blocks\":%d,\"count\":%d,\"seconds\":%.3f,\"exit\":%d}", unit.Acknowledged, unit.Count,
                        unit.Seconds, unit.ExitCode);
}

std::string StationLine(const TStationUnit& unit, const TStationRelease& release, const TStationTally& tally)
{
    return FormatString(StationTexts::LineFormat, unit.Time.c_str(), unit.Port.c_str(), release.Version.c_str(),
                        ExitName(unit.ExitCode).c_str(), unit.Acknowledged, unit.Count, unit.Seconds,
                        tally.Flashed, tally.Failed);
}

TStationReport::TStationReport(const std::string& path)
{
    if (path.empty())
        return;
    Fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    OpenError_ = Fd_ < 0 ? errno : 0;
    struct stat status = {};
    if (Fd_ >= 0 && (fstat(Fd_, &status) != 0 || !S_ISREG(status.st_mode))) {
        close(Fd_);
        Fd_ = -1;
        OpenError_ = EINVAL;  // a device or a pipe is no report file
    }
}

TStationReport::~TStationReport()
{
    if (Fd_ >= 0)
        close(Fd_);
}

bool TStationReport::Opened(std::string& reason) const
{
    if (OpenError_ == 0)
        return true;
    reason = OpenError_ == EINVAL ? StationTexts::NotARegularFile : std::strerror(OpenError_);
    return false;
}

bool TStationReport::Append(const std::string& record, std::string& reason)
{
    if (Fd_ < 0)
        return true;
    const std::string line = record + "\n";
    const off_t start = lseek(Fd_, 0, SEEK_END);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = write(Fd_, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            reason = std::strerror(written < 0 ? errno : ENOSPC);
            // Taken back, so that the file holds whole records only.
            if (start < 0 || ftruncate(Fd_, start) != 0)
                reason += "; part of the record stays";
            return false;
        }
        done += static_cast<size_t>(written);
    }
    if (fdatasync(Fd_) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}
