/*
 * Builds the main window and runs its startup and closing. The constructor makes the controls and
 * ties events to methods; the create handler then reads variant and version from the container
 * resource, shows them in the caption and loads the settings. In developer mode a command line
 * argument leads on to packing, and a container without firmware otherwise ends startup with an
 * error box. Closing saves the settings and releases the resource stream.
 */
#include "Main.h"

#include "Container.h"
#include "Dialogs.h"
#include "MainTexts.h"
#include "ProgramNames.h"
#include "Process.h"
#include "Release.h"
#include "TextFormat.h"
#include "UploadHEX.h"

#include <cstdio>
#include <cstring>
#include <string>

TForm1* Form1 = nullptr;

namespace {


}  // namespace

// Works in place and changes only a to z, whatever the locale; other bytes, such as digits, '_' or
// non-ASCII characters, stay as they are.
void UpperCaseAscii(char* text)
{
    for (; *text != '\0'; ++text)
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
}

TForm1::TForm1(TForm* owner) : TForm(owner)
{
    // Must come first: the handlers below are assigned through ButtonUpload and ComboBoxComPort,
    // which are created here.
    BuildControls();
    OnCreate = [this](TObject* sender) { CreateForm(sender); };
    OnClose = [this](TObject* sender, TCloseAction& action) { CloseForm(sender, action); };
    ButtonUpload->OnClick = [this](TObject* sender) { Upload(sender); };
    ComboBoxComPort->OnChange = [this](TObject* sender) { ComChange(sender); };
}

// The window as designed, at 96 pixels per inch.
void TForm1::BuildControls()
{
    SetFont(TFont{"Tahoma", -11});
    SetCaption("Bootload UPLOADER (128w)");
    SetLeft(0);
    SetTop(0);
    SetClientSize(411, 145);

    ButtonUpload = Make<TButton>();
    ButtonUpload->SetBounds(136, 9, 267, 25);
    ButtonUpload->SetCaption("Upload");
    ButtonUpload->TabOrder = 0;

    ComboBoxComPort = Make<TComboBox>();
    ComboBoxComPort->SetBounds(24, 12, 106, 21);
    ComboBoxComPort->SetItemHeight(13);
    // Item 0 is COM1 and item 19 is COM20, so an item's index is one less than its port number.
    for (int port = 1; port <= 20; ++port)
        ComboBoxComPort->AddItem("COM" + std::to_string(port));
    ComboBoxComPort->SetCaption("ComboBoxComPort");
    ComboBoxComPort->TabOrder = 1;

    const TFont stepFont{"Tahoma", -19};
    const struct {
        // The address of a form member, through which the loop below stores the label it makes.
        TLabel** label;
        int left, top, width, height;
        const char* text;
    } steps[] = {
        {&LabelInfo1, 53, 47, 271, 23, "1) Connect ignition (serial cable)"},
        {&LabelInfo2, 55, 76, 181, 23, "2) Set used COM port"},
        {&LabelInfo3, 53, 105, 190, 23, "3) Press upload button"},
    };
    for (const auto& step : steps) {
        TLabel* label = Make<TLabel>();
        label->SetFont(stepFont);
        label->SetBounds(step.left, step.top, step.width, step.height);
        label->SetCaption(step.text);
        *step.label = label;
    }

    // Connector lines: Bevel4 and Bevel3 lead from step 2 up to the port
    // list, Bevel1 and Bevel2 from step 3 up to the button.
    const struct {
        TBevel** bevel;
        int left, top, width, height;
    } connectors[] = {
        {&Bevel1, 246, 119, 132, 2},
        {&Bevel2, 376, 40, 2, 80},
        {&Bevel3, 29, 37, 2, 52},
        {&Bevel4, 29, 88, 20, 2},
    };
    for (const auto& connector : connectors) {
        TBevel* bevel = Make<TBevel>();
        bevel->SetBounds(connector.left, connector.top, connector.width, connector.height);
        *connector.bevel = bevel;
    }
}

namespace {

// CreateForm relies on this not returning: it has no return after the call, and would otherwise go
// on to open a resource that was not found.
[[noreturn]] void FailStartup(const char* message)
{
    Dialogs::ShowErrorBox(message);
    Process::End(0);
}

}  // namespace

void TForm1::CreateForm(TObject*)
{
    char resourceName[512];
    // A writable copy, because UpperCaseAscii changes its argument and ContainerResourceName is
    // constant.
    std::snprintf(resourceName, sizeof resourceName, "%s", ContainerResourceName);
    UpperCaseAscii(resourceName);
    ResourceStream.reset();

    if (!Resources::Find(resourceName, ContainerResourceType)) {
        char message[512];
        FormatMessageText(message, sizeof message, MainTexts::ResourceNotFoundFormat, resourceName);
        FailStartup(message);
    }
    ResourceStream = std::make_unique<TResourceStream>(resourceName, ContainerResourceType);

    // A resource too short to hold its header reads as holding no firmware.
    ResourceStream->Seek(VariantCharOffset, soFromBeginning);
    if (ResourceStream->Read(&VariantChar, 1) != 1)
        VariantChar = 0;
    char versionText[VersionTextSize + 1] = {};
    ResourceStream->Seek(VersionTextOffset, soFromBeginning);
    // A partly read version is dropped whole, so the caption never shows a fragment as if it were
    // the version.
    if (ResourceStream->Read(versionText, VersionTextSize) != VersionTextSize)
        versionText[0] = '\0';

    SetCaption(ReleaseTitle(VariantChar, versionText));

    std::snprintf(IniFileName, sizeof IniFileName, "%s.ini", SettingsFileStem);
    IniFile = std::make_unique<TIniFile>(IniFileName);
    LoadSettings();

    CheckDeveloperMode();
    // The argument count is tested before ParamStr(1) is read, so a developer mode start without
    // arguments skips packing.
    if (DeveloperMode == 1 && Process::ParamCount() >= 1) {
        const std::string job = Process::ParamStr(1);
        if (job == "-n")
            WriteTemplateContainer();
        PackFirmware(job.c_str());
    }

    // Tested only after the developer mode step, so a program that carries no firmware yet can
    // still be used for packing. Moved further up, this test would end it before that.
    if (VariantChar == 0)
        FailStartup(MainTexts::NoHexIncluded);
}

void TForm1::CloseForm(TObject*, TCloseAction&)
{
    SaveSettings();
    ResourceStream.reset();
}

void TForm1::ComChange(TObject*) { ComPortIndex = ComboBoxComPort->ItemIndex(); }
