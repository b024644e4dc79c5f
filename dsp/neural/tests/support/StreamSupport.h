/*
 * Feeds a signal through a processor in blocks and rejoins the output, so that tests can show
 * whether block lengths change a result. Float files become signals through planar, slice cuts the
 * blocks that streamThrough hands to process, and maxDifference compares two results by sample
 * index. The helpers hold no state; the processor keeps its own from one streamThrough call to the
 * next.
 */
#pragma once

// Shared helpers of these tests: fixtures from the room script, whole
// signals streamed through a processor in blocks of chosen lengths.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/Signals.h"
#include "dsp/restoration/tests/support/ExternalTools.h"
#include "dsp/restoration/tests/support/TestFormats.h"

#include <algorithm>
#include <string>
#include <vector>

namespace velk::testing
{
inline std::string roomScript()
{
    return std::string(VELK_SOURCE_DIR) + "/dsp/neural/tests/support/rooms.py";
}

// A fixture made by the room script: dry and reverberant material, length per
// channel and the reference reverb time.
struct RoomMaterial
{
    audio::Signal32 dry;
    audio::Signal32 wet;
    double referenceTime = 0.0;
    bool ok = false;
};

inline audio::Signal32 planar(const std::vector<float>& values, int channels)
{
    // The values lie channel after channel: 6 values for 2 channels give n = 3, and channel 1
    // takes values 3 to 5. A remainder that does not fill every channel is dropped.
    const int n = channels > 0 ? int(values.size()) / channels : 0;
    audio::Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        std::copy(values.begin() + std::ptrdiff_t(c) * n, values.begin() + std::ptrdiff_t(c + 1) * n,
                  s.getWritePointer(c));
    return s;
}

inline RoomMaterial makeRoomMaterial(const ScratchFolder& folder, const std::string& arguments, int channels)
{
    RoomMaterial m;
    if (!requireTool(python))
        return m;
    std::string log;
    const std::string prefix = folder.file("room");
    if (!runCommand(std::string(python) + " '" + roomScript() + "' " + arguments + " '" + prefix + "'", &log))
        return m;
    const std::vector<double> numbers = parseNumbers(log);
    if (numbers.size() < 2)
        return m;
    m.referenceTime = numbers[1];
    m.dry = planar(readFloats(prefix + "_dry.f32"), channels);
    m.wet = planar(readFloats(prefix + "_wet.f32"), channels);
    // ok stays false after the earlier returns, and also when the dry signal is empty or the two
    // lengths differ.
    m.ok = m.dry.getNumOfSamples() > 0 && m.wet.getNumOfSamples() == m.dry.getNumOfSamples();
    return m;
}

inline audio::Signal32 slice(const audio::Signal32& s, int start, int length)
{
    // There is no bounds check: start + length must not exceed the samples of s.
    audio::Signal32 out(s.getNumOfChannels(), length);
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        std::copy(s.getReadPointer(c) + start, s.getReadPointer(c) + start + length, out.getWritePointer(c));
    return out;
}

// The signal through the processor, block lengths taken in turn from the
// list; the outputs joined.
inline audio::Signal32 streamThrough(audio::BaseAudioProcessor& p, const audio::Signal32& input,
                                     const std::vector<int>& blocks, bool bypass = false)
{
    const int channels = input.getNumOfChannels();
    const int n = input.getNumOfSamples();
    std::vector<std::vector<float>> rows(static_cast<size_t>(channels));
    size_t b = 0;
    for (int pos = 0; pos < n;)
    {
        // The list starts over when it runs out, so it must not be empty; a length below 1 counts
        // as 1 so that pos moves on. 2000 samples through { 1000, 37, 4096 } go in as 1000, 37 and
        // 963.
        const int len = std::min(std::max(1, blocks[b++ % blocks.size()]), n - pos);
        const audio::Signal32 out = p.process(slice(input, pos, len), bypass);
        for (int c = 0; c < std::min(channels, out.getNumOfChannels()); ++c)
            rows[size_t(c)].insert(rows[size_t(c)].end(), out.getReadPointer(c),
                                   out.getReadPointer(c) + out.getNumOfSamples());
        pos += len;
    }
    // Samples the processor still holds back are not flushed, so the result can be shorter than
    // the input.
    const int length = rows.empty() ? 0 : int(rows[0].size());
    audio::Signal32 joined(channels, std::max(length, 1), 0.0f);
    joined.setSize(channels, length);
    for (int c = 0; c < channels; ++c)
        std::copy(rows[size_t(c)].begin(), rows[size_t(c)].end(), joined.getWritePointer(c));
    return joined;
}

inline double maxDifference(const audio::Signal32& a, const audio::Signal32& b, int length, int offsetB = 0)
{
    // With length 0 or no shared channel the result is 0.0, so sizes need their own check.
    double worst = 0.0;
    for (int c = 0; c < std::min(a.getNumOfChannels(), b.getNumOfChannels()); ++c)
        for (int i = 0; i < length; ++i)
            worst = std::max(worst, double(std::fabs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i + offsetB])));
    return worst;
}
} // namespace velk::testing
