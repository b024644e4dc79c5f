// The clip editor's magic wand.
#include "waveeditor/ClipEditor.h"

#include "Applications/Tessiva/BaseApplication.h"

namespace velk
{
void ClipEditor::startMagicWandSelection(int, long long, float, const audio::TimeFrequencyGeometry&, bool)
{
    BaseApplication::reportError(juce::translate("The magic wand is not built yet."));
}
} // namespace velk
