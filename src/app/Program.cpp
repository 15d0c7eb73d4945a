#include "Program.h"

#include "Forms.h"
#include "Main.h"
#include "UploadHEX.h"

int BootloadMain()
{
    // The program's own code reports by result codes; what arrives here was
    // raised by the platform.
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->CreateForm(Upload);
        Application->Run();
    } catch (...) {
        Application->HandleException();
    }
    return 0;
}
