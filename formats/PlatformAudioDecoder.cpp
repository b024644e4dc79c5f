#include "formats/PlatformAudioDecoder.h"

namespace velk::files
{
std::shared_ptr<BaseAudioDecoder> createPlatformAudioDecoder()
{
    // No platform decoder is built yet.
    return {};
}
} // namespace velk::files
