/*
 * Finds the firmware container in a packed release held in memory and puts the outcome into words.
 * The resource lookup yields a span inside the file, the version and variant are copied from fixed
 * offsets in it, and the resulting check value selects a message. Container points into the
 * caller's bytes, so these must outlive the TRelease.
 */
#include "Release.h"

#include "Container.h"
#include "ProgramNames.h"
#include "PeResource.h"

#include <cstring>

TReleaseCheck ReadRelease(const uint8_t* file, size_t fileSize, TRelease& release)
{
    TPeSpan span;
    switch (FindPeResource(file, fileSize, ContainerResourceType, ContainerResourceName, span)) {
    case TPeLookup::Found:
        break;
    case TPeLookup::NotPe:
        return TReleaseCheck::NotPe;
    case TPeLookup::Damaged:
        return TReleaseCheck::Damaged;
    case TPeLookup::NoResources:
    case TPeLookup::NotFound:
        return TReleaseCheck::NoContainer;
    }
    release.Container = file + span.Offset;
    release.ContainerSize = span.Size;
    // Container and ContainerSize are set before this test, so after ShortContainer the caller
    // still has the size that the message reports.
    if (span.Size < static_cast<size_t>(ContainerHeaderSize))
        return TReleaseCheck::ShortContainer;
    std::memcpy(release.VersionText, release.Container + VersionTextOffset, VersionTextSize);
    release.VersionText[VersionTextSize] = '\0';
    release.VariantChar = static_cast<char>(release.Container[VariantCharOffset]);
    // Variant 0 marks a container without firmware; the version text has been filled in all the
    // same.
    return release.VariantChar == 0 ? TReleaseCheck::EmptyContainer : TReleaseCheck::Ok;
}

std::string ReleaseCheckMessage(TReleaseCheck check, const std::string& fileName, size_t containerSize)
{
    switch (check) {
    case TReleaseCheck::Ok:
        return "";
    case TReleaseCheck::NotPe:
        return "Not a Windows executable ! \n" + fileName;
    case TReleaseCheck::Damaged:
        return "Damaged executable ! \n" + fileName;
    case TReleaseCheck::NoContainer:
        return "Resource HEX_FILE \n wasn't found !";
    case TReleaseCheck::ShortContainer:
        return "Firmware container too short: " + std::to_string(containerSize) + " bytes (at least " +
               std::to_string(ContainerHeaderSize) + ")";
    case TReleaseCheck::EmptyContainer:
        return "No HEX included";
    }
    return "";
}

std::string ReleaseTitle(char variantChar, const char* versionText)
{
    std::string title = VariantName(variantChar);
    title += ' ';
    title += versionText;
    title += "  (";
    // A blank stands in for variant 0, as a NUL inside the title would end it early wherever it is
    // read as a C string.
    title += variantChar == 0 ? ' ' : variantChar;
    title += ')';
    return title;
}
