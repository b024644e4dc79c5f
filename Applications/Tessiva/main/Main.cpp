// The editor's process entry.

#include "Applications/Tessiva/TessivaApplication.h"

START_JUCE_APPLICATION(velk::TessivaApplication)
