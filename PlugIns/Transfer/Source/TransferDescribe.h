#pragma once

// The description the host reads when it scans the Transfer plug-in.

#include "PlugIns/Transfer/AudioSuite/AudioSuite.h"

namespace velk
{
// Registers the offline effect with its properties, names and procedures,
// then the maker and package; the first failing step leaves the effect out
// but not the package. errorNullObject without a descriptor.
audiosuite::Result describeTransfer(audiosuite::Collection* collection);
} // namespace velk
