/*
 * Builds each event as one complete JSON object ending in a newline, without keeping any state.
 * Strings pass through JsonText, which escapes line breaks too, so a text can't split its object
 * over two lines. Numbers go through FormatString.
 */
#include "JsonLines.h"

#include "FormatString.h"
#include "ExitCodes.h"

std::string JsonText(const std::string& text)
{
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            json += FormatString("\\u%04x", byte);
        } else {
            json += c;
        }
    }
    return json + "\"";
}

std::string JsonStageLine(const std::string& port, int32_t state, const std::string& caption)
{
    // The escaped texts are joined on outside the format string, so a percent sign in a port or
    // caption is never taken as a conversion.
    return "{\"event\":\"stage\",\"port\":" + JsonText(port) + FormatString(",\"state\":%d", state) +
           ",\"caption\":" + JsonText(caption) + "}\n";
}

std::string JsonProgressLine(const std::string& port, int32_t acknowledged, int32_t count, double seconds)
{
    return "{\"event\":\"progress\",\"port\":" + JsonText(port) +
           FormatString(",\"blocks\":%d,\"count\":%d,\"seconds\":%.3f}\n", acknowledged, count, seconds);
}

std::string JsonStartedOverLine(const std::string& port, int32_t times, const std::string& text)
{
    return "{\"event\":\"started-over\",\"port\":" + JsonText(port) + FormatString(",\"times\":%d", times) +
           ",\"text\":" + JsonText(text) + "}\n";
}

std::string JsonNoticeLine(const std::string& port, const std::string& text)
{
    return "{\"event\":\"notice\",\"port\":" + JsonText(port) + ",\"text\":" + JsonText(text) + "}\n";
}

std::string JsonResultLine(const std::string& port, int exitCode, int32_t acknowledged, int32_t count,
                           double seconds)
{
    return "{\"event\":\"result\",\"port\":" + JsonText(port) + ",\"result\":" + JsonText(ExitName(exitCode)) +
           FormatString(",\"exit\":%d,\"blocks\":%d,\"count\":%d,\"seconds\":%.3f}\n", exitCode, acknowledged, count,
                        seconds);
}
