#pragma once

// Inside the portable side: each service's part of Desktop::Reset.

namespace DesktopParts {
void ResetResources();
void ResetScreen();
void ResetDialogs();
void ResetProcess();
void ResetKeyboard();
}  // namespace DesktopParts
