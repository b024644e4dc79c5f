// Peak envelope encoding against a plain copy of the same samples (the least
// any pass over the audio costs), and the per-frame cost of a bin mask.
#include <benchmark/benchmark.h>

#include "core/files/MemoryStream.h"
#include "document/PeakEnvelope.h"
#include "dsp/restoration/TimeFrequencyMask.h"
#include "PeerReport.h"

#include <cmath>
#include <cstring>
#include <memory>

using velk::audio::AudioFormat;
using velk::audio::EnvelopeEncoder;
using velk::audio::Signal32;

namespace
{
// Times the envelope encoder on blocks of noise beside a plain memcpy of the same blocks, and
// separately the making of one frame of a time-frequency mask. Both sides of the first pair take
// 4096 samples per channel in each iteration and report items and bytes alike, so their rates
// compare directly.
constexpr int blockSize = 4096;

// The seed is fixed, so each run gets the same noise. The state carries on from one channel to the
// next, so the channels differ.
Signal32 noiseBlock(int channels)
{
    Signal32 s(channels, blockSize);
    unsigned state = 12345;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockSize; ++i)
        {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits, less 2^23, give -1 up to just below 1, and floats hold such
            // integers exactly: 12,582,912 becomes 4,194,304 / 8,388,608 = 0.5.
            s.getWritePointer(c)[i] = float(int(state >> 8) - (1 << 23)) / float(1 << 23);
        }
    return s;
}

// Keeps the stream small: the envelope of 10 minutes, then starts over.
class RewindingStream : public velk::files::MemoryStream
{
public:
    int write(const void* data, int count) override
    {
        // Checked before the write, so the stream can pass 4 MiB by one write at most. Old output
        // is overwritten, which is harmless here because the envelope is not read back.
        if (getPosition() > (1 << 22))
            setPosition(0);
        return MemoryStream::write(data, count);
    }
};
} // namespace

static void BM_EnvelopeEncode(benchmark::State& state)
{
    const int channels = int(state.range(0));
    const Signal32 block = noiseBlock(channels);
    auto stream = std::make_shared<RewindingStream>();
    EnvelopeEncoder encoder(stream, AudioFormat(channels, 48000));
    for (auto _ : state)
        encoder.write(block);
    benchmark::DoNotOptimize(encoder.getNumOfLevels());
    // Items are samples per channel, while bytes count every channel: 32,768 per block in stereo.
    state.SetItemsProcessed(state.iterations() * blockSize);
    state.SetBytesProcessed(state.iterations() * blockSize * channels * 4);
}
BENCHMARK(BM_EnvelopeEncode)->Arg(2)->Arg(6);

// Peer: copying the block once, row by row.
static void BM_CopySamples(benchmark::State& state)
{
    const int channels = int(state.range(0));
    const Signal32 block = noiseBlock(channels);
    Signal32 target(channels, blockSize);
    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            std::memcpy(target.getWritePointer(c), block.getReadPointer(c), blockSize * sizeof(float));
        // The target is never read, so this makes the compiler treat the copy as needed.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
    state.SetBytesProcessed(state.iterations() * blockSize * channels * 4);
}
BENCHMARK(BM_CopySamples)->Arg(2)->Arg(6);

// One frame of a mask over a region of `range(0)` separate rectangles.
static void BM_BinMask(benchmark::State& state)
{
    velk::audio::TimeFrequencyGeometry region;
    const int pieces = int(state.range(0));
    for (int i = 0; i < pieces; ++i)
    {
        velk::audio::TimeFrequencyGeometry r;
        const long long t0 = i * 4800;
        // Bands are 300 Hz high and 400 Hz apart, the top one ending at 20,000 Hz. Piece 50
        // returns to the first band but starts at sample 240,000, long after piece 0 has ended at
        // 96,000, so no two overlap.
        const float f0 = 100.0f + float(i % 50) * 400.0f;
        r.startPath(t0, f0);
        r.addLineTo(t0 + 96000, f0);
        r.addLineTo(t0 + 96000, f0 + 300.0f);
        r.addLineTo(t0, f0 + 300.0f);
        r.endPath();
        region.mergeGeometry(r);
    }
    velk::audio::TimeFrequencyMask mask(region, AudioFormat(2, 48000), velk::FrequencyScale::Linear, 1025, 512);
    // Positions stay between 48,000 and 96,000, where 11 to 20 pieces are active once there are at
    // least 20. The run with 200 therefore adds only pieces that start later, and shows what those
    // cost.
    long long position = 48000;
    for (auto _ : state)
    {
        auto m = mask.getBinMask(position);
        benchmark::DoNotOptimize(m.getReadPointer(0));
        position += 512;
        if (position > 96000)
            position = 48000;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BinMask)->Arg(1)->Arg(20)->Arg(200);

namespace
{
const velk::bench::PeerReport peers({
    {"peak envelope encoding vs a plain copy of the samples", "BM_EnvelopeEncode", "BM_CopySamples",
     "a plain copy of the same samples, the same channel count"},
});
} // namespace
