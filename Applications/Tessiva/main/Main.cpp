// The editor's process entry: the application with its wave editor views.

#include "Applications/Tessiva/TessivaApplication.h"
#include "waveeditor/ClipViewParts.h"

namespace
{
class TessivaProgram : public velk::TessivaApplication
{
public:
    TessivaProgram() { velk::installClipViewParts(velk::getShellParts()); }
};
} // namespace

START_JUCE_APPLICATION(TessivaProgram)
