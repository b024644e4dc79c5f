// Noise statistics: the level rule, the histogram stream against Python's
// struct (canonical writing, split runs, damaged streams), the estimator's
// five modes against a numpy model on sox-made noise, and the re-layouts.
#include <gtest/gtest.h>

#include "core/PropertyContainer.h"
#include "core/files/MemoryStream.h"
#include "dsp/restoration/NoiseEstimator.h"
#include "dsp/restoration/Zuverozr.h"
#include "support/ExternalTools.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;
using namespace velk::testing;

namespace
{
// Serialises the histogram into memory. A failed write is recorded by EXPECT and the bytes written
// so far are still returned; ASSERT cannot be used here because it needs a function that returns
// void.
std::vector<std::uint8_t> bytesOf(const NoiseHistogram& h)
{
    files::MemoryStream out;
    EXPECT_TRUE(h.writeStateToStream(out));
    return out.toVector();
}

// A file that cannot be opened yields an empty vector, so a missing result shows up as a failed
// comparison in the caller. Binary mode keeps bytes that look like line ends from being
// translated.
std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The stream closes when the function returns, so the file is complete before a Python script
// started afterwards opens it.
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Returns null when the reader refuses the bytes; the damaged-stream cases rest on that. The
// caller owns the result.
std::unique_ptr<NoiseHistogram> parse(const std::vector<std::uint8_t>& bytes)
{
    files::MemoryStream in(bytes.data(), static_cast<int>(bytes.size()));
    return NoiseHistogram::readFromStream(in);
}

// Header fields and runs assembled by hand.
struct StreamBuilder
{
    std::vector<std::uint8_t> bytes;
    // Appends the raw bytes of v, so the type of the argument sets the field width: a run length
    // must arrive as uint8_t, since a plain int would put four bytes. The bytes are in the host's
    // order, which has to be little-endian to match the '<' formats the Python side reads.
    template <typename T>
    StreamBuilder& put(T v)
    {
        std::uint8_t b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        bytes.insert(bytes.end(), b, b + sizeof(T));
        return *this;
    }
    // Channels, bins and levels as int32, then the rate as a double: 4 + 4 + 4 + 8 = 20 bytes, the
    // offset at which the Python parser starts on the runs.
    StreamBuilder& header(std::int32_t c, std::int32_t b, std::int32_t l, double rate = 44100.0)
    {
        return put(c).put(b).put(l).put(rate);
    }
    // One run takes five bytes, a length byte and an int32 counter. Nothing is checked here, so a
    // test can build lengths and values that the reader must refuse.
    StreamBuilder& run(std::uint8_t length, std::int32_t value) { return put(length).put(value); }
};
} // namespace

TEST(NoiseHistogramLevels, MagnitudesCountAtTheirLevel)
{
    struct Case
    {
        float magnitude;
        int level;
    };
    // The level is 144 + 20 log10(m), rounded and held within 0 to 143. 0.001 is -60 dB and gives
    // 84, 0.1 gives 124. 1.0 would give 144 and 4.0 about 156, so both end at 143; 1e-9 would give
    // -36 and ends at 0. Zero, NaN and negative magnitudes, which have no usable logarithm, count
    // at level 0.
    const Case cases[] = {
        {1.0f, 143},  {0.001f, 84}, {0.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {-1.0f, 0},
        {4.0f, 143},  {1e-9f, 0},   {0.944f, 143}, // about -0.5 dB rounds into the top level
        {0.1f, 124},
    };
    for (const Case& c : cases)
    {
        // One channel with one bin, so the histogram built from it holds a single count and the
        // loop below can check that the other 143 levels stay 0.
        Signal32 s(1, 1, c.magnitude);
        NoiseHistogram h(s, 48000.0);
        // ASSERT, not EXPECT: the loop reads 144 counters through a raw pointer and would run past
        // the end of a shorter row.
        ASSERT_EQ(h.getNumLevels(), 144);
        for (int k = 0; k < 144; ++k)
            EXPECT_EQ(h.getBinCounts(0, 0)[k], k == c.level ? 1 : 0) << c.magnitude << " level " << k;
    }
    // The third argument is the upper clamp. 2.0 is about +6 dB, so the unclamped level is 150 and
    // the result is 144, one above the last level a histogram can count.
    EXPECT_EQ(NoiseHistogram::levelIndex(2.0f, 144, 144), 144); // the quantile's clamp reaches L
}

// Levels are rounded from a float32 log10, so a magnitude within an ulp of a
// half step goes to the level its log10 gives. The model must round every
// such magnitude as we do, or a model run over noise diverges at random
// frames (numpy's own float32 log10 differs from the C library's by an ulp
// in most values on AVX-512 machines).
TEST(NoiseHistogramLevels, HalfStepMagnitudesRoundAsInTheModel)
{
    std::vector<float> magnitudes;
    for (int k = 0; k < 144; ++k)
    {
        // Solves 144 + 20 log10(m) = k + 0.5 for m. For k = 123 that is 10^(-20.5/20), about
        // 0.0944, the limit between levels 123 and 124.
        const float centre = float(std::pow(10.0, (k + 0.5 - 144.0) / 20.0));
        float below = centre, above = centre;
        magnitudes.push_back(centre);
        // Walks 40 neighbouring floats to each side, so every half step contributes 81 magnitudes
        // and the whole set has 144 * 81 = 11664.
        for (int step = 0; step < 40; ++step)
        {
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, 2.0f);
            magnitudes.push_back(below);
            magnitudes.push_back(above);
        }
    }
    // Levels travel as floats because the helper writes floats; whole numbers up to 143 are exact
    // in float32 and the script casts them back to integers.
    std::vector<float> levels;
    for (const float m : magnitudes)
        levels.push_back(float(NoiseHistogram::levelIndex(m, 144)));
    ScratchFolder folder;
    writeFloats(folder.file("m.f32"), magnitudes);
    writeFloats(folder.file("k.f32"), levels);
    // Prints three numbers: mismatches against the model's level(), mismatches against numpy's own
    // float32 log10, and the number of magnitudes. Just the first must be 0.
    const std::string script = R"PY(
import sys, numpy as np
sys.path.insert(0, sys.argv[1])
from noise_model import level, L
m = np.fromfile(sys.argv[2], np.float32)
k = np.fromfile(sys.argv[3], np.float32).astype(np.int64)
with np.errstate(all='ignore'):
    own = np.clip(np.rint(np.float32(L) + np.float32(20) * np.log10(m)), 0, L - 1).astype(np.int64)
print(int(np.sum(level(m, L - 1) != k)), int(np.sum(own != k)), len(m))
)PY";
    std::string log;
    ASSERT_TRUE(runPython(folder, script,
                          "'" + modelFolder() + "' " + folder.file("m.f32") + " " + folder.file("k.f32"), &log));
    const auto r = parseNumbers(log);
    ASSERT_EQ(r.size(), 3u) << log;
    EXPECT_EQ(r[0], 0) << "magnitudes the model puts on another level, of " << r[2];
    // Reported without a check, because this count depends on the log10 that numpy uses on the
    // machine at hand.
    std::cout << "[noise] half-step magnitudes on another level with numpy's own float32 log10: " << r[1] << " of "
              << r[2] << "\n";
}

TEST(NoiseHistogramStream, PythonReadsOursAndWritesWhatWeWrite)
{
    ScratchFolder folder;
    // Bin (0, 0) is left empty on purpose. It comes first in the stream, where the script expects
    // the single run of 144 zeros at bytes 20 to 24.
    NoiseHistogram h(2, 3, 144, 44100.0);
    // Bin (0, 1): a long equal stretch, single spikes and a tail.
    for (int k = 10; k < 144; ++k)
        h.getBinCounts(0, 1)[k] = 7;
    // The spike cuts the stretch of sevens, so the bin must be written as four runs: 10 zeros, 40
    // sevens, one 123456 and 93 sevens.
    h.getBinCounts(0, 1)[50] = 123456;
    // A negative counter shows that the value field is signed. Channel 1, bin 2 is the last bin of
    // the stream (1 * 3 + 2 = 5), which the script prints as bins[5][143].
    h.getBinCounts(1, 2)[143] = -2;
    writeBytes(folder.file("ours.bin"), bytesOf(h));

    // Python parses our stream, checks the empty-bin form, re-writes it with
    // a canonical writer and also writes a split-run version of it.
    const std::string script = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
c, b, l, rate = struct.unpack_from('<iiid', data, 0)
pos = 20
bins = []
for i in range(c * b):
    counts = []
    while len(counts) < l:
        n, v = struct.unpack_from('<Bi', data, pos); pos += 5
        assert n > 0
        counts += [v] * n
    assert len(counts) == l
    bins.append(counts)
assert pos == len(data), 'trailing bytes'
assert data[20:25] == bytes([144, 0, 0, 0, 0]), data[20:25]
def canonical(split):
    out = struct.pack('<iiid', c, b, l, rate)
    for counts in bins:
        k = 0
        while k < l:
            n = 1
            while k + n < l and n < 255 and counts[k + n] == counts[k]:
                n += 1
            if split and n > 1:
                out += struct.pack('<Bi', 1, counts[k]) + struct.pack('<Bi', n - 1, counts[k])
            else:
                out += struct.pack('<Bi', n, counts[k])
            k += n
    return out
open(sys.argv[2], 'wb').write(canonical(False))
open(sys.argv[3], 'wb').write(canonical(True))
print(c, b, l, rate, bins[1][50], bins[5][143])
)PY";
    std::string log;
    ASSERT_TRUE(runPython(folder, script,
                          folder.file("ours.bin") + " " + folder.file("canon.bin") + " " + folder.file("split.bin"),
                          &log));
    const auto printed = parseNumbers(log);
    ASSERT_EQ(printed.size(), 6u) << log;
    EXPECT_EQ(printed[0], 2);
    EXPECT_EQ(printed[1], 3);
    EXPECT_EQ(printed[2], 144);
    EXPECT_EQ(printed[3], 44100.0);
    EXPECT_EQ(printed[4], 123456);
    EXPECT_EQ(printed[5], -2);

    const auto canon = readBytes(folder.file("canon.bin"));
    // Equal bytes mean that our writer also makes each run as long as it can be within its bin; a
    // reader alone would not notice needlessly short runs.
    EXPECT_EQ(bytesOf(h), canon);
    const auto split = readBytes(folder.file("split.bin"));
    // Makes sure that the script really split some runs, as otherwise reading the split form would
    // prove nothing more than reading the canonical one.
    EXPECT_GT(split.size(), canon.size());
    // Negative counters are refused on reading; compare the split form of a
    // histogram without one.
    auto fromSplit = parse(split);
    // The split runs are not the reason for the refusal: the -2 is. The same split layout is read
    // further down once that counter is positive.
    EXPECT_EQ(fromSplit, nullptr);

    h.getBinCounts(1, 2)[143] = 2;
    // The script takes its input from ours.bin, so the file must be written again before the
    // second run; that run then replaces both canon.bin and split.bin.
    writeBytes(folder.file("ours.bin"), bytesOf(h));
    ASSERT_TRUE(runPython(folder, script,
                          folder.file("ours.bin") + " " + folder.file("canon.bin") + " " + folder.file("split.bin"),
                          &log));
    fromSplit = parse(readBytes(folder.file("split.bin")));
    ASSERT_NE(fromSplit, nullptr);
    EXPECT_EQ(fromSplit->getCounts(), h.getCounts());
    EXPECT_EQ(fromSplit->getSampleRate(), 44100.0);
    // Run boundaries are not kept by the histogram: what was read from split runs is written back
    // in canonical form.
    EXPECT_EQ(bytesOf(*fromSplit), readBytes(folder.file("canon.bin")));
}

TEST(NoiseHistogramStream, DamagedStreamsAreRefused)
{
    // The lambda's plain auto return type copies the builder that run() returns by reference.
    // Returning that reference itself would leave it pointing at the parameter s, which ends with
    // the call.
    const auto oneBin = [](StreamBuilder s) { return s.header(1, 1, 144).run(144, 0); };
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Each stream is meant to fail for the reason it is named after. The overrun adds up to 100 +
    // 45 = 145 levels, and the truncated run has its length 44 but no value. In the product
    // overflow, 65536 * 65536 is 2^32, which wraps to 0 in 32 bits. The 1000 declared bins would
    // need at least 5000 bytes of runs where 10 follow. The order matters, because the overrun is
    // picked by its index 3 below.
    std::vector<Case> cases = {
        {"empty", {}},
        {"short header", StreamBuilder().put<std::int32_t>(1).put<std::int32_t>(1).bytes},
        {"run length 0", StreamBuilder().header(1, 1, 144).run(0, 3).run(144, 0).bytes},
        {"overrun", StreamBuilder().header(1, 1, 144).run(100, 0).run(45, 0).bytes},
        {"truncated run", StreamBuilder().header(1, 1, 144).run(100, 0).put<std::uint8_t>(44).bytes},
        {"missing last bin", StreamBuilder().header(1, 2, 144).run(144, 0).bytes},
        {"zero channels", StreamBuilder().header(0, 1, 144).bytes},
        {"negative bins", StreamBuilder().header(1, -5, 144).run(144, 0).bytes},
        {"zero levels", StreamBuilder().header(1, 1, 0).bytes},
        {"huge counts", StreamBuilder().header(0x7fffffff, 0x7fffffff, 144).run(144, 0).bytes},
        {"product overflow", StreamBuilder().header(65536, 65536, 65536).run(144, 0).bytes},
        {"bins beyond the bytes", StreamBuilder().header(1, 1000, 144).run(144, 0).run(144, 0).bytes},
        {"NaN rate", StreamBuilder().header(1, 1, 144, std::nan("")).run(144, 0).bytes},
        {"negative counter", StreamBuilder().header(1, 1, 144).run(144, -1).bytes},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.bytes), nullptr) << c.what;

    // The same stream intact reads, and the stream constructor leaves an empty
    // histogram for a refused one.
    const auto good = oneBin(StreamBuilder()).bytes;
    // Guards against a reader that refuses everything, which would pass all the cases above.
    ASSERT_NE(parse(good), nullptr);
    // The constructor cannot return null, so a refusal has to show as an empty histogram with 0
    // channels. The overrun has a valid header, so nothing of that header may remain either.
    files::MemoryStream in(cases[3].bytes.data(), static_cast<int>(cases[3].bytes.size()));
    NoiseHistogram refused(in);
    EXPECT_TRUE(refused.isEmpty());
    EXPECT_EQ(refused.getNumChannels(), 0);
}

TEST(NoiseHistogram, MeanAndRelayout)
{
    NoiseHistogram h(1, 2, 144, 48000.0);
    h.getBinCounts(0, 0)[143] = 1; // 10^(-1/20)
    h.getBinCounts(0, 0)[123] = 3; // 10^(-21/20)
    const Signal32 m = h.getMeanMagnitudes();
    // The mean weighs linear magnitudes, not decibels: (0.8913 + 3 * 0.0891) / 4 is about 0.2897.
    const double expected = (std::pow(10.0, -1.0 / 20) + 3 * std::pow(10.0, -21.0 / 20)) / 4;
    EXPECT_NEAR(m.getReadPointer(0)[0], expected, 1e-7);
    // A bin without counts must give 0, not the NaN of a division by a count of zero.
    EXPECT_EQ(m.getReadPointer(0)[1], 0.0f);

    // Grows from one channel to three and shrinks from two bins to one. The single old channel
    // must appear in all three new ones, and the given rate replaces 48000.
    h.resize(3, 1, 44100.0);
    ASSERT_EQ(h.getCounts().size(), 3u * 144u);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(h.getBinCounts(c, 0)[123], 3) << c;
    EXPECT_EQ(h.getSampleRate(), 44100.0);
}

TEST(HertzToBarkValueMapping, FormulaAndRoundTrip)
{
    const HertzToBarkValueMapping bark;
    EXPECT_EQ(bark.forward(0.0), 0.0); // clamped at 0
    // The expected value is about 8.53.
    EXPECT_NEAR(bark.forward(1000.0), 26.81 * 1000 / 2960 - 0.53, 1e-12);
    // 0 Hz is left out, as the clamp there discards the formula's negative value and there is
    // nothing to invert. The tolerance is relative, so that 22050 Hz is not held to a tighter
    // bound than 100 Hz.
    for (double f : {100.0, 1000.0, 8000.0, 22050.0})
        EXPECT_NEAR(bark.inverse(bark.forward(f)), f, 1e-9 * f) << f;
}

// -- The estimator beside a numpy model ---------------------------------------

namespace
{
// The Python scripts below repeat these numbers as literals (C, B = 2, 1025, a hop of 512 and two
// interleaved channels), so a change here has to be made there as well.
constexpr int fftSize = 2048;
constexpr int hop = 512;
constexpr int channels = 2;
constexpr int bins = fftSize / 2 + 1;

// The numpy model of the estimator, from the rules alone. Arguments: frame
// file, window count, rate, hop, then per mode the files of our results.
const char* estimatorModel = R"PY(
import sys, numpy as np
sys.path.insert(0, sys.argv[6])
from noise_model import *
frames_path, rate, hop, adapt = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
C, B = 2, 1025
frames = np.fromfile(frames_path, np.float32).reshape(-1, C, B)

def rel(a, b):
    return float(np.max(np.abs(a.astype(np.float64) - b) / np.maximum(np.abs(b.astype(np.float64)), 1e-30)))

def ours(name):
    return np.fromfile(name, np.float32).reshape(C, B)

for mode in range(5):
    pre = sys.argv[5] + '/m%d_' % mode
    e = Estimator(C, B, rate, hop, mode, adapt)
    for x in frames:
        e.analyze(x)
    counts = np.fromfile(pre + 'counts', np.int32).reshape(C, B, L).astype(np.int64)
    differ = np.any(counts != e.H, axis=2)
    # Bins whose level landed within float32 rounding of a half step may
    # count one level apart; every other bin must agree. From here on the
    # estimates are judged on our counts.
    e.H = counts
    noise = e.floor() if mode == 4 else e.nm
    res = [mode, int(np.count_nonzero(differ & ~e.near)), rel(ours(pre + 'noise'), noise),
           rel(ours(pre + 'adaptive'), e.adaptive()), rel(ours(pre + 'dynamic'), e.dynamic(frames[-1])),
           int(np.count_nonzero(ours(pre + 'mask') != e.mask())), len(e.win),
           int(np.count_nonzero(differ & e.near))]
    print(' '.join(str(v) for v in res))
)PY";

// Writes one channel after the other without interleaving, which is the (C, B) layout that the
// model's ours() reshapes the file to.
void writeSignal(const std::string& path, const Signal32& s)
{
    std::vector<float> v;
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        v.insert(v.end(), s.getReadPointer(c), s.getReadPointer(c) + s.getNumOfSamples());
    writeFloats(path, v);
}

// Magnitude frames (frame, channel, bin) of sox noise plus sines, windowed by
// the given window, computed by numpy.
std::vector<Signal32> makeFrames(const ScratchFolder& folder, const std::string& noise, const std::vector<float>& window)
{
    // Each failure below returns this list still empty. The caller's check for more than 150
    // frames then ends the test.
    std::vector<Signal32> frames;
    if (!requireTool("sox"))
        return frames;
    const std::string raw = folder.file(noise + ".f32");
    // 2.5 s at 44100 Hz are 110250 samples, which hold (110250 - 2048) / 512 + 1 = 212 whole
    // frames.
    if (!runCommand("sox -n " + soxRaw(44100, channels) + " '" + raw + "' synth 2.5 " + noise + " vol 0.2"))
        return frames;
    writeFloats(folder.file("window.f32"), window);
    // The spectra are computed once and stored as float32. The estimator and the model both start
    // from these same values, so differences between two FFT implementations cannot enter the
    // comparison.
    const std::string script = R"PY(
import sys, numpy as np
x = np.fromfile(sys.argv[1], np.float32).reshape(-1, 2).T.astype(np.float64)
t = np.arange(x.shape[1]) / 44100.0
x[0] += 0.05 * np.sin(2 * np.pi * 1000 * t)
x[1] += 0.02 * np.sin(2 * np.pi * 3300 * t)
w = np.fromfile(sys.argv[2], np.float32).astype(np.float64)
n, h = len(w), 512
out = []
for s in range(0, x.shape[1] - n + 1, h):
    out.append(np.abs(np.fft.rfft(x[:, s:s + n] * w, axis=1)).astype(np.float32))
np.array(out).tofile(sys.argv[3])
)PY";
    if (!runPython(folder, script, raw + " " + folder.file("window.f32") + " " + folder.file("frames.f32")))
        return frames;
    const auto values = readFloats(folder.file("frames.f32"));
    const size_t per = size_t(channels) * bins;
    // One frame takes 2 * 1025 = 2050 values, channel after channel. The condition drops an
    // incomplete frame at the end instead of reading past it.
    for (size_t f = 0; f + per <= values.size(); f += per)
    {
        Signal32 s(channels, bins);
        for (int c = 0; c < channels; ++c)
            std::copy_n(values.begin() + long(f + size_t(c) * bins), bins, s.getWritePointer(c));
        frames.push_back(s);
    }
    return frames;
}
} // namespace

namespace
{
std::vector<float> noiseReductionAnalysisWindow(double rate, int channelCount)
{
    Zuverozr p;
    EXPECT_TRUE(p.setFormat(AudioFormat(channelCount, rate), AudioFormat(channelCount, rate)));
    const Signal32& w = p.getAnalysisWindow();
    // Copied into a vector because the processor that supplies the window ends with this function.
    return std::vector<float>(w.getReadPointer(0), w.getReadPointer(0) + w.getNumOfSamples());
}
} // namespace

TEST(NoiseEstimatorModel, FiveModesAgreeWithNumpyOnSoxNoise)
{
    const auto window = noiseReductionAnalysisWindow(44100.0, channels);
    // The window length decides the FFT length in the script. With another length the frames would
    // not have 1025 bins and would be cut up wrongly on loading.
    ASSERT_EQ(window.size(), size_t(fftSize));
    for (const char* noise : {"whitenoise", "pinknoise", "brownnoise"})
    {
        SCOPED_TRACE(noise);
        ScratchFolder folder;
        const auto frames = makeFrames(folder, noise, window);
        ASSERT_GT(frames.size(), 150u);
        for (int mode = 0; mode < 5; ++mode)
        {
            // A new estimator per mode, so that no counts carry over from the mode before.
            NoiseEstimator e;
            e.setEstimationMode(NoiseEstimationMode{mode});
            e.setFormat(AudioFormat(channels, 44100.0), fftSize, hop);
            for (const Signal32& f : frames)
                e.analyze(f);
            const std::string pre = folder.file("m" + std::to_string(mode) + "_");
            const auto& counts = e.getNoiseHistogram()->getCounts();
            // The temporary stream closes at the end of this statement, before Python reads the
            // file. Counters are written as four bytes each, matching the int32 the model loads.
            std::ofstream(pre + "counts", std::ios::binary)
                .write(reinterpret_cast<const char*>(counts.data()), std::streamsize(counts.size() * 4));
            writeSignal(pre + "noise", e.getNoiseMagnitudes());
            writeSignal(pre + "adaptive", e.getAdaptiveNoiseMagnitudes());
            // The dynamic estimate depends on the frame passed in; the model uses frames[-1], so
            // this must be the last frame too.
            writeSignal(pre + "dynamic", e.getDynamicNoiseMagnitudes(frames.back()));
            writeSignal(pre + "mask", e.getNarrowBandMask());
            // The window covers an adaptation time of 1 s: 44100 / 512 is 86.1 hops, hence 86
            // frames. Modes other than 2 and 3 keep no window and report 0.
            EXPECT_EQ(e.getWindowFrameCount(), (mode == 2 || mode == 3) ? 86 : 0);
        }
        std::string log;
        // The arguments are, in order, the frame file, the rate, the hop, the adaptation time in
        // seconds, the folder with our results and the folder of noise_model. The adaptation time
        // is not set on the estimator above, so 1.0 has to equal its default.
        ASSERT_TRUE(runPython(folder, estimatorModel,
                              folder.file("frames.f32") + " 44100 512 1.0 '" + folder.file("") + "' '" + modelFolder() + "'",
                              &log));
        const auto r = parseNumbers(log);
        ASSERT_EQ(r.size(), 40u) << log;
        for (int mode = 0; mode < 5; ++mode)
        {
            // Eight numbers per mode: the mode, bins whose counts differ without a rounding
            // excuse, the largest relative errors of the noise, adaptive and dynamic spectra,
            // differing mask bins, the model's window length, and bins that differ near a half
            // step. The model takes over our counts before it estimates, so a level that rounded
            // differently does not spoil the three spectra.
            const double* m = &r[size_t(mode) * 8];
            SCOPED_TRACE("mode " + std::to_string(mode));
            EXPECT_EQ(m[1], 0) << "histogram counts differ away from a rounding limit";
            EXPECT_LT(m[2], 1e-5) << "noise spectrum";
            EXPECT_LT(m[3], 1e-5) << "adaptive minimum";
            EXPECT_LT(m[4], 1e-5) << "dynamic quantile";
            EXPECT_EQ(m[5], 0) << "narrow-band mask";
            EXPECT_EQ(m[6], (mode == 2 || mode == 3) ? 86 : 0);
            if (m[7] > 0)
                std::cout << "[noise] " << noise << " mode " << mode << ": " << m[7]
                          << " bins one level apart at a float32 rounding limit\n";
        }
    }
}

TEST(NoiseEstimator, HistogramFollowsTheFormatByFrequency)
{
    // Counts at 48 kHz move to the bin of the same frequency at 44.1 kHz.
    NoiseEstimator e;
    e.setEstimationMode(NoiseEstimationMode{0});
    e.setFormat(AudioFormat(1, 48000.0), fftSize, hop);
    NoiseHistogram* h = e.getNoiseHistogram();
    ASSERT_NE(h, nullptr);
    // Marks each bin by its position: bin b holds the count b + 1 at level b % 144, so a counter
    // found later tells which bin it came from.
    for (int b = 0; b < bins; ++b)
        h->getBinCounts(0, b)[b % 144] = b + 1;
    e.setFormat(AudioFormat(2, 44100.0), fftSize, hop);
    // Fetched again, so that the checks do not go through the pointer obtained before the format
    // change.
    h = e.getNoiseHistogram();
    ASSERT_EQ(h->getNumChannels(), 2);
    ASSERT_EQ(h->getNumBins(), bins);
    EXPECT_EQ(h->getSampleRate(), 44100.0);
    for (int c = 0; c < 2; ++c)
        for (int j : {0, 1, 100, 511, 512, 1000, 1024})
        {
            // The source bin has the same frequency at the old rate. For j = 1000 that is 1000 *
            // 44100 / 48000 = 918.75, so bin 919, whose count 920 sits at level 919 % 144 = 55.
            // The new second channel must show the same counts, since there was one channel to
            // copy from.
            const int from = std::min(int(std::nearbyint(j * 2048.0 * 44100.0 / (2048.0 * 48000.0))), bins - 1);
            EXPECT_EQ(h->getBinCounts(c, j)[from % 144], from + 1) << j;
        }
    // Noise magnitudes follow the adapted histogram.
    EXPECT_EQ(e.getNoiseMagnitudes().getNumOfChannels(), 2);
    EXPECT_EQ(e.getNoiseMagnitudes().getNumOfSamples(), bins);
}

TEST(NoiseEstimator, InstalledHistogramsAndSpectraAreAdapted)
{
    NoiseEstimator e;
    e.setEstimationMode(NoiseEstimationMode{3});
    e.setFormat(AudioFormat(2, 44100.0), fftSize, hop);

    struct Case
    {
        const char* what;
        int channels, bins, levels;
    };
    // The estimator is set to 2 channels, 1025 bins and 144 levels, and the rows differ from that
    // in one or more dimensions, both upwards and downwards. One estimator takes them in turn, so
    // each installed histogram also has to replace the previous one entirely.
    const Case cases[] = {
        {"one channel onto two", 1, bins, 144},
        {"fewer bins", 2, 300, 144},
        {"more bins and fewer levels", 1, 4000, 100},
        {"more levels", 3, bins, 200},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto h = std::make_unique<NoiseHistogram>(c.channels, c.bins, c.levels, 48000.0);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int b = 0; b < c.bins; ++b)
                h->getBinCounts(ch, b)[std::min(c.levels, 144) - 1 - ch] = 5;
        // Hands over ownership; h is null from here on, so the checks go through the estimator.
        e.setNoiseHistogram(std::move(h));
        const NoiseHistogram& got = *e.getNoiseHistogram();
        ASSERT_EQ(got.getNumChannels(), 2);
        ASSERT_EQ(got.getNumBins(), bins);
        ASSERT_EQ(got.getNumLevels(), 144);
        EXPECT_EQ(got.getSampleRate(), 44100.0);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Levels keep their index: 100 levels put the mark at 99, and of 200 levels those from
            // 144 up are dropped. Channels repeat when there are too few, so with a single one the
            // second channel also shows 99.
            const int level = std::min(c.levels, 144) - 1 - ch % c.channels;
            EXPECT_EQ(got.getBinCounts(ch, 0)[level], 5);
            // Bins past the end of the installed histogram stay empty: with 300 of them, bin 1024
            // must read 0.
            EXPECT_EQ(got.getBinCounts(ch, bins - 1)[level], c.bins >= bins ? 5 : 0);
        }
        // Every estimate runs on the installed histogram.
        Signal32 frame(2, bins, 0.01f);
        // Comes after the checks on the counts, because analysing a frame changes the histogram
        // that got refers to.
        e.analyze(frame);
        EXPECT_EQ(e.getDynamicNoiseMagnitudes(frame).getNumOfSamples(), bins);
        EXPECT_EQ(e.getAdaptiveNoiseMagnitudes().getNumOfSamples(), bins);
        EXPECT_EQ(e.getNarrowBandMask().getNumOfSamples(), bins);
    }

    // A spectrum of other dimensions.
    Signal32 spectrum(1, 10, 0.1f);
    e.setFromNoiseMagnitudes(spectrum, 44100.0);
    const Signal32 noise = e.getNoiseMagnitudes();
    ASSERT_EQ(noise.getNumOfChannels(), 2);
    ASSERT_EQ(noise.getNumOfSamples(), bins);
    // The single channel serves both, and its ten bins keep their places, as the rate is the same.
    // From bin 10 on there is no source, so the spectrum is 0.
    EXPECT_EQ(noise.getReadPointer(1)[9], 0.1f);
    EXPECT_EQ(noise.getReadPointer(1)[10], 0.0f);
    // Setting a spectrum also fills the histogram, with one count per bin: 0.1 is -20 dB, so level
    // 124.
    EXPECT_EQ(e.getNoiseHistogram()->getBinCounts(1, 9)[124], 1);
    EXPECT_EQ(e.getNoiseHistogram()->getNumBins(), bins);
}

TEST(NoiseEstimator, ShortWindowHoldsTheLastFrame)
{
    NoiseEstimator e;
    e.setEstimationMode(NoiseEstimationMode{3});
    // 0.01 s is 0.86 of a hop at this format, and the window must still hold one frame.
    e.setAdaptationTime(0.01f);
    e.setFormat(AudioFormat(1, 44100.0), fftSize, hop);
    e.analyze(Signal32(1, bins, 0.1f));
    for (int i = 0; i < 120; ++i)
        e.analyze(Signal32(1, bins, 0.001f));
    EXPECT_EQ(e.getWindowFrameCount(), 1);
    // The smoothed frame has almost reached -60 dB.
    const float last = e.getAdaptiveNoiseMagnitudes().getReadPointer(0)[3];
    // Histogram levels are 1 dB apart, so the estimate may sit one level above -60 dB while the
    // smoothing still settles; the extra 0.01 covers rounding.
    EXPECT_NEAR(20 * std::log10(last), -60.0, 1.01);
    // The counts of the single remaining frame, nothing else.
    long long total = 0;
    for (int k = 0; k < 144; ++k)
        total += e.getNoiseHistogram()->getBinCounts(0, 3)[k];
    // 121 frames were analysed, each adding a count to this bin. A total of 1 shows that a frame
    // leaving the window takes its count out again.
    EXPECT_EQ(total, 1);
}

// After a reset an estimator gives what a new one gives for the same
// frames, in every mode: nothing of the frames before it stays (the buffers
// it keeps for the next frames included).
TEST(NoiseEstimator, AfterAResetItEstimatesAsANewOne)
{
    // A fixed seed, so a failure can be repeated with the same frames.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> level(0.0005f, 0.2f);
    auto frames = [&](int count, float scale) {
        std::vector<Signal32> out;
        for (int f = 0; f < count; ++f)
        {
            Signal32 x(channels, bins);
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < bins; ++k)
                    x.getWritePointer(c)[k] = scale * level(random);
            out.push_back(x);
        }
        return out;
    };
    // The first set is 16 times (24 dB) louder than the second, so anything left over from it
    // would shift the estimates visibly. 120 frames exceed the 86 of the window in modes 2 and 3,
    // so the window has wrapped round both before and after the reset.
    const auto before = frames(120, 4.0f), after = frames(120, 0.25f);
    // Compares exactly, without a tolerance, since both estimators do the same arithmetic on the
    // same frames. The dimensions go first because std::equal would otherwise read past the end of
    // a smaller b.
    auto same = [](const Signal32& a, const Signal32& b) {
        if (a.getNumOfChannels() != b.getNumOfChannels() || a.getNumOfSamples() != b.getNumOfSamples())
            return false;
        for (int c = 0; c < a.getNumOfChannels(); ++c)
            if (!std::equal(a.getReadPointer(c), a.getReadPointer(c) + a.getNumOfSamples(), b.getReadPointer(c)))
                return false;
        return true;
    };
    for (int mode = 0; mode < 5; ++mode)
    {
        SCOPED_TRACE("mode " + std::to_string(mode));
        NoiseEstimator used, fresh;
        for (NoiseEstimator* e : {&used, &fresh})
        {
            e->setEstimationMode(NoiseEstimationMode{mode});
            e->setFormat(AudioFormat(channels, 44100.0), fftSize, hop);
        }
        for (const auto& f : before)
            used.analyze(f);
        // Neither mode nor format is set again, so reset() must keep both while dropping what was
        // learnt.
        used.reset();
        for (const auto& f : after)
        {
            used.analyze(f);
            fresh.analyze(f);
        }
        // The equality also shows that reset() starts the frame counter again, as the used
        // estimator has seen 240 frames and the new one 120.
        EXPECT_EQ(used.getFrameCount(), fresh.getFrameCount());
        EXPECT_EQ(used.getNoiseHistogram()->getCounts(), fresh.getNoiseHistogram()->getCounts());
        EXPECT_TRUE(same(used.getNoiseMagnitudes(), fresh.getNoiseMagnitudes())) << "noise spectrum";
        EXPECT_TRUE(same(used.getAdaptiveNoiseMagnitudes(), fresh.getAdaptiveNoiseMagnitudes())) << "adaptive";
        EXPECT_TRUE(same(used.getDynamicNoiseMagnitudes(after.back()), fresh.getDynamicNoiseMagnitudes(after.back())))
            << "dynamic";
        EXPECT_TRUE(same(used.getNarrowBandMask(), fresh.getNarrowBandMask())) << "narrow-band mask";
    }
}

TEST(NoiseEstimator, WithoutFormatNothingHappens)
{
    NoiseEstimator e;
    e.analyze(Signal32(1, 5, 1.0f));
    EXPECT_EQ(e.getNoiseHistogram(), nullptr);
    EXPECT_EQ(e.getNoiseMagnitudes().getNumOfChannels(), 0);
    EXPECT_EQ(e.getNarrowBandMask().getNumOfChannels(), 0);
    // Without a format there is no noise to report, yet the result must have at least one readable
    // sample, and that sample is 0.
    EXPECT_EQ(e.getDynamicNoiseMagnitudes(Signal32(1, 5, 1.0f)).getReadPointer(0)[0], 0.0f);
    e.setFormat(AudioFormat(1, 44100.0), fftSize, hop);
    e.analyze(Signal32(1, 5, 1.0f)); // wrong shape: ignored
    // The frame has 5 bins where the format needs 1025. The counter staying at 0 shows that it was
    // dropped whole, not counted in part.
    EXPECT_EQ(e.getFrameCount(), 0);
}
