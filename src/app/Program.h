#pragma once

// The program from start to end: the application object, the two windows
// and the message loop. Returns the exit code, always 0.
int BootloadMain();
