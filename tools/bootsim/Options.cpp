/*
 * Turns the command line into a TSimOptions in one pass, then checks the options against each
 * other. ParseOptions tries each argument as a flag, then as a name whose value follows '=' or is
 * the next argument. Two tables say which names take a value; ApplyValue parses the value and
 * stores it, converting the device's times from milliseconds to microseconds. A refused option
 * leaves a message in error and ends the parse.
 */
#include "Options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Accepts text only if all of it is a number from low to high, both included, and writes value
// only on success. With a range of 0 to 255, "0x1F" gives 31 and "010" gives 10, while "0x" alone
// is refused: it is too short to count as hexadecimal, and the decimal parse stops at the 'x'.
bool ParseNumber(const std::string& text, long low, long high, long& value)
{
    // strtol would turn an empty text into 0 with end at the terminator, which passes the checks
    // below.
    if (text.empty())
        return false;
    // strtol sets errno on overflow but does not clear it on success, so a stale error would
    // refuse a good number. The range check alone is not enough for --seed: an overflowing text
    // comes back as LONG_MAX, which is its upper bound.
    errno = 0;
    char* end = nullptr;
    // Decimal, or hexadecimal with 0x; a leading 0 does not mean octal.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long parsed = std::strtol(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// "A:B:C" into its three fields; false unless there are exactly three.
bool SplitThree(const std::string& text, std::string fields[3])
{
    // "N:2:20" has its colons at 1 and 3 and gives "N", "2" and "20". Without a first colon,
    // second becomes npos too, so one test covers both cases. A field may come out empty; the
    // callers refuse that by its length or through ParseNumber.
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos)
        return false;
    fields[0] = text.substr(0, first);
    fields[1] = text.substr(first + 1, second - first - 1);
    fields[2] = text.substr(second + 1);
    return true;
}

// Both delay limits are also written out as plain numbers in the error messages below, and this
// one in UsageText too, so they have to be changed together.
constexpr long LongestRepeatDelayMs = 1000;
constexpr long LongestNoiseDelayMs = 60000;
constexpr long HighestFrame = 1L << 30;

// --repeat-reply L:K:MS
bool ParseRepeatReply(const std::string& value, TRepeatReply& repeat, std::string& error)
{
    std::string f[3];
    long index = 0;
    long ms = 0;
    // The letter is taken literally, while K and MS are parsed as numbers: "N:2:20" becomes letter
    // 78, index 2 and a delay of 20000 microseconds. On a refusal repeat stays untouched; the
    // return stores the message first, and the comma then yields false.
    if (!SplitThree(value, f) || f[0].size() != 1 || !ParseNumber(f[1], 0, HighestFrame, index) ||
        !ParseNumber(f[2], 0, LongestRepeatDelayMs, ms))
        return error = "--repeat-reply wants LETTER:K:MS (one character, K from 0, MS from 0 to 1000), not \"" +
                       value + "\"",
               false;
    repeat = TRepeatReply{static_cast<std::uint8_t>(f[0][0]), index, ms * 1000};
    return true;
}

// --noise-byte V:K:MS, or V:K:answer for just before frame K's answer.
bool ParseNoiseByte(const std::string& value, TNoiseByte& noise, std::string& error)
{
    std::string f[3];
    long byte = 0;
    long frame = 0;
    long ms = 0;
    // Here V is a number, unlike the letter of --repeat-reply, so "A" is refused. The word
    // "answer" skips the last number parse and leaves ms at 0: "0x41:3:answer" becomes byte 65,
    // frame 3, delay 0 with the last member true, and "255:0:15" becomes byte 255, frame 0, delay
    // 15000 microseconds with it false.
    const bool ok = SplitThree(value, f) && ParseNumber(f[0], 0, 0xFF, byte) &&
                    ParseNumber(f[1], 0, HighestFrame, frame) &&
                    (f[2] == "answer" || ParseNumber(f[2], 0, LongestNoiseDelayMs, ms));
    if (!ok)
        return error = "--noise-byte wants BYTE:K:MS or BYTE:K:answer (BYTE 0 to 255, K from 0, MS from 0 to "
                       "60000), not \"" + value + "\"",
               false;
    noise = TNoiseByte{static_cast<int>(byte), frame, ms * 1000, f[2] == "answer"};
    return true;
}

// --bit-errors: a decimal fraction from 0 to 1, as 0.0001 or 1e-4.
bool ParseBitErrors(const std::string& value, double& rate, std::string& error)
{
    // strtod alone would also take hexadecimal, "inf" and "nan".
    const bool decimal = !value.empty() && value.find_first_not_of("0123456789.eE+-") == std::string::npos;
    errno = 0;
    char* end = nullptr;
    // The -1.0 only fills the gap for a refused text: the test below then stops at its first
    // condition, before it reads end, which is still null. A text of allowed characters can still
    // be malformed, such as "1e-4e", where strtod stops before the last character.
    const double parsed = decimal ? std::strtod(value.c_str(), &end) : -1.0;
    if (!decimal || errno != 0 || *end != '\0' || !(parsed >= 0.0 && parsed <= 1.0))
        return error = "--bit-errors wants a rate from 0 to 1, as 0.0001 or 1e-4, not \"" + value + "\"", false;
    rate = parsed;
    return true;
}

// The words must match exactly, in lower case; hearing keeps its earlier value when none does.
bool ParseBusyHearing(const std::string& value, TBusyHearing& hearing, std::string& error)
{
    if (value == "all")
        hearing = TBusyHearing::All;
    else if (value == "last2")
        hearing = TBusyHearing::LastTwo;
    else if (value == "none")
        hearing = TBusyHearing::None;
    else
        return error = "--busy-hears wants all, last2 or none, not \"" + value + "\"", false;
    return true;
}

struct TNumberOption {
    const char* Name;
    long Low;
    long High;
};

// Both bounds are included and are in the unit the user types. They also keep the narrowing casts
// in ApplyValue lossless: 0xFFFF for the 16-bit page size, 0xFF for the fill byte. A name added
// here needs a branch there as well.
constexpr TNumberOption NumberOptions[] = {
    {"--page-size", 0, 0xFFFF},   {"--flash-size", 16, 1L << 24}, {"--app-size", 0, 1L << 24},
    {"--initial-fill", 0, 0xFF},  {"--announce-ms", 1, 3600000},  {"--frame-gap-ms", 1, 60000},
    {"--corrupt-frame", 0, 1L << 30}, {"--drop-ack", 0, 1L << 30}, {"--reannounce-after", 1, 1L << 30},
    {"--silent-after", 0, 1L << 30}, {"--vanish-after", 0, 1L << 30}, {"--deaf-after", 0, 1L << 30},
    {"--timeout-s", 1, 86400},    {"--adapter-latency-ms", 0, 60000},
    {"--restart-after-ack", 0, 1L << 30}, {"--page-size-delay-ms", 0, 60000},
    {"--firmware-ms", 0, 3600000}, {"--erase-ms", 0, 60000}, {"--page-write-ms", 0, 60000},
    {"--seed", 0, LONG_MAX},
};

// Each of these needs its own branch in ApplyValue, which returns true for a name it does not
// know, so a missing branch would drop the value without a message.
constexpr const char* TextOptions[] = {"--variant", "--adapter-event-char", "--repeat-reply", "--noise-byte",
                                       "--busy-hears", "--bit-errors", "--link", "--tty", "--flash-out",
                                       "--trace", "--timing", "--ready-file"};

// Lets ParseOptions refuse an unknown name before it takes the next argument as that name's value.
bool TakesValue(const std::string& name)
{
    for (const TNumberOption& option : NumberOptions)
        if (name == option.Name)
            return true;
    for (const char* option : TextOptions)
        if (name == option)
            return true;
    return false;
}

// Applies one option that takes a value; false when the value is out of
// range (error says which).
bool ApplyValue(const std::string& name, const std::string& value, TSimOptions& o, std::string& error)
{
    TDeviceConfig& d = o.Device;
    for (const TNumberOption& option : NumberOptions) {
        if (name != option.Name)
            continue;
        long n = 0;
        if (!ParseNumber(value, option.Low, option.High, n)) {
            error = name + " wants a number from " + std::to_string(option.Low) + " to " +
                    std::to_string(option.High) + ", not \"" + value + "\"";
            return false;
        }
        // The name is known to be in the table, so the final else takes the one left over,
        // --timeout-s; a new numeric option without a branch would land in TimeoutS. --announce-ms
        // 250 is stored as 250000, while --adapter-latency-ms and --firmware-ms stay in
        // milliseconds, as their fields' names say.
        if (name == "--page-size") d.PageSize = static_cast<std::uint16_t>(n);
        else if (name == "--flash-size") d.FlashSize = static_cast<std::size_t>(n);
        else if (name == "--app-size") d.AppSize = static_cast<std::size_t>(n);
        else if (name == "--initial-fill") d.InitialFill = static_cast<std::uint8_t>(n);
        else if (name == "--announce-ms") d.AnnounceInterval = n * 1000;
        else if (name == "--frame-gap-ms") d.FrameGap = n * 1000;
        else if (name == "--corrupt-frame") d.CorruptFrame = n;
        else if (name == "--drop-ack") d.DropAck = n;
        else if (name == "--reannounce-after") d.ReannounceAfter = n;
        else if (name == "--silent-after") d.SilentAfter = n;
        else if (name == "--vanish-after") d.VanishAfter = n;
        else if (name == "--deaf-after") d.DeafAfter = n;
        else if (name == "--adapter-latency-ms") o.AdapterLatencyMs = n;
        else if (name == "--firmware-ms") o.FirmwareMs = n;
        else if (name == "--restart-after-ack") d.RestartAfterAck = n;
        else if (name == "--page-size-delay-ms") d.PageSizeDelay = n * 1000;
        else if (name == "--erase-ms") d.EraseTime = n * 1000;
        else if (name == "--page-write-ms") d.PageWriteTime = n * 1000;
        else if (name == "--seed") o.Seed = static_cast<std::uint64_t>(n);
        else o.TimeoutS = n;
        return true;
    }
    if (name == "--variant") {
        if (value.size() != 1)
            return error = "--variant wants one character", false;
        d.VariantChar = static_cast<std::uint8_t>(value[0]);
    } else if (name == "--adapter-event-char") {
        if (value.size() != 1)
            return error = "--adapter-event-char wants one character, not \"" + value + "\"", false;
        // The cast turns a character above 0x7F into 128 to 255 even where char is signed, not
        // into a negative number.
        o.AdapterEventChar = static_cast<std::uint8_t>(value[0]);
    } else if (name == "--repeat-reply") {
        return ParseRepeatReply(value, d.RepeatReply, error);
    } else if (name == "--noise-byte") {
        return ParseNoiseByte(value, d.NoiseByte, error);
    } else if (name == "--busy-hears") {
        return ParseBusyHearing(value, d.BusyHearing, error);
    } else if (name == "--bit-errors") {
        return ParseBitErrors(value, o.BitErrorRate, error);
    } else if (name == "--link") o.Link = value;
    else if (name == "--tty") o.Tty = value;
    else if (name == "--flash-out") o.FlashOut = value;
    else if (name == "--trace") o.Trace = value;
    else if (name == "--timing") o.Timing = value;
    else if (name == "--ready-file") o.ReadyFile = value;
    return true;
}

// Applies an option without a value; false when name is none.
bool ApplyFlag(const std::string& name, TSimOptions& o)
{
    // ParseOptions also calls this on a throwaway TSimOptions, just to learn whether a name is a
    // flag, so it must have no effect beyond o.
    if (name == "--pace")
        o.Pace = true;
    else if (name == "--answer-again")
        o.Device.AnswerAgain = true;
    else if (name == "--straight-to-program")
        o.Device.StraightToProgram = true;
    else if (name == "--announce-once")
        o.Device.AnnounceOnce = true;
    else if (name == "--reset-on-first-y")
        o.Device.ResetOnFirstY = true;
    else if (name == "--ack-before-write")
        o.Device.AckBeforeWrite = true;
    else
        return false;
    return true;
}

// Runs after the last argument, so the order of the options does not matter: --repeat-reply may
// name a variant character that a later --variant sets. Only the first conflict found is reported.
bool CheckTogether(const TSimOptions& o, std::string& error)
{
    if (o.Device.AnswerAgain && o.Device.StraightToProgram)
        return error = "--answer-again and --straight-to-program exclude each other", false;
    if (!o.Link.empty() && !o.Tty.empty())
        return error = "--link and --tty exclude each other", false;
    // Without an adapter every byte goes at once already: an event character
    // there would only hide a forgotten latency.
    if (o.AdapterEventChar != NoByte && o.AdapterLatencyMs == 0)
        return error = "--adapter-event-char needs --adapter-latency-ms above 0", false;
    // Equal sizes pass. Defaults count too: with the 16128 that UsageText gives for --app-size,
    // --flash-size 8192 alone is refused until --app-size is lowered as well.
    if (o.Device.AppSize > o.Device.FlashSize)
        return error = "--app-size is larger than --flash-size", false;
    // Only what the device says as a reply of its own can be said again.
    const int letter = o.Device.RepeatReply.Letter;
    // The announce is the one repeatable reply whose letter the user chooses, hence the separate
    // comparison with VariantChar below. When letter is NoByte, no repeat was asked for and the
    // value of reply does not matter.
    const bool reply = std::string("ODPNX").find(static_cast<char>(letter)) != std::string::npos;
    if (letter != NoByte && letter != o.Device.VariantChar && !reply)
        return error = "--repeat-reply repeats O, D, P, N, X or the variant character, not '" +
                       std::string(1, static_cast<char>(letter)) + "'",
               false;
    return true;
}

} // namespace

// On Error, options may already hold the settings that came before the refused one. When an option
// is given twice, the later value overwrites the earlier.
TParseResult ParseOptions(int argc, char** argv, TSimOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes effect where it is met: an error earlier on the line is reported instead, and
        // nothing after it is looked at.
        if (arg == "--help" || arg == "-h")
            return TParseResult::Help;
        if (arg == "--version")
            return TParseResult::Version;
        if (ApplyFlag(arg, options))
            continue;
        // Only the first '=' splits, so "--link=a=b" gives the value "a=b". Without one, equals is
        // npos and name is the whole argument.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        // Catches a flag that was given a value: "--pace=1" fails the whole-argument match above,
        // but its name "--pace" is accepted here, and scratch takes the setting so that options
        // stays unchanged.
        TSimOptions scratch;
        if (ApplyFlag(name, scratch))
            return error = name + " takes no value", TParseResult::Error;
        if (!TakesValue(name))
            return error = "unknown option " + name, TParseResult::Error;
        // "--link=" gives an empty value. The separate form takes the next argument whatever it
        // looks like, and ++i keeps the loop from reading it again as an option.
        std::string value;
        if (equals != std::string::npos)
            value = arg.substr(equals + 1);
        else if (i + 1 < argc)
            value = argv[++i];
        else
            return error = name + " wants a value", TParseResult::Error;
        if (!ApplyValue(name, value, options, error))
            return TParseResult::Error;
    }
    return CheckTogether(options, error) ? TParseResult::Run : TParseResult::Error;
}

// The ranges and defaults in this text are typed by hand, not built from NumberOptions or
// TSimOptions, so a change there has to be repeated here. The result is one string literal, which
// stays valid for the whole run and must not be freed.
const char* UsageText()
{
    return "usage: bootsim [options]\n"
           "Simulated bootloader device on a pty; see bootloader-exchange.md (docs/ of the\n"
           "source, /usr/share/doc/bootload-uploader-bootsim/ as installed).\n"
           "  --link PATH            symlink to the host's end of a fresh pty\n"
           "  --tty PATH             use an existing tty as the device's end instead\n"
           "  --variant C            announce character (default 1)\n"
           "  --announce-ms N        announce again every N ms until 'Y' (default 250)\n"
           "  --page-size N          page size reported after 'P' (default 128)\n"
           "  --flash-size N         flash size in bytes (default 16384)\n"
           "  --app-size N           programmable application area (default 16128)\n"
           "  --initial-fill BYTE    flash content before the first erase (default 0xA5)\n"
           "  --flash-out FILE       write the flash here at the end\n"
           "  --trace FILE           trace the exchange (\"-\": stderr)\n"
           "  --timing FILE          when the line was really read and written, on the raw\n"
           "                         monotonic clock, in us: \"R TIME COUNT\" for each read of\n"
           "                         the host's bytes, \"W TIME HH\" before each byte written;\n"
           "                         kept in memory and written at the end\n"
           "  --ready-file PATH      written with the host's path once the line is ready\n"
           "  --pace                 keep 38400 8N1 byte timing (260 us a byte)\n"
           "  --adapter-latency-ms N the host's end is a USB serial adapter: what the device\n"
           "                         sends is held until N ms after the first held byte or\n"
           "                         until 62 are held, then passed on at once (default 0: none)\n"
           "  --adapter-event-char C that adapter's event character, one character (such as N,\n"
           "                         the unit's acknowledgement): when the device sends C the\n"
           "                         adapter passes on what it holds, C included, at once;\n"
           "                         refused without --adapter-latency-ms above 0\n"
           "  --frame-gap-ms N       longest pause inside a frame (default 50)\n"
           "  --firmware-ms N        after the end bytes the unit runs its new firmware, which\n"
           "                         sends bytes of every value in turn, the variant character\n"
           "                         among them, one every 3 ms, for N ms; then bootsim exits\n"
           "  --timeout-s N          give up after N s, exit 3 (default: wait)\n"
           "  --version              print bootsim's version\n"
           "a unit that takes its time (0 to 60000 ms, default 0):\n"
           "  --erase-ms N           the erase 'D' orders takes N ms; 'D' answers once done\n"
           "  --page-write-ms N      after the last block of each page (--page-size / 16 blocks,\n"
           "                         at least one) the page is written for N ms; that block's\n"
           "                         'N' goes when it is written\n"
           "  --ack-before-write     that 'N' goes at once instead, the write right after it\n"
           "  --busy-hears MODE      bytes that arrive while erasing or writing: all (kept and\n"
           "                         acted on afterwards, the default), last2 (only the last\n"
           "                         two kept), none (all lost)\n"
           "units that behave otherwise:\n"
           "  --answer-again         answer every 'Y' with 'O'; keep every announce in the line\n"
           "  --straight-to-program  answer 'Y' with 'P' and the page size at once\n"
           "faults (frames counted as received, from 0):\n"
           "  --corrupt-frame K      answer 'X' to frame K as if damaged\n"
           "  --drop-ack K           program frame K but send no 'N'\n"
           "  --reannounce-after K   restart once after K 'N' sent\n"
           "  --silent-after K       answer nothing from frame K on\n"
           "  --vanish-after K       after frame K's answer, hang up the line, exit 4\n"
           "  --deaf-after K         from frame K on read nothing, send 'X' every 1 ms\n"
           "  --repeat-reply L:K:MS  say the K-th reply L (O D P N X, or the variant for an\n"
           "                         announce; from 0) once more MS ms later (0 to 1000)\n"
           "  --noise-byte V:K:MS    put byte V on the line MS ms after frame K's first byte\n"
           "                         arrived; V:K:answer: just before frame K's answer\n"
           "  --restart-after-ack K  after the K-th 'N' (from 0) restart and announce at once\n"
           "  --page-size-delay-ms N send the page-size bytes N ms after the 'P'\n"
           "  --announce-once        announce once a start, no cadence\n"
           "  --reset-on-first-y     the first 'Y' restarts the unit: it announces again\n"
           "  --bit-errors RATE      flip each bit on the line, both ways, with chance RATE\n"
           "                         (0 to 1, as 0.0001 or 1e-4; default 0)\n"
           "  --seed N               seed of those flips (default 1): the same seed flips the\n"
           "                         same bits of the same bytes\n"
           "exit: 0 after 'E' 'E', 1 setup failure, 2 bad options, 3 timeout, 4 vanished,\n"
           "      128+signal\n";
}
