#pragma once

// Fills the shell's wave editor factories with clip document views: files,
// transferred clips, new recordings, imported CD tracks and selection files
// then open in them.

#include "Applications/Tessiva/ShellParts.h"

namespace velk
{
void installClipViewParts(ShellParts& parts);

// Registers the built-in effects below the wave editor with the processor
// factory, once for the program (installClipViewParts calls it); the
// effects above it (registerMoreEffects) register at the program's start.
void registerBuiltInEffects();
}
