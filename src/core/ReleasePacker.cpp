#include "ReleasePacker.h"

#include "Container.h"
#include "ProgramNames.h"
#include "HexCheck.h"
#include "LoadMessage.h"
#include "PackTexts.h"
#include "Packing.h"
#include "TextFormat.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct TFreeBlock {
    void operator()(uint8_t* block) const { std::free(block); }
};
using TBlock = std::unique_ptr<uint8_t, TFreeBlock>;

// A block of exactly length bytes; null when length is -1 or memory is short.
TBlock AllocateBlock(int32_t length)
{
    if (length < 0)
        return nullptr;
    // One byte for an empty file, as an allocation of none may give null.
    return TBlock(static_cast<uint8_t*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1)));
}

// Seek to the end, take the position, seek back; -1 when it cannot be taken.
int32_t FileLength(std::FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long length = std::ftell(file);
    if (std::fseek(file, 0, SEEK_SET) != 0 || length < 0 || length > INT32_MAX)
        return -1;
    return static_cast<int32_t>(length);
}

class TInputFile {
public:
    TInputFile() = default;
    ~TInputFile() { Close(); }
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;
    bool Open(TPackFiles& files, const char* path) { return (File = files.OpenInput(path)) != nullptr; }
    void Close()
    {
        if (File != nullptr)
            std::fclose(File);
        File = nullptr;
    }
    std::FILE* File = nullptr;
};

// One packing, steps in the order of their messages. Whatever it opened or
// allocated goes when it ends; a failure leaves its kind and message.
class TPacking {
public:
    TPacking(const TPackJob& job, TPackFiles& files, TPackOutcome& outcome)
        : Job_(job), Name_(job.HexName), Files_(files), Outcome_(outcome)
    {
    }
    ~TPacking()
    {
        if (Staged_)
            Files_.DiscardOutput();
    }
    TPacking(const TPacking&) = delete;
    TPacking& operator=(const TPacking&) = delete;

    bool Run()
    {
        return TestName() && OpenInputs() && LoadFiles() && CheckHex() && OpenOutput() && Fill() && StoreRelease();
    }

private:
    template <class... TArgs>
    bool Fail(TPackResult result, const char* format, TArgs... args)
    {
        Outcome_.Result = result;
        FormatMessageText(Outcome_.Message, sizeof Outcome_.Message, format, args...);
        return false;
    }
    // A message without fields is taken as it stands, never as a format.
    bool Fail(TPackResult result, const char* message) { return Fail(result, "%s", message); }
    bool TestName();
    bool OpenInputs();
    bool LoadFiles();
    bool CheckHex();
    bool FormatOutputPath();
    bool OpenOutput();
    bool Fill();
    bool StoreRelease();

    const TPackJob& Job_;
    const char* Name_;
    TPackFiles& Files_;
    TPackOutcome& Outcome_;
    char ExePath_[PackTextSize] = {};
    char HexPath_[PackTextSize] = {};
    TInputFile Exe_, Hex_;
    bool Staged_ = false;  // an output exists that is not in place
    int32_t ExeLength_ = 0, HexLength_ = 0;
    TBlock ExeBlock_, HexBlock_;
};

bool TPacking::TestName()
{
    const int32_t position = HexNameFailingPosition(Name_);
    return position == 0 || Fail(PackBadName, PackTexts::BadNameFormat, static_cast<int>(position), Name_);
}

bool TPacking::OpenInputs()
{
    if (!FormatText(ExePath_, sizeof ExePath_, "%s", Job_.TemplatePath))
        return Fail(PackTemplateNotRead, PackTexts::PathTooLongFormat, Job_.TemplatePath);
    if (!Exe_.Open(Files_, ExePath_))
        return Fail(PackTemplateNotRead, PackTexts::ExeOpenFailedFormat, ExePath_);
    if (!FormatText(HexPath_, sizeof HexPath_, "%s", Name_))
        return Fail(PackHexNotRead, PackTexts::PathTooLongFormat, Name_);
    return Hex_.Open(Files_, HexPath_) || Fail(PackHexNotRead, PackTexts::HexOpenFailedFormat, HexPath_);
}

bool TPacking::LoadFiles()
{
    ExeLength_ = FileLength(Exe_.File);
    ExeBlock_ = AllocateBlock(ExeLength_);
    if (!ExeBlock_)
        return Fail(PackTemplateNotRead, PackTexts::ExeAllocationFailedFormat, static_cast<int>(ExeLength_));
    HexLength_ = FileLength(Hex_.File);
    // Refused before its block is taken: it could not go into the container.
    if (HexLength_ > PayloadSize)
        return Fail(PackHexTooLong, PackTexts::HexTooLongFormat, static_cast<int>(HexLength_));
    HexBlock_ = AllocateBlock(HexLength_);
    if (!HexBlock_)
        return Fail(PackHexNotRead, PackTexts::HexAllocationFailedFormat, static_cast<int>(HexLength_));

    const size_t exeLength = static_cast<size_t>(ExeLength_);
    if (std::fread(ExeBlock_.get(), 1, exeLength, Exe_.File) < exeLength)
        return Fail(PackTemplateNotRead, PackTexts::ExeLoadFailed);
    Exe_.Close();
    const size_t hexLength = static_cast<size_t>(HexLength_);
    if (std::fread(HexBlock_.get(), 1, hexLength, Hex_.File) < hexLength)
        return Fail(PackHexNotRead, PackTexts::HexLoadFailed);
    Hex_.Close();
    return true;
}

// Refused here, a text leaves no output behind and an earlier release as it was.
bool TPacking::CheckHex()
{
    const THexCheck check = CheckHexText(HexBlock_.get(), HexLength_);
    switch (check.Result) {
    case HexCheckOk:
        return true;
    case HexCheckBareReturn:
        return Fail(PackHexRefused, PackTexts::HexBareReturnFormat, static_cast<int>(check.Line), HexPath_);
    case HexCheckNulByte:
        return Fail(PackHexRefused, PackTexts::HexNulByteFormat, static_cast<int>(check.Line), HexPath_);
    case HexCheckNoEndRecord:
        return Fail(PackHexRefused, PackTexts::HexNoEndRecordFormat, HexPath_);
    case HexCheckEndRecordCut:
        return Fail(PackHexRefused, PackTexts::HexEndRecordCutFormat, static_cast<int>(check.Line), HexPath_);
    default:
        return Fail(PackHexRefused, PackTexts::HexNotLoadedFormat,
                    LoadResultMessage(check.LoadResult, check.ErrorLine).c_str(), HexPath_);
    }
}

// The release's name, in the output folder when one is given.
bool TPacking::FormatOutputPath()
{
    char* path = Outcome_.OutputPath;
    const size_t size = sizeof Outcome_.OutputPath;
    const char* folder = Job_.OutputFolder;
    if (folder == nullptr)
        return FormatPackedName(path, size, Name_);
    char name[PackTextSize] = {};
    if (!FormatPackedName(name, sizeof name, Name_))
        return false;
    const size_t length = std::strlen(folder);
    const char* separator = length > 0 && folder[length - 1] == '/' ? "" : "/";
    return FormatText(path, size, "%s%s%s", folder, separator, name);
}

bool TPacking::OpenOutput()
{
    if (!FormatOutputPath() || !Files_.StageOutput(Outcome_.OutputPath))
        return Fail(PackOutputNotWritten, PackTexts::OutputOpenFailedFormat, Outcome_.OutputPath);
    Staged_ = true;
    return true;
}

bool TPacking::Fill()
{
    const int32_t result =
        FillContainer(ExeBlock_.get(), ExeLength_, HexBlock_.get(), HexLength_, Name_[HexNameField::Variant], Name_);
    if (result == FillHexTooLong)
        return Fail(PackHexTooLong, PackTexts::HexTooLongFormat, static_cast<int>(HexLength_));
    return result == FillOk || Fail(PackNoContainer, PackTexts::NoContainerFound);
}

bool TPacking::StoreRelease()
{
    // A close that fails may have lost buffered bytes: the file is not whole.
    if (!Files_.WriteOutput(ExeBlock_.get(), static_cast<size_t>(ExeLength_)) || !Files_.CloseOutput())
        return Fail(PackOutputNotWritten, PackTexts::ExeStoreFailed);
    if (!Files_.PutOutputInPlace())
        return Fail(PackOutputNotWritten, PackTexts::OutputOpenFailedFormat, Outcome_.OutputPath);
    Staged_ = false;
    return true;
}

}  // namespace

TPackOutcome PackRelease(const TPackJob& job, TPackFiles& files)
{
    TPackOutcome outcome;
    {
        TPacking packing(job, files, outcome);
        packing.Run();
    }  // its files are closed now, and an incomplete output is removed
    return outcome;
}
