/*
 * Builds deterministic input, drives a processor with it and turns its saved state into bytes, so
 * that tests can compare effects by sample and by byte. A processor comes from the engine's
 * factory by identifier, after the restoration effects are registered. Audio then goes through it
 * in uneven blocks and is joined again at the input's length. State passes through a memory stream
 * in both directions and is rewound before it is read, because writing and reading share one
 * position.
 */
#pragma once

// What the repair effects' tests share: the five bindings by identifier,
// planar blocks, block-wise processing and saved states as bytes.

#include "core/audio/BaseAudioProcessor.h"
#include "core/files/MemoryStream.h"
#include "effects/restoration/RestorationEffects.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio::repairtest
{
struct Binding
{
    const char* name;
    UUID identifier;
    int width, height;
};

inline const std::vector<Binding>& bindings()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid
    // for loops over it.
    static const std::vector<Binding> list = {
        {"Taskel 2", processor_ids::TaskelProcessor, 800, 376},
        {"Taskel:Dialogue", processor_ids::TaskelDialogueProcessor, 720, 360},
        {"Brevin 2", processor_ids::BrevinProcessor, 800, 372},
        {"Channel Mixer", processor_ids::ChannelMixerProcessor, 840, 400},
        {"Molvar 2", processor_ids::MolvarProcessor, 680, 424},
    };
    return list;
}

inline std::shared_ptr<BaseAudioProcessor> create(const UUID& identifier)
{
    // Registration comes before the lookup, so a caller can ask for an effect without preparing
    // the factory first.
    registerRestorationEffects();
    return EngineProcessorFactory(nullptr, nullptr).createProcessor(identifier);
}

// The saved state's bytes.
inline std::vector<uint8_t> stateOf(BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>(1024);
    if (!processor.saveState(stream))
        return {};
    // The position after saving is taken as the state's length, so this must be read before the
    // rewind below.
    const auto size = size_t(stream->getPosition());
    std::vector<uint8_t> bytes(size);
    stream->setPosition(0);
    stream->read(bytes.data(), int(size));
    return bytes;
}

inline bool loadStateFrom(BaseAudioProcessor& processor, const std::vector<uint8_t>& bytes)
{
    auto stream = std::make_shared<files::MemoryStream>(bytes.size() + 16);
    stream->write(bytes.data(), int(bytes.size()));
    // Without the rewind, loading would begin behind the bytes just written.
    stream->setPosition(0);
    return processor.loadState(stream);
}

#ifdef VELK_SOURCE_DIR
// Ten seconds of 48 kHz stereo made by the fixture script (see its kinds),
// kept at the path; empty when the script fails.
inline Signal32 fixture(const std::string& kind, const std::string& path)
{
    const std::string script = std::string(VELK_SOURCE_DIR) + "/effects/restoration/tests/support/repair_fixtures.py";
    if (std::system(("/usr/bin/python3 " + script + " " + kind + " " + path).c_str()) != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One stereo frame is two 4-byte floats, hence 8 bytes; an incomplete last frame is dropped.
    const int n = int(bytes.size() / 8);
    Signal32 s(2, n);
    std::vector<float> values(size_t(n) * 2);
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = values[size_t(2 * i + c)];
    return s;
}
#endif

// A deterministic test signal: tones, a little noise and a few clicks.
inline Signal32 testSignal(int channels, int length, double rate)
{
    Signal32 s(channels, length);
    // The seed runs on from one channel to the next, so the channels carry different noise while
    // every run repeats the same values.
    uint32_t seed = 12345;
    for (int c = 0; c < channels; ++c)
    {
        float* p = s.getWritePointer(c);
        for (int i = 0; i < length; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits become a value from 0 up to 1, which is centred and scaled to
            // about -0.01 ... 0.01.
            const double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.02;
            p[i] = float(0.3 * std::sin(2.0 * 3.141592653589793 * (440.0 + 110.0 * c) * i / rate) +
                         0.05 * std::sin(2.0 * 3.141592653589793 * 50.0 * i / rate) + noise);
            // Clicks fall on samples 100, 4901, 9702 and so on, at the same places in each
            // channel.
            if (i % 4801 == 100)
                p[i] += 0.6f;
        }
    }
    return s;
}

// Runs the signal through the processor in blocks of varied lengths and
// returns the output laid end to end.
inline Signal32 processInBlocks(BaseAudioProcessor& processor, const Signal32& input)
{
    const int channels = input.getNumOfChannels(), n = input.getNumOfSamples();
    // Starts as silence, so channels or samples the processor does not return read as zero.
    Signal32 out(channels, n, 0.0f);
    int done = 0;
    for (int size = 37; done < n; size = size * 2 + 101)
    {
        // The lengths begin 38, 176, 452, 1004, 2108, 220. The added 1 rules out an empty block,
        // which would stall the loop, and the minimum cuts the last block to what remains.
        const int m = std::min(size % 4096 + 1, n - done);
        Signal32 block(channels, m);
        for (int c = 0; c < channels; ++c)
            std::memcpy(block.getWritePointer(c), input.getReadPointer(c) + done, sizeof(float) * size_t(m));
        const Signal32 result = processor.process(block, false);
        for (int c = 0; c < std::min(channels, result.getNumOfChannels()); ++c)
            std::memcpy(out.getWritePointer(c) + done, result.getReadPointer(c),
                        sizeof(float) * size_t(std::min(m, result.getNumOfSamples())));
        // Advances by the input's length even when the result is shorter, which keeps output and
        // input aligned.
        done += m;
    }
    return out;
}
} // namespace velk::audio::repairtest
