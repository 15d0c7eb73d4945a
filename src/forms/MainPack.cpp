// TForm1: the packer. It writes a copy of the running executable whose
// firmware container carries an Intel HEX file, named after the variant and
// the HEX file's name. The HEX text is tested first, as an upload would load
// it, since a container filled from a release keeps the earlier firmware
// behind the new text. The copy is written beside its final name and put in
// place only when complete, so a failed pack leaves no new file and an
// earlier release of that name unchanged.

#include "Main.h"

#include "Container.h"
#include "Dialogs.h"
#include "Files.h"
#include "HexCheck.h"
#include "LoadMessage.h"
#include "MainTexts.h"
#include "Packing.h"
#include "Process.h"
#include "StagedFile.h"
#include "TextFormat.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr size_t TextSize = 512;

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
    bool Open(const char* path) { return (File = Files::OpenPath(path, "rb")) != nullptr; }
    void Close()
    {
        if (File != nullptr)
            std::fclose(File);
        File = nullptr;
    }
    std::FILE* File = nullptr;
};

// One packing, steps in the order of its messages. Whatever it opened or
// allocated goes when it ends; a failure leaves its message.
class TPacking {
public:
    explicit TPacking(const char* name) : Name_(name) {}
    bool Run()
    {
        return TestName() && OpenInputs() && LoadFiles() && CheckHex() && OpenOutput() && Fill() && StoreRelease();
    }
    char Message[TextSize] = {};

private:
    template <class... TArgs>
    bool Fail(const char* format, TArgs... args)
    {
        FormatMessageText(Message, sizeof Message, format, args...);
        return false;
    }
    bool TestName();
    bool OpenInputs();
    bool LoadFiles();
    bool CheckHex();
    bool OpenOutput();
    bool Fill();
    bool StoreRelease();

    const char* Name_;
    char ExePath_[TextSize] = {};
    char HexPath_[TextSize] = {};
    char OutputName_[TextSize] = {};
    TInputFile Exe_, Hex_;
    TStagedFile Output_;
    int32_t ExeLength_ = 0, HexLength_ = 0;
    TBlock ExeBlock_, HexBlock_;
};

bool TPacking::TestName()
{
    const int32_t position = HexNameFailingPosition(Name_);
    return position == 0 || Fail(MainTexts::BadNameFormat, static_cast<int>(position), Name_);
}

bool TPacking::OpenInputs()
{
    const std::string exePath = Files::ExecutablePath();
    if (!FormatText(ExePath_, sizeof ExePath_, "%s", exePath.c_str()))
        return Fail(MainTexts::PathTooLongFormat, exePath.c_str());
    if (!Exe_.Open(ExePath_))
        return Fail(MainTexts::ExeOpenFailedFormat, ExePath_);
    if (!FormatText(HexPath_, sizeof HexPath_, "%s", Name_))
        return Fail(MainTexts::PathTooLongFormat, Name_);
    return Hex_.Open(HexPath_) || Fail(MainTexts::HexOpenFailedFormat, HexPath_);
}

bool TPacking::LoadFiles()
{
    ExeLength_ = FileLength(Exe_.File);
    ExeBlock_ = AllocateBlock(ExeLength_);
    if (!ExeBlock_)
        return Fail(MainTexts::ExeAllocationFailedFormat, static_cast<int>(ExeLength_));
    HexLength_ = FileLength(Hex_.File);
    // Refused before its block is taken: it could not go into the container.
    if (HexLength_ > PayloadSize)
        return Fail(MainTexts::HexTooLongFormat, static_cast<int>(HexLength_));
    HexBlock_ = AllocateBlock(HexLength_);
    if (!HexBlock_)
        return Fail(MainTexts::HexAllocationFailedFormat, static_cast<int>(HexLength_));

    const size_t exeLength = static_cast<size_t>(ExeLength_);
    if (std::fread(ExeBlock_.get(), 1, exeLength, Exe_.File) < exeLength)
        return Fail(MainTexts::ExeLoadFailed);
    Exe_.Close();
    const size_t hexLength = static_cast<size_t>(HexLength_);
    if (std::fread(HexBlock_.get(), 1, hexLength, Hex_.File) < hexLength)
        return Fail(MainTexts::HexLoadFailed);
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
        return Fail(MainTexts::HexBareReturnFormat, static_cast<int>(check.Line), HexPath_);
    case HexCheckNulByte:
        return Fail(MainTexts::HexNulByteFormat, static_cast<int>(check.Line), HexPath_);
    case HexCheckNoEndRecord:
        return Fail(MainTexts::HexNoEndRecordFormat, HexPath_);
    case HexCheckEndRecordCut:
        return Fail(MainTexts::HexEndRecordCutFormat, static_cast<int>(check.Line), HexPath_);
    default:
        return Fail(MainTexts::HexNotLoadedFormat, LoadResultMessage(check.LoadResult, check.ErrorLine).c_str(),
                    HexPath_);
    }
}

bool TPacking::OpenOutput()
{
    if (!FormatPackedName(OutputName_, sizeof OutputName_, Name_) || !Output_.Open(OutputName_))
        return Fail(MainTexts::OutputOpenFailedFormat, OutputName_);
    return true;
}

bool TPacking::Fill()
{
    const int32_t result =
        FillContainer(ExeBlock_.get(), ExeLength_, HexBlock_.get(), HexLength_, Name_[18], Name_);
    if (result == FillHexTooLong)
        return Fail(MainTexts::HexTooLongFormat, static_cast<int>(HexLength_));
    return result == FillOk || Fail(MainTexts::NoContainerFound);
}

bool TPacking::StoreRelease()
{
    // A close that fails may have lost buffered bytes: the file is not whole.
    if (!Output_.Write(ExeBlock_.get(), static_cast<size_t>(ExeLength_)) || !Output_.Close())
        return Fail(MainTexts::ExeStoreFailed);
    return Output_.PutInPlace() || Fail(MainTexts::OutputOpenFailedFormat, OutputName_);
}

}  // namespace

void TForm1::PackFirmware(const char* name)
{
    char message[TextSize] = {};
    bool packed = false;
    {
        TPacking packing(name);
        packed = packing.Run();
        if (!packed)
            FormatMessageText(message, sizeof message, "%s", packing.Message);
    }  // its files are closed now, and a staged output is removed
    if (!packed)
        Dialogs::ShowErrorBox(message);
    Process::End(0);
}
