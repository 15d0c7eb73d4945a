#include "ReleaseInfo.h"

#include "BootSession.h"
#include "Container.h"
#include "Dialogs.h"
#include "FormatString.h"
#include "FrontExit.h"
#include "FrontTexts.h"
#include "HexFile.h"
#include "PrintableText.h"
#include "StagedFile.h"
#include "Stream.h"

namespace {

// Loads the image as the upload window prepares it; false after showing
// why it cannot be.
bool PrepareImage(const TRelease& release, THexFile& image, int32_t& usedBlocks)
{
    TByteStream container(release.Container, release.ContainerSize);
    std::string message;
    if (PrepareSessionImage(image, &container, usedBlocks, message))
        return true;
    Dialogs::ShowErrorBox(message.c_str());
    return false;
}

}  // namespace

int DescribeRelease(const TRelease& release, int32_t pageSize, std::FILE* out)
{
    THexFile image;
    int32_t used = 0;
    if (!PrepareImage(release, image, used))
        return ExitNotPrepared;
    const int32_t upToLast = BlocksUpToLastUsed(image.BlockUsed, image.BlockSlots);
    std::fprintf(out, FrontTexts::VariantLineFormat, PrintableText(std::string(1, release.VariantChar)).c_str(),
                 VariantName(release.VariantChar));
    std::fprintf(out, FrontTexts::VersionLineFormat, PrintableText(release.VersionText).c_str());
    std::fprintf(out, FrontTexts::UsedBlocksLineFormat, used, UploadImageBlocks);
    std::fprintf(out, FrontTexts::LastBlockLineFormat, upToLast - 1,
                 static_cast<unsigned>((upToLast - 1) * UploadBlockSize));
    std::fprintf(out, FrontTexts::SentBlocksLineFormat, pageSize, RoundToPages(upToLast, pageSize));
    return ExitOk;
}

int32_t ReleaseBlocks(const TRelease& release)
{
    THexFile image;
    int32_t used = 0;
    TByteStream container(release.Container, release.ContainerSize);
    std::string message;
    if (!PrepareSessionImage(image, &container, used, message))
        return 0;
    return BlocksUpToLastUsed(image.BlockUsed, image.BlockSlots);
}

int WriteReleaseImage(const TRelease& release, const std::string& fileName)
{
    THexFile image;
    int32_t used = 0;
    if (!PrepareImage(release, image, used))
        return ExitNotPrepared;
    // Beside its name until complete: a file of that name keeps its content
    // when the disk is full.
    TStagedFile file;
    const bool written = file.Open(fileName.c_str()) &&
                         file.Write(image.Image, static_cast<size_t>(image.ImageSize)) && file.Close() &&
                         file.PutInPlace();
    if (!written) {
        Dialogs::ShowErrorBox(FormatString(FrontTexts::ImageNotWrittenFormat, fileName.c_str()).c_str());
        return ExitNotPrepared;
    }
    return ExitOk;
}
