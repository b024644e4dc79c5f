#pragma once

// Fills the shell's wizard tabs: the batch processor and the cleaning wizard.

namespace velk
{
struct ShellParts;
void installWizardParts(ShellParts& parts);
} // namespace velk
