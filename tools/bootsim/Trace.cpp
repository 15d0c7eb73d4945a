/*
 * Turns simulator events into timestamped text lines. Every event goes through Line(), which
 * writes to File_ and drops the text while no output is open, so callers need not check whether
 * tracing is on. The Describe functions build the text for bytes and frames and touch no trace
 * state. OwnsFile_ separates a file opened here from borrowed stderr, which Close() must leave
 * open.
 */
#include "Trace.h"

TTrace::~TTrace()
{
    Close();
}

void TTrace::Close()
{
    if (OwnsFile_ && File_)
        std::fclose(File_);
    File_ = nullptr;
    OwnsFile_ = false;
}

bool TTrace::Open(const std::string& path)
{
    if (path == "-") {
        File_ = stderr;
        return true;
    }
    File_ = std::fopen(path.c_str(), "w");
    OwnsFile_ = File_ != nullptr;
    return File_ != nullptr;
}

void TTrace::ByteReceived(TSimTime at, std::uint8_t byte, const char* reaction)
{
    Line(at, "host>", DescribeByte(byte) + "  " + reaction);
}

void TTrace::FrameReceived(TSimTime at, const TFrameReport& frame)
{
    Line(at, "host>", DescribeFrame(frame));
}

void TTrace::Note(TSimTime at, const std::string& text, bool warning)
{
    Line(at, warning ? "!!   " : "--   ", text);
    // Without a trace file File_ is null, so the warning still reaches stderr; when the trace
    // itself is stderr, this test prevents a second copy.
    if (warning && File_ != stderr)
        std::fprintf(stderr, "bootsim: %s\n", text.c_str());
}

void TTrace::ByteSent(TSimTime at, std::uint8_t byte, const char* why)
{
    Line(at, "dev> ", DescribeByte(byte) + "  " + why);
}

void TTrace::Line(TSimTime at, const char* direction, const std::string& text)
{
    if (!File_)
        return;
    // Dividing by 1000 gives milliseconds with three decimals: 1234567 prints as 1234.567.
    std::fprintf(File_, "%10.3f %s %s\n", static_cast<double>(at) / 1000.0, direction, text.c_str());
    // Flushing per line keeps the trace readable during a run and after an abrupt end.
    std::fflush(File_);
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
    return "?";
}

std::string DescribeByte(std::uint8_t byte)
{
    char text[16];
    if (byte >= 0x20 && byte < 0x7F)
        std::snprintf(text, sizeof text, "%02X '%c'", byte, byte);
    else
        std::snprintf(text, sizeof text, "%02X ---", byte);
    return text;
}

std::string DescribeFrame(const TFrameReport& frame)
{
    std::string text = frame.Number < 0 ? "frame -" : "frame " + std::to_string(frame.Number);
    text += ":";
    // Exactly a space, two hex digits and the terminator.
    char hex[4];
    for (std::size_t i = 0; i < frame.Bytes.size(); ++i) {
        // Lead | 16 data bytes | checksum, so a shifted frame stands out.
        if (i == 1 || i == FrameSize - 1)
            text += " |";
        std::snprintf(hex, sizeof hex, " %02X", frame.Bytes[i]);
        text += hex;
    }
    text += "  ";
    text += FrameVerdictText(frame.Verdict);
    char where[48];
    // The address is the block number times the data size: with 16 data bytes, block 5 is at
    // 0x0050.
    std::snprintf(where, sizeof where, ", block %ld at 0x%04lX", frame.Block,
                  static_cast<unsigned long>(frame.Block) * FrameDataSize);
    text += where;
    if (frame.AckDropped)
        text += ", ack not sent (--drop-ack)";
    return text;
}
