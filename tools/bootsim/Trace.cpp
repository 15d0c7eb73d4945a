/*
 * Builds one text line per byte, frame or note in a shared buffer and writes the buffer out in
 * batches. The recording methods share one path: Begin adds time and direction, a formatter adds
 * the content, and End closes the line and may flush. Without an open file Begin returns false and
 * nothing is kept, though warnings still reach stderr. The Describe functions use the same
 * formatters on a string of their own, so they need no trace.
 */
#include "Trace.h"

namespace {

// Written at once past this, so a flood of lines holds no more than this.
constexpr std::size_t MostKeptBytes = 65536;
constexpr char HexDigits[] = "0123456789ABCDEF";

// Digits is a minimum, not a limit: 0 with 2 digits gives "00", while 0x12340 with 4 still gives
// all five.
void AppendHex(std::string& out, unsigned long value, int digits)
{
    char text[2 * sizeof value];
    char* const end = text + sizeof text;
    char* p = end;
    do {
        *--p = HexDigits[value & 0xF];
        value >>= 4;
        --digits;
    } while ((value > 0 || digits > 0) && p > text);
    out.append(p, end);
}

// As "%10.3f" would print the time in ms, without printf's cost on every line.
void AppendTime(std::string& out, TSimTime at)
{
    // The remainder of a negative number is zero or negative, so the digit loops below would not
    // yield digits.
    if (at < 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%10.3f", static_cast<double>(at) / 1000.0);
        out += text;
        return;
    }
    char text[24];  // 19 digits at most, and the point
    char* const end = text + sizeof text;
    char* p = end;
    // Digits come out last first, with at in microseconds: 1234567 leaves "567", the point, then
    // "1234", and two spaces pad "1234.567" to ten.
    for (int i = 0; i < 3; ++i, at /= 10)
        *--p = static_cast<char>('0' + at % 10);
    *--p = '.';
    // Runs at least once, so 5 becomes "0.005" and not ".005".
    do {
        *--p = static_cast<char>('0' + at % 10);
        at /= 10;
    } while (at > 0);
    const std::size_t width = static_cast<std::size_t>(end - p);
    if (width < 10)
        out.append(10 - width, ' ');
    out.append(p, end);
}

void AppendByte(std::string& out, std::uint8_t byte)
{
    AppendHex(out, byte, 2);
    // Both branches add four characters, which keeps the text after the byte in one column.
    if (byte >= 0x20 && byte < 0x7F) {
        const char quoted[] = {' ', '\'', static_cast<char>(byte), '\''};
        out.append(quoted, sizeof quoted);
    } else {
        out += " ---";
    }
}

void AppendFrame(std::string& out, const TFrameReport& frame)
{
    out += frame.Number < 0 ? "frame -" : "frame " + std::to_string(frame.Number);
    out += ':';
    for (std::size_t i = 0; i < frame.Bytes.size(); ++i) {
        // Lead | 16 data bytes | checksum, so a shifted frame stands out.
        if (i == 1 || i == FrameSize - 1)
            out += " |";
        out += ' ';
        AppendHex(out, frame.Bytes[i], 2);
    }
    out += "  ";
    out += FrameVerdictText(frame.Verdict);
    out += ", block " + std::to_string(frame.Block) + " at 0x";
    AppendHex(out, static_cast<unsigned long>(frame.Block) * FrameDataSize, 4);
    if (frame.AckDropped)
        out += ", ack not sent (--drop-ack)";
}

} // namespace

TTrace::~TTrace()
{
    Close();
}

void TTrace::Close()
{
    // Must come first, as Flush does nothing once File_ is null.
    Flush();
    if (OwnsFile_ && File_)
        std::fclose(File_);
    // Makes a second Close harmless, such as the destructor's after an explicit one.
    File_ = nullptr;
    OwnsFile_ = false;
}

bool TTrace::Open(const std::string& path)
{
    if (path == "-") {
        // OwnsFile_ stays false here, so Close flushes stderr but never closes it.
        File_ = stderr;
        return true;
    }
    File_ = std::fopen(path.c_str(), "w");
    OwnsFile_ = File_ != nullptr;
    return File_ != nullptr;
}

void TTrace::Flush()
{
    if (!File_ || Kept_.empty())
        return;
    std::fwrite(Kept_.data(), 1, Kept_.size(), File_);
    std::fflush(File_);
    Kept_.clear();
}

void TTrace::ByteReceived(TSimTime at, std::uint8_t byte, const char* reaction)
{
    if (!Begin(at, "host>"))
        return;
    AppendByte(Kept_, byte);
    Kept_ += "  ";
    Kept_ += reaction;
    End();
}

void TTrace::FrameReceived(TSimTime at, const TFrameReport& frame)
{
    if (!Begin(at, "host>"))
        return;
    AppendFrame(Kept_, frame);
    End();
}

void TTrace::Note(TSimTime at, const std::string& text, bool warning)
{
    // Also true with no file at all; when the trace itself is stderr, the kept line alone carries
    // the warning.
    if (warning && File_ != stderr)
        std::fprintf(stderr, "bootsim: %s\n", text.c_str());
    // Direction tags are all five characters wide, so what follows lines up.
    if (!Begin(at, warning ? "!!   " : "--   "))
        return;
    Kept_ += text;
    End();
}

void TTrace::ByteSent(TSimTime at, std::uint8_t byte, const char* why)
{
    if (!Begin(at, "dev> "))
        return;
    AppendByte(Kept_, byte);
    Kept_ += "  ";
    Kept_ += why;
    End();
}

bool TTrace::Begin(TSimTime at, const char* direction)
{
    if (!File_)
        return false;
    AppendTime(Kept_, at);
    Kept_ += ' ';
    Kept_ += direction;
    Kept_ += ' ';
    return true;
}

void TTrace::End()
{
    Kept_ += '\n';
    // Checked only after a complete line, so a flush from here never splits one.
    if (Kept_.size() >= MostKeptBytes)
        Flush();
}

const char* FrameVerdictText(TFrameVerdict verdict)
{
    switch (verdict) {
    case TFrameVerdict::Programmed: return "programmed";
    case TFrameVerdict::BadChecksum: return "bad checksum";
    case TFrameVerdict::Incomplete: return "incomplete (line went quiet)";
    case TFrameVerdict::InjectedFault: return "treated as damaged (--corrupt-frame)";
    case TFrameVerdict::BeforeProgram: return "no 'P' yet";
    case TFrameVerdict::PastAppArea: return "past the application area";
    case TFrameVerdict::Unanswered: return "unanswered (--silent-after)";
    case TFrameVerdict::NotTaken: return "not taken (--deaf-after)";
    }
    // Reached only by a value outside the cases; with no default label, compilers can warn about
    // an enumerator left out.
    return "?";
}

std::string DescribeByte(std::uint8_t byte)
{
    std::string text;
    AppendByte(text, byte);
    return text;
}

std::string DescribeFrame(const TFrameReport& frame)
{
    std::string text;
    AppendFrame(text, frame);
    return text;
}
