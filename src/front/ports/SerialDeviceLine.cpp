#include "SerialDeviceLine.h"

#include "FormatString.h"
#include "PortTexts.h"
#include "PrintableText.h"

namespace {

bool IsBareValueByte(unsigned char byte) { return byte > 0x20 && byte < 0x7F && byte != '"' && byte != '\\'; }

// As it is where it needs no quotes, else in quotes with \" \\ and \xHH.
std::string FieldValue(const std::string& value)
{
    bool bare = !value.empty();
    for (const char c : value)
        bare = bare && IsBareValueByte(static_cast<unsigned char>(c));
    if (bare)
        return value;
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return PrintableText(quoted) + "\"";
}

void AddField(std::string& line, const char* key, const std::string& value)
{
    line += FormatString(PortTexts::FieldFormat, key, FieldValue(value).c_str());
}

const char* MayOpenValue(TNodeAccess access)
{
    switch (access) {
    case TNodeAccess::ReadWrite: return PortTexts::MayOpenYes;
    case TNodeAccess::Denied: return PortTexts::MayOpenNo;
    case TNodeAccess::Missing: break;
    }
    return PortTexts::MayOpenMissing;
}

}  // namespace

std::string SerialDeviceLine(const TSerialDevice& device)
{
    std::string line = FieldValue(device.Path);
    if (!device.Driver.empty())
        AddField(line, PortTexts::DriverKey, device.Driver);
    if (device.Usb) {
        AddField(line, PortTexts::UsbKey,
                 FormatString(PortTexts::UsbIdsFormat, device.VendorId.c_str(), device.ProductId.c_str()));
        if (!device.SerialNumber.empty())
            AddField(line, PortTexts::SerialKey, device.SerialNumber);
        if (!device.Product.empty())
            AddField(line, PortTexts::ProductKey, device.Product);
    }
    if (device.LatencyTimerMs >= 0)
        AddField(line, PortTexts::LatencyTimerKey, FormatString(PortTexts::LatencyTimerFormat, device.LatencyTimerMs));
    AddField(line, PortTexts::MayOpenKey, MayOpenValue(device.Access));
    for (const std::string& link : device.ById)
        AddField(line, PortTexts::ByIdKey, link);
    for (const std::string& link : device.ByPath)
        AddField(line, PortTexts::ByPathKey, link);
    return line;
}
