// Restores a host document archive from outside bytes, every archived id
// going to one modification: restoring must end in bounded time and memory,
// and a restore that fails leaves the clip as the last whole record made it.
#include "PlugIns/TessivaARA/TessivaARADocumentController.h"

#include <cstdint>
#include <cstdlib>

using namespace velk::ara;

namespace
{
struct EveryId : RestoreObjectsFilter
{
    AudioModification* target = nullptr;
    AudioModification* find(const std::string&) const override { return target; }
};

struct Shape
{
    long long length;
    int channels;
    double rate;
    bool operator==(const Shape&) const = default;
};

Shape shapeOf(const velk::audio::AudioClip& clip)
{
    return { clip.getLength(), clip.getNumOfChannels(), clip.getAudioFormat().sampleRate };
}

// Notes the clip's shape after each restored record.
struct Watch : AudioModificationListener
{
    explicit Watch(const TessivaARAAudioModification& m) : modification(m), last(shapeOf(*m.clip)) {}
    void didUpdateAudioModificationContent(AudioModification*, uint32_t) override { last = shapeOf(*modification.clip); }
    const TessivaARAAudioModification& modification;
    Shape last;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TessivaARADocumentController controller(HostInstance {}, false);
    auto* source = controller.createAudioSource({ "fuzz", "fuzz", 2, 48000.0, 0 });
    auto* modification =
        dynamic_cast<TessivaARAAudioModification*>(controller.createAudioModification(*source, "m", nullptr, nullptr));
    Watch watch(*modification);
    modification->listeners.add(&watch);
    EveryId filter;
    filter.target = modification;
    MemoryArchiveInputStream in(data, size);
    const bool restored = controller.doRestoreObjectsFromStream(in, &filter);
    if (!(shapeOf(*modification->clip) == watch.last))
        std::abort(); // a record changed the clip without being restored whole
    if (restored && in.failed())
        std::abort();
    return 0;
}
