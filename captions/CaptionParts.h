#pragma once

// Fills the shell's factories of the label and region lists and the caption
// editor, their binding to the active editor, and the caption files that
// clip views read and write beside their audio.

#include "Applications/Tessiva/ShellParts.h"

namespace velk
{
void installCaptionParts(ShellParts& parts);
}
