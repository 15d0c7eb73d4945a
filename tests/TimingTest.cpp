// The timing record a benchmark joins with bootsim's: notes in the order
// taken and kept within their room, the session's line calls noted around
// the link they wrap, and a record that cannot be written said so.

#include "TimedLink.h"
#include "Timing.h"
#include "TimingRecord.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Goes through an anonymous temporary file because the record writes to a FILE*. The rewind is
// needed between writing and reading the same stream, and closing the file also deletes it.
std::string Written(const TTimingRecord& record)
{
    std::FILE* file = std::tmpfile();
    EXPECT_TRUE(record.Write(file));
    std::rewind(file);
    std::string text;
    // c stays an int so that EOF differs from a 0xFF byte.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(TimingRecord, KeepsNotesInOrderWithinItsRoomAndCountsTheRest)
{
    // Room for three notes: of the five taken, w, e and r are kept and C and T only counted, hence
    // Dropped() is 2. Values print in decimal, so 0x4E reads back as 78.
    TTimingRecord record(3);
    record.Note('w', 1000, 18);
    record.Note('e', 1012, 0);
    record.Note('r', 6100, 0x4E);
    record.Note('C', 7000, 1);
    record.Note('T', 7001, 0);
    EXPECT_EQ(Written(record), "w 1000 18\ne 1012 0\nr 6100 78\n");
    EXPECT_EQ(record.Dropped(), 2u);
}

// A line that answers 'N' to everything, with one byte waiting.
class TAnsweringLink : public TDeviceLink {
public:
    int32_t InputCount() override { return Waiting; }
    // Reading never lowers Waiting, so a test sets by hand what the line reports. The byte is
    // filled in even when the result is false.
    bool ReadByte(uint8_t& byte) override
    {
        byte = 'N';
        return Waiting > 0;
    }
    void WriteByte(uint8_t) override { ++Writes; }
    void WriteFrame(const TBlockFrame&) override { ++Writes; }
    int64_t ClockMicros() override { return 42; }

    int32_t Waiting = 0;
    int Writes = 0;
};

class TimingRecordOfASession : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/timing-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
    }
    // Finish ends a recording that a failed assertion left running. It comes before the remove
    // because it may still write the file, and rmdir only takes an empty folder.
    void TearDown() override
    {
        unsetenv("BOOTLOAD_TIMING");
        std::string ignored;
        Timing::Finish(ignored);
        std::remove((Dir + "/record.txt").c_str());
        rmdir(Dir.c_str());
    }
    std::string Dir;
};

TEST_F(TimingRecordOfASession, NotesTheLineCallsOfTheLinkItWraps)
{
    // The variable has to be set before StartFromEnvironment, which decides there whether to
    // record.
    setenv("BOOTLOAD_TIMING", (Dir + "/record.txt").c_str(), 1);
    Timing::StartFromEnvironment();
    ASSERT_TRUE(Timing::Recording());
    TAnsweringLink line;
    TTimedLink link(line);
    EXPECT_EQ(link.InputCount(), 0);  // nothing waits: not noted
    line.Waiting = 1;
    EXPECT_EQ(link.InputCount(), 1);
    uint8_t byte = 0;
    EXPECT_TRUE(link.ReadByte(byte));
    link.WriteFrame(TBlockFrame{});
    link.WriteByte('E');
    EXPECT_EQ(line.Writes, 2);
    EXPECT_EQ(link.ClockMicros(), 42);
    std::string error;
    ASSERT_TRUE(Timing::Finish(error)) << error;

    std::vector<std::string> kinds;
    long long last = 0;
    for (const std::string& line : Lines(Dir + "/record.txt")) {
        std::istringstream fields(line);
        std::string kind;
        long long micros = 0;
        int value = 0;
        ASSERT_TRUE(fields >> kind >> micros >> value) << line;
        // Equal times are allowed, as two calls can fall within the same microsecond.
        EXPECT_GE(micros, last) << "the raw clock went back";
        last = micros;
        kinds.push_back(kind + " " + std::to_string(value));
    }
    // C 1 is the second poll, r 78 the 'N' read. A frame notes 18 bytes (start mark, 16 data
    // bytes, checksum), the single byte 1, each write followed by its e. The clock call leaves no
    // note.
    EXPECT_EQ(kinds, (std::vector<std::string>{"C 1", "r 78", "w 18", "e 0", "w 1", "e 0"}));
    EXPECT_FALSE(Timing::Recording());
}

TEST_F(TimingRecordOfASession, IsOffWithoutTheVariableOrWithItEmpty)
{
    // The cast gives both list elements one type, which the loop's initializer list needs. Null
    // stands for an unset variable, since setenv must not be given a null value.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value == nullptr)
            unsetenv("BOOTLOAD_TIMING");
        else
            setenv("BOOTLOAD_TIMING", value, 1);
        Timing::StartFromEnvironment();
        EXPECT_FALSE(Timing::Recording());
        std::string error;
        EXPECT_TRUE(Timing::Finish(error));
        EXPECT_EQ(error, "");
    }
}

TEST_F(TimingRecordOfASession, ThatCannotBeWrittenSaysWhereAndWhy)
{
    setenv("BOOTLOAD_TIMING", Dir.c_str(), 1);  // a folder where the file belongs
    Timing::StartFromEnvironment();
    Timing::Note('T');
    std::string error;
    // The unwritable path surfaces here, with the path and the system's error text in the message.
    EXPECT_FALSE(Timing::Finish(error));
    EXPECT_EQ(error, Dir + ": Is a directory");
}

}  // namespace
