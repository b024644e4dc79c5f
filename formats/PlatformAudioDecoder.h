#pragma once

// The platform decoder: reads files that no format of our own claims, and
// files that the claiming format's decoder refused.

#include "formats/BaseAudioDecoder.h"

#include <memory>

namespace velk::files
{
// A new, unopened platform decoder; empty while this build has none, in
// which case such files cannot be opened.
std::shared_ptr<BaseAudioDecoder> createPlatformAudioDecoder();
} // namespace velk::files
