#pragma once

// What bootload-uploader says on the terminal: its usage, its complaints
// about the command line, its lines about a release and a session, and its
// error boxes. The upload window's own caption and labels come through as
// the window sets them (UploadHEXTexts.h); why a release or its firmware
// cannot be used is the core's to say (Release.h, LoadMessage.h). Texts the
// Windows program also shows are spelled as it spells them.

namespace FrontTexts {

// the command line
constexpr char Usage[] =
    "Usage: bootload-uploader [OPTION]... RELEASE.exe\n"
    "       bootload-uploader RELEASE.exe [-p PORT]...\n"
    "       bootload-uploader RELEASE.exe --info [--page-size N] [--image-out FILE]\n"
    "       bootload-uploader --list-ports\n"
    "       bootload-uploader --pack HEX [HEX...] --template EXE [--out DIR]\n"
    "\n"
    "Uploads the firmware that a packed release carries into the unit on PORT,\n"
    "as the release's Upload button does. Switch the unit on when asked.\n"
    "\n"
    "  -p, --port PORT   COMn (mapped like the Windows program's ports under\n"
    "                    $BOOTLOAD_PREFIX), a device path such as /dev/ttyUSB0,\n"
    "                    or a USB adapter's serial number or VID:PID[:SERIAL]\n"
    "                    as --list-ports shows them; default: $BOOTLOAD_PORT,\n"
    "                    else the port in the Windows program's settings;\n"
    "                    given several times, flashes a unit on each port at once\n"
    "                    and ends with a table: port, result, blocks, seconds\n"
    "  --list-ports      list the serial ports a unit could be on, one a line\n"
    "  --quiet           print only errors and the result\n"
    "  --info            show the release's title, variant, version and blocks\n"
    "  --page-size N     the device's page in bytes for --info (default 128)\n"
    "  --image-out FILE  write the 16128-byte image a session would send\n"
    "  --station         on each port, flash every unit switched on there, one\n"
    "                    after another, until Esc, Ctrl-C or --count N units\n"
    "                    (Enter: the ports waiting start their next unit now)\n"
    "  --count N         with --station: stop after N units\n"
    "  --report FILE     with --station: append a JSON record a unit to FILE\n"
    "  --timeout S       wait at most S seconds for a unit to announce itself\n"
    "  --json            JSON Lines on stdout: stages, progress, the result\n"
    "  -h, --help, --version\n"
    "  --pack            pack releases as the Windows program's developer mode\n"
    "                    does; its refusals exit 10 to 17 (--pack --help)\n"
    "\n"
    "An option's value may also follow it as --option=VALUE. After --, every\n"
    "argument is the release, even one that starts with -.\n"
    "\n"
    "Esc or Ctrl-C cancels an upload.\n"
    "\n";  // the exit codes follow, from their table (ExitCodes.h)
constexpr char VersionFormat[] = "bootload-uploader %s\n";
constexpr char CommandLineErrorFormat[] = "bootload-uploader: %s\nTry 'bootload-uploader --help'\n";  // what is wrong
constexpr char OptionWithoutValueFormat[] = "%s needs a value";
constexpr char OptionTakesNoValueFormat[] = "%s takes no value";
constexpr char BadPageSizeFormat[] = "--page-size takes a number of bytes from 0 to 65535, not %s";
constexpr char BadCountFormat[] = "--count takes a number of units from 1, not %s";
constexpr char BadTimeoutFormat[] = "--timeout takes a number of seconds from 1 to 1000000000, not %s";
constexpr char NeedsStationFormat[] = "%s needs --station";
constexpr char UnknownOptionFormat[] = "unknown option %s";
constexpr char EmptyReleaseName[] = "an empty release name";
constexpr char SecondReleaseFormat[] = "one release at a time: %s";
constexpr char NoReleaseNamed[] = "no release named";
constexpr char BadReportFdFormat[] = "--report-fd takes a descriptor's number, not %s";
constexpr char SamePortTwiceFormat[] = "one session a port: %s is given twice";
constexpr char SamePortAgainFormat[] = "one session a port: %s and %s are the same port";  // two values, one device
constexpr char BadPortFormat[] = "a port is COMn (n from 1), a device path or an adapter's name, not %s";

// --list-ports: its lines are PortTexts.h's
constexpr char PortListNotWrittenFormat[] = "bootload-uploader: the list of ports cannot be written: %s\n";
constexpr char TimingNotWrittenFormat[] = "bootload-uploader: the timing record %s\n";  // BOOTLOAD_TIMING's file: why

// the release file
constexpr char ReleaseNotOpenedFormat[] = "Release can't be open ! \n%s";
constexpr char BoxAndReasonFormat[] = "%s\n%s";  // the box's text, then why on a line of its own
constexpr char ReleaseNoSuchFile[] = "no such file";
constexpr char ReleasePermissionDenied[] = "permission denied";
constexpr char ReleaseIsAFolder[] = "a folder, not a file";
constexpr char ReleaseIsADevice[] = "a device, not a file";
constexpr char ReleaseIsAPipe[] = "a pipe or a socket, not a file";
constexpr char ReleaseNotAFile[] = "not a regular file";
constexpr char ReleaseTooLargeFormat[] = "Release too large ! \n%s";
constexpr char NotEnoughMemory[] = "Not enought memory !";

// --info and --image-out
constexpr char VariantLineFormat[] = "variant: %s (%s)\n";  // the character, the variant's name
constexpr char VersionLineFormat[] = "version: %s\n";
constexpr char UsedBlocksLineFormat[] = "used blocks: %d of %d\n";
constexpr char LastBlockLineFormat[] = "last programmed block: %d (address 0x%04X)\n";
constexpr char SentBlocksLineFormat[] = "blocks a session sends for a page of %d bytes: %d\n";
constexpr char ImageNotWrittenFormat[] = "Output file can't be open ! \n%s";

// the session: the port's name, and for a failure what the system said
constexpr char PortBusyFormat[] = "Port %s can't be open !";
constexpr char PortLostFormat[] = "Port %s lost !";
constexpr char PortFailedFormat[] = "Port %s failed (%s) !";
constexpr char UploadedFormat[] = "Uploaded %d blocks in %.2f s";
constexpr char Cancelled[] = "Cancelled: nothing more was sent";
// A reply came sooner than the line can carry it (a simulator without baud
// pacing): said once, the session goes on.
constexpr char LinkFasterThanLine[] = "the link answers faster than 38400 baud: replies are taken as they come";
// rewritten in place: the bar, percent, blocks sent of all, seconds, the share of the line used
constexpr char ProgressLineFormat[] = "\r  [%s] %3d%%  %d/%d blocks  %.1f s  %.0f%% of 38400 baud\x1b[K";

// several units at once: the unit's line, a message of its session, the closing table
constexpr char UnitLineFormat[] = "%-*s  [%s] %3d%%  %d/%d blocks  %s";  // the port, bar, percent, blocks, stage
constexpr char UnitStageFormat[] = "%s: %s\n";                          // the port, a caption or its result
constexpr char UnitMessageFormat[] = "%s: %s\n";                        // the port, a line its session wrote
constexpr char TableHeadFormat[] = "%-*s  %-16s  %9s  %7s\n";
constexpr char TableRowFormat[] = "%-*s  %-16s  %4d/%-4d  %7.2f\n";  // port, result, sent/of all, seconds
constexpr char TablePort[] = "port";
constexpr char TableResult[] = "result";
constexpr char TableBlocks[] = "blocks";
constexpr char TableSeconds[] = "seconds";
// the result column: each exit code's name (ExitCodes.h)

// --pack: its usage, complaints and lines; the packer's refusals are PackTexts.h
constexpr char PackUsage[] =
    "Usage: bootload-uploader --pack HEX [HEX...] --template EXE [--out DIR]\n"
    "\n"
    "Packs each HEX file into a copy of the template EXE (BootloadUploader.exe\n"
    "or an earlier release), as the Windows program's developer mode does: the\n"
    "same name test on HEX as it is given (so name it from its own folder, e.g.\n"
    "200822a_VEXO9_v80_1.hex), the same checks, messages and release name,\n"
    "written beside its name and put in place when complete. Each release goes\n"
    "into the current folder or DIR; its path is printed, one a line.\n"
    "\n"
    "Exit codes: 0 every release packed, 2 bad command line; for a HEX file\n"
    "refused (the others are still packed), the first refusal's code:\n"
    "10 bad name, 11 the template cannot be read, 12 the HEX file cannot be\n"
    "read, 13 the HEX file is too long, 14 the HEX text is refused, 15 no\n"
    "firmware container in the template, 16 the release cannot be written,\n"
    "17 its release was packed from an earlier HEX file of this command (one\n"
    "that differs at position 8 or after 19): that release is kept.\n";
constexpr char PackNoHexNamed[] = "--pack needs a HEX file";
constexpr char PackNoTemplateNamed[] = "--pack needs --template EXE";
constexpr char PackOptionTwiceFormat[] = "%s is given twice";
constexpr char PackedLineFormat[] = "%s\n";  // the release written
// the release, the HEX file it was packed from, the HEX file refused
constexpr char PackSameReleaseFormat[] = "Release %s already packed from %s ! \n%s";

}  // namespace FrontTexts
