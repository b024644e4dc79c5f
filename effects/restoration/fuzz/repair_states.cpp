// Outside bytes loaded as the saved state of each restoration effect, which
// then gets a format and blocks of varied lengths: nothing crashes or hangs,
// finite input gives finite output, and a profile element that its reader
// refuses keeps the profile that was there.
//
// Input: byte 0 picks the binding, byte 1 the format, byte 2 the block
// lengths; the rest is the state.
#include "core/audio/BaseAudioProcessor.h"
#include "core/files/MemoryStream.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/RestorationEffects.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
// A binding and what is checked of it beyond finite output.
struct Binding
{
    // Passed to the factory, which must know it: the target aborts when no processor comes back.
    UUID id;
    // Called between the two rounds of blocks, with the input bytes that follow the three selector
    // bytes.
    std::function<void(BaseAudioProcessor&, const uint8_t*, size_t)> checkElements;
};

// Bindings without custom data: their state is the parameter list alone.
void noElements(BaseAudioProcessor&, const uint8_t*, size_t) {}
// The bytes as each profile element: a refused one leaves the profile alone.
void checkNoiseElements(BaseAudioProcessor& p, const uint8_t* data, size_t size)
{
    // Casts to references throw std::bad_cast on a mismatch, so a binding may use this check only
    // if its processor is both a Zuverozr and a BaseCustomData.
    auto& z = dynamic_cast<Zuverozr&>(p);
    auto& custom = dynamic_cast<BaseCustomData&>(p);
    const bool histograms = dynamic_cast<QuorinProcessor*>(&p) != nullptr;
    for (const char* name : {"NoiseHistogram", "NoiseMagnitudes"})
    {
        const ProcessorDataElement element(name, data, static_cast<int32_t>(size));
        Signal32 magnitudes;
        double rate = 0.0;
        // The expected answer comes from calling the readers directly, before the processor sees
        // the element. A histogram counts as accepted only for a QuorinProcessor; for any other
        // type it must leave the profile alone, even if it is well formed.
        const bool accepted = std::string(name) == "NoiseHistogram"
                                  ? histograms && noiseprofile::histogramFromElement(element) != nullptr
                                  : noiseprofile::magnitudesFromElement(element, magnitudes, rate);
        const NoiseHistogram* before = z.getNoiseHistogram();
        // Copied, because a refused element could change the counts in place and leave the pointer
        // the same.
        const std::vector<std::int32_t> counts = before != nullptr ? before->getCounts() : std::vector<std::int32_t>();
        custom.setCustomDataElements({element});
        const NoiseHistogram* after = z.getNoiseHistogram();
        // The pointers are compared first, so the counts are read only when the same histogram is
        // still there. No profile before and after also passes.
        if (!accepted && (after != before || (after != nullptr && after->getCounts() != counts)))
            std::abort();
    }
}

const std::vector<Binding>& bindings()
{
    // The order is part of the input format, since byte 0 modulo the 7 entries picks one: 9 gives
    // entry 2, BrevinProcessor. Inserting or moving an entry makes stored inputs reach another
    // effect.
    static const std::vector<Binding> list = {
        {processor_ids::TaskelProcessor, noElements},
        {processor_ids::TaskelDialogueProcessor, noElements},
        {processor_ids::BrevinProcessor, noElements},
        {processor_ids::ChannelMixerProcessor, noElements},
        {processor_ids::MolvarProcessor, noElements},
        {processor_ids::QuorinProcessor, checkNoiseElements},
        {processor_ids::QuorinLightProcessor, checkNoiseElements},
    };
    return list;
}

void exercise(BaseAudioProcessor& p, uint8_t formatByte, uint8_t lengthByte)
{
    static const double rates[] = {8000.0, 44100.0, 48000.0, 96000.0};
    // The channel count is 1 to 3, and bits 2 and 3 pick the rate. Byte 0 is mono at 8000 Hz; byte
    // 5 gives 1 + 5 % 3 = 3 channels and rate 1, 44100 Hz.
    const int channels = 1 + formatByte % 3;
    const AudioFormat format(channels, rates[(formatByte >> 2) % 4]);
    if (!p.setFormat(format, format))
        return;
    p.reset();
    const int lengths[] = {1, 64, 255, 1000, 4096, 3, 2048, 517};
    int state = lengthByte;
    for (int k = 0; k < 8; ++k)
    {
        // Steps of 3 modulo 8 reach each length exactly once, because 3 and 8 share no factor.
        // From state 0 the blocks have 1, 1000, 2048, 64, 4096, 517, 255 and 3 samples.
        const int n = lengths[(state + k * 3) % 8];
        Signal32 block(channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.getWritePointer(c)[i] = 0.3f * float(std::sin(0.01 * (i + 7 * k + c)));
        const Signal32 out = p.process(block, false);
        for (int c = 0; c < out.getNumOfChannels(); ++c)
            for (int i = 0; i < out.getNumOfSamples(); ++i)
                if (!std::isfinite(out.getReadPointer(c)[i]))
                    std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly three bytes are allowed and mean an empty state. The upper limit also keeps the
    // casts of the size to int in range.
    if (size < 3 || size > (1u << 20))
        return 0;
    registerRestorationEffects();
    const auto& list = bindings();
    const Binding& binding = list[data[0] % list.size()];
    EngineProcessorFactory factory(nullptr, nullptr);
    auto p = factory.createProcessor(binding.id);
    if (p == nullptr)
        std::abort();
    auto stream = std::make_shared<files::MemoryStream>(data + 3, static_cast<int>(size - 3));
    stream->setPosition(0);
    // The result is ignored on purpose: after a refused state the processor must still run.
    p->loadState(stream);
    exercise(*p, data[1], data[2]);
    binding.checkElements(*p, data + 3, size - 3);
    // The same instance runs again, now with whatever the element check left in it. Flipping bits
    // 0 and 2 always changes the rate: format byte 0 becomes 5, so mono at 8000 Hz turns into
    // three channels at 44100 Hz. The length byte wraps from 255 to 0.
    exercise(*p, data[1] ^ 5, data[2] + 1);
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    registerRestorationEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    // The selector bytes come in by value and the saved state is appended to them, which gives the
    // layout the target takes apart.
    const auto add = [seeds](std::vector<uint8_t> seed, BaseAudioProcessor& p) {
        auto stream = std::make_shared<files::MemoryStream>();
        p.saveState(stream);
        const auto bytes = stream->toVector();
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        seeds->push_back(seed);
    };
    for (size_t b = 0; b < bindings().size(); ++b)
    {
        // This processor is made only to ask for its type and is gone after the condition; the
        // ones that are saved are created below.
        if (dynamic_cast<Zuverozr*>(factory.createProcessor(bindings()[b].id).get()) != nullptr)
        {
            // Noise reductions with a learned profile, kept as a histogram and as magnitudes.
            for (const float mode : {1.0f, 3.0f})
            {
                auto p = factory.createProcessor(bindings()[b].id);
                auto& z = dynamic_cast<Zuverozr&>(*p);
                const AudioFormat format(1, 8000.0);
                z.setFormat(format, format);
                z.setParameterValue(Zuverozr::NoiseProfileModeIndex, 2.0f);
                Signal32 block(1, 2048);
                for (int i = 0; i < 2048; ++i)
                    block.getWritePointer(0)[i] = 0.01f * float(std::sin(i * 1.3) * std::cos(i * 0.17));
                z.process(block, false);
                // Set after the block, so that mode 2 is active while the block is processed and
                // the saved state carries the mode under test.
                z.setParameterValue(Zuverozr::NoiseProfileModeIndex, mode);
                // Format byte 0 selects mono at 8000 Hz, the same format the block above was
                // processed in.
                add({uint8_t(b), 0, 0}, *p);
            }
            continue;
        }
        for (const float fraction : {0.0f, 0.7f})
        {
            auto p = factory.createProcessor(bindings()[b].id);
            // Only every second parameter is moved; the others keep their defaults. With a
            // fraction of 0.7, a range of -20 to 20 gives -20 + 0.7 * 40 = 8.
            for (int i = 0; i < p->getNumOfParameters(); i += 2)
            {
                float lo = 0.0f, hi = 0.0f;
                p->getParameterRange(i, lo, hi);
                p->setParameterValue(i, lo + fraction * (hi - lo));
            }
            add({uint8_t(b), uint8_t(b * 5), uint8_t(b * 3)}, *p);
        }
    }
}
