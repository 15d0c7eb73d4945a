#include "PortMatch.h"

#include "PortToOpen.h"

#include <cctype>

namespace {

constexpr size_t IdLength = 4;

// What a value asks for: the ids where it gives them, a serial number where
// it gives one ("VID:PID:" gives an empty one, which no adapter has).
struct TAdapterName {
    bool HasIds = false;
    std::string VendorId;
    std::string ProductId;
    bool HasSerial = false;
    std::string SerialNumber;
};

bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool IsHexId(const std::string& value, size_t at)
{
    if (value.size() < at + IdLength)
        return false;
    for (size_t i = at; i < at + IdLength; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(value[i])))
            return false;
    return true;
}

// "VID:PID" or "VID:PID:SERIAL"; anything else is a serial number as it stands.
TAdapterName ParseAdapterName(const std::string& value)
{
    const size_t pidAt = IdLength + 1;
    const size_t idsEnd = pidAt + IdLength;
    const bool ids = IsHexId(value, 0) && value[IdLength] == ':' && IsHexId(value, pidAt) &&
                     (value.size() == idsEnd || value[idsEnd] == ':');
    TAdapterName name;
    if (!ids) {
        name.HasSerial = true;
        name.SerialNumber = value;
        return name;
    }
    name.HasIds = true;
    name.VendorId = value.substr(0, IdLength);
    name.ProductId = value.substr(pidAt, IdLength);
    name.HasSerial = value.size() > idsEnd;
    if (name.HasSerial)
        name.SerialNumber = value.substr(idsEnd + 1);
    return name;
}

bool Matches(const TAdapterName& name, const TSerialDevice& device)
{
    if (!device.Usb)
        return false;
    if (name.HasIds && (!SameText(name.VendorId, device.VendorId) || !SameText(name.ProductId, device.ProductId)))
        return false;
    return !name.HasSerial || (!device.SerialNumber.empty() && SameText(name.SerialNumber, device.SerialNumber));
}

}  // namespace

bool IsPortPathOrComName(const std::string& value)
{
    if ((!value.empty() && value[0] == '/') || IsRelativePortPath(value))
        return true;
    if (value.size() < 4 || !SameText(value.substr(0, 3), "COM"))
        return false;
    for (size_t i = 3; i < value.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(value[i])))
            return false;
    return true;
}

TPortMatch MatchPort(const std::string& value, const std::vector<TSerialDevice>& devices)
{
    TPortMatch match;
    if (IsPortPathOrComName(value)) {
        match.Result = TPortMatchResult::NotAName;
        return match;
    }
    const TAdapterName name = ParseAdapterName(value);
    for (const TSerialDevice& device : devices)
        if (Matches(name, device))
            match.Candidates.push_back(device);
    if (match.Candidates.size() == 1) {
        match.Result = TPortMatchResult::Found;
        match.Path = match.Candidates.front().Path;
        match.Candidates.clear();
    } else {
        match.Result = match.Candidates.empty() ? TPortMatchResult::None : TPortMatchResult::Ambiguous;
    }
    return match;
}
