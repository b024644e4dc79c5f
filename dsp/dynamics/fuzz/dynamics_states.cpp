// Loads outside bytes as a saved state into one of the dynamics algorithms,
// sets a format and runs blocks (with external side chains of any shape for
// the compressor). Nothing may crash or hang, and finite input must give
// finite output.
#include "core/files/MemoryStream.h"
#include "dsp/dynamics/Dithering.h"
#include "dsp/dynamics/DynamicsCommon.h"
#include "dsp/dynamics/Dynamics.h"
#include "dsp/dynamics/Limiter.h"
#include "dsp/dynamics/PhaseRotation.h"
#include "dsp/dynamics/Tierlo.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
class Reader
{
public:
    // Stores only the pointer, so the input bytes must outlive the reader.
    Reader(const uint8_t* d, size_t n) : data(d), size(n) {}
    // Past the end each read gives 0 and leaves `at` alone, so `at` never exceeds size and
    // remaining() cannot wrap below zero.
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u32()
    {
        // Least significant byte first: 00 00 80 3f gives 0x3f800000, the bits of 1.0f. Bytes past
        // the end count as zeros.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }
    size_t remaining() const { return size - at; }
    const uint8_t* here() const { return data + at; }
    void skip(size_t n) { at += std::min(n, remaining()); }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

Signal32 block(Reader& r, int channels, int n)
{
    Signal32 s(channels, n);
    // A signed byte over 64 spans -2 to 1.984375, so samples also go beyond full scale. Once the
    // input is used up the rest of the block is silence.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = (static_cast<int8_t>(r.byte()) / 64.0f);
    return s;
}

void check(const Signal32& out)
{
    if (!dynamics::allFinite(out))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader r(data, size);
    const int which = r.byte() % 5;
    std::unique_ptr<BaseAudioProcessor> p;
    switch (which)
    {
    case 0: p = std::make_unique<Dynamics>(); break;
    case 1: p = std::make_unique<Limiter>(); break;
    case 2: p = std::make_unique<Tierlo>(); break;
    case 3: p = std::make_unique<PhaseRotation>(); break;
    default: p = std::make_unique<Dithering>(); break;
    }
    // The saved state: the next bytes as they come.
    const size_t stateLength = std::min<size_t>(r.byte() * 4u, r.remaining());
    // Up to 1020 bytes (255 * 4), cut to what is left: a length byte of 3 with only 5 bytes
    // remaining gives a state of 5 bytes.
    auto stream = std::make_shared<files::MemoryStream>(r.here(), static_cast<int>(stateLength));
    r.skip(stateLength);
    p->loadState(stream);

    static const double rates[] = {1.0, 100.0, 4000.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0};
    const double rate = rates[r.byte() % 8];
    const int channels = 1 + r.byte() % 12;
    const double outRate = (r.byte() % 8 == 0) ? rate * 2.0 : rate;
    // The result is ignored, so the blocks below run whether or not the format was accepted.
    p->setFormat(AudioFormat(channels, rate), AudioFormat(channels, outRate));

    // The bytes are checked only between blocks; a block that runs out midway is completed with
    // zeros.
    for (int b = 0; b < 12 && r.remaining() > 0; ++b)
    {
        // Lengths run from 0 to 1536. Bytes up to 192 give multiples of 8, larger ones wrap: 193
        // gives 1544 % 1537 = 7.
        const int n = r.byte() * 8 % 1537;
        const int blockChannels = (r.byte() % 4 == 0) ? 1 + r.byte() % 12 : channels;
        const bool bypass = r.byte() % 7 == 0;
        if (r.byte() % 5 == 0) // a parameter change between blocks
        {
            const int index = static_cast<int>(r.byte() % 48);
            // Read before the index is checked, so a write uses up the same five bytes whether or
            // not its index exists. The bits may form a NaN or an infinity.
            uint32_t bits = r.u32();
            float value = 0.0f;
            std::memcpy(&value, &bits, sizeof value);
            if (index < p->getNumOfParameters())
                p->setParameterValue(index, value);
            else if (index == 47) // a block length announced while running
                p->setEstimatedBlockSize(static_cast<int>(bits % 9000u));
        }
        const Signal32 in = block(r, blockChannels, n);
        if (which == 0)
        {
            // Only this algorithm takes a list of inputs. The second one, when present, has its
            // own channel count (1 to 4) and length, both independent of the main block.
            std::vector<Signal32> inputs{in};
            if (r.byte() % 2 == 0)
                inputs.push_back(block(r, 1 + r.byte() % 4, r.byte() * 8 % 1537));
            std::vector<Signal32> outputs;
            p->process(inputs, outputs, bypass);
            if (outputs.size() != 1)
                std::abort();
            check(outputs[0]);
        }
        else
            check(p->process(in, bypass));
    }
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    for (uint8_t which = 0; which < 5; ++which)
    {
        std::vector<uint8_t> s = {which, 0, 6, 2};
        for (int b = 0; b < 4; ++b)
        {
            s.push_back(64);
            s.push_back(1);
            s.push_back(1);
            s.push_back(1);
            // 37 is odd, so the pattern visits all 256 byte values before it repeats, four times
            // in 1024 bytes.
            for (int i = 0; i < 2 * 512; ++i)
                s.push_back(static_cast<uint8_t>((i * 37) & 0xFF));
        }
        seeds->push_back(s);
    }
}
