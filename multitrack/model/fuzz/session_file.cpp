// Reads a session file from outside bytes with a factory that makes built-in
// processors only. Whatever the bytes, decode ends without an exception and
// within the input's bounds; a session it gives saves to a file that reads
// back and saves again to the same bytes.
#include "core/files/MemoryStream.h"
#include "engine/ProcessorFactory.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TimelineCodec.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace velk;
using namespace velk::editing;

namespace
{
audio::EngineProcessorFactory& factory()
{
    static audio::EngineProcessorFactory builtIn(nullptr, nullptr);
    return builtIn;
}

std::vector<uint8_t> encoded(Timeline& session)
{
    auto out = std::make_shared<files::MemoryStream>();
    if (!TimelineCodec::encode(&session, out))
        std::abort(); // a decoded session always saves into memory
    return out->toVector();
}

std::shared_ptr<Timeline> decoded(const uint8_t* data, size_t size)
{
    auto in = std::make_shared<files::MemoryStream>(data, int(size));
    return TimelineCodec::decode(in, &factory(), "/nonexistent-session-folder");
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    Timeline empty;
    empty.setAudioRenderFormat(audio::AudioFormat(2, 48000.0));
    empty.addTrack();
    seeds->push_back(encoded(empty));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto session = decoded(data, size);
    if (session == nullptr)
        return 0;
    const auto first = encoded(*session);
    auto again = decoded(first.data(), first.size());
    if (again == nullptr || encoded(*again) != first)
        std::abort(); // what the writer wrote must read back as it was
    return 0;
}
