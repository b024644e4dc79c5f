// Reference cancelling: sizes and refused formats, the exact identities
// (matched reference, zero levels, residual), the time alignment and its
// reported delay, the channel choice, and the cancellation of a reference
// that reaches the recording through a filtered, delayed path, measured
// against the wanted signal and beside ideal subtraction.
#include <gtest/gtest.h>

#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ChangingBlocks.h"
#include "dsp/restoration/ReferenceCancelling.h"
#include "support/ExternalTools.h"
#include "support/TestFormats.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <iostream>
#include <thread>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using velk::audio::AudioFormat;
using velk::audio::BaseAudioProcessor;
using velk::audio::ReferenceCancelling;
using velk::audio::Signal32;
using namespace velk::testing;

namespace
{
constexpr double pi = std::numbers::pi;

using Planar = std::vector<std::vector<float>>;

// Runs both rows through the processor in blocks and returns both output
// rows aligned with the input (the latency pushed out with zeros).
Planar run(ReferenceCancelling& p, const Planar& x, int blockLength = 1000)
{
    const int length = int(x[0].size());
    const int padded = length + p.getProcessingInfo().blockLatency + p.getProcessingInfo().outputLatency;
    Planar out(2);
    for (int start = 0; start < padded; start += blockLength)
    {
        const int n = std::min(blockLength, padded - start);
        Signal32 block(2, n, 0.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n && start + i < length; ++i)
                block.getWritePointer(c)[i] = x[size_t(c)][size_t(start + i)];
        const Signal32 y = p.process(block, false);
        if (y.getNumOfSamples() > 0)
            for (int c = 0; c < 2; ++c)
                out[size_t(c)].insert(out[size_t(c)].end(), y.getReadPointer(c),
                                      y.getReadPointer(c) + y.getNumOfSamples());
    }
    const size_t skip = size_t(p.getProcessingInfo().outputLatency);
    for (auto& row : out)
    {
        row.erase(row.begin(), row.begin() + long(std::min(skip, row.size())));
        row.resize(size_t(length), 0.0f);
    }
    return out;
}

std::vector<float> noise(size_t n, unsigned seed, float sigma)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, sigma);
    std::vector<float> x(n);
    for (float& v : x)
        v = d(rng);
    return x;
}

double energy(const std::vector<float>& x, size_t first, size_t last)
{
    double e = 0;
    for (size_t i = first; i < last; ++i)
        e += double(x[i]) * x[i];
    return e;
}

ReferenceCancelling* prepared(ReferenceCancelling& p, double rate = 44100.0)
{
    EXPECT_TRUE(p.setFormat(makeFormat(2, rate), makeFormat(2, rate)));
    return &p;
}

class Listener : public BaseAudioProcessor::Listener
{
public:
    void parameterChanged(int, float, const void*) override {}
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    void latencyChanged() override { ++latencyChanges; }
    int latencyChanges = 0;
};

// Five steady tones plus noise (music-like).
std::vector<float> musicLikeReference(size_t n, double rate = 44100.0)
{
    std::vector<float> reference = noise(n, 11, 0.02f);
    const double tones[] = { 220.0, 330.0, 495.0, 660.0, 1320.0 };
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 5; ++k)
            reference[i] += float(0.08 * std::cos(2 * pi * tones[k] * double(i) / rate + k));
    return reference;
}

// The reference as the recording hears it: a one-pole low-pass, 5 ms, -3 dB.
std::vector<float> throughPath(const std::vector<float>& reference, double rate = 44100.0)
{
    const size_t n = reference.size();
    std::vector<float> path(n, 0.0f);
    const size_t delay = size_t(0.005 * rate);
    const double pole = std::exp(-2 * pi * 3000.0 / rate);
    const double gain = std::pow(10.0, -3.0 / 20);
    double state = 0;
    for (size_t i = 0; i < n; ++i)
    {
        state = (1 - pole) * reference[i] + pole * state;
        if (i + delay < n)
            path[i + delay] = float(gain * state);
    }
    return path;
}

// The canceller's frame chain from its formulas: priming, sine windows at
// 50 % overlap, the ratio histogram and its mode, the ambience envelope and
// the magnitude subtraction. Pass 1 learns, pass 2 applies the frozen
// estimate; the envelope and estimate carry over, the frames do not.
// The mode of a histogram of a few hundred frames often rests on a tie of
// small counts, so float rounding of one ratio at a bucket edge can move it:
// the model prints the share of bins whose mode agrees with ours, and pass 2
// applies our estimate, so that the subtraction itself is compared exactly.
const char* model = R"PY(
import sys, numpy as np
f32 = np.float32
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(2, -1).astype(np.float64)
fs, red, amb, rev = float(sys.argv[3]), float(sys.argv[4]) / 100, float(sys.argv[5]) / 100, float(sys.argv[6])
d = int(np.floor(fs / 12.5)); e = 1
while e < d: e *= 2
N = e if e - d < abs(e / 2 - d) else e // 2
H = N // 2; B = N // 2 + 1; Lb = 640; R = f32(64)
n = np.arange(N)
w = np.sin(np.pi * (n + 0.5) / N).astype(np.float32).astype(np.float64)
s = (0.5 - 0.5 * np.cos(2 * np.pi * (n + 0.5) / (2 * H))) / w
g = 2 / w.sum(); w = w * g; s = s / (g * N)
hist = np.zeros((B, Lb), np.int64); T = np.zeros(B); a = np.zeros(B)
decay = 0.001 ** (H / (rev * fs)) if rev > 0.1 else 0.0
def run(analysis):
    global T, a
    length = x.shape[1]
    # Priming zeros, and the N zeros that the test feeds to flush its pass.
    p = np.concatenate([np.zeros((2, N - H)), x, np.zeros((2, N))], axis=1)
    frames = (p.shape[1] - N) // H + 1
    syn = []
    for k in range(frames):
        S = np.fft.rfft(p[0, k * H:k * H + N] * w); F = np.fft.rfft(p[1, k * H:k * H + N] * w)
        Sm = np.abs(S); Fm = np.abs(F)
        if analysis:
            q = (Sm / np.maximum(Fm, 10 ** (-2 * 64 / 20))).astype(np.float32)
            ok = q > 0
            pos = (f32(Lb) * (f32(20) * np.log10(q[ok]) + R) / (f32(2) * R)).astype(np.float32)
            inside = (pos >= 0) & (pos < Lb)
            np.add.at(hist, (np.nonzero(ok)[0][inside], np.trunc(pos[inside]).astype(int)), 1)
            counts = hist[:, :Lb - 1]
            m = np.where(counts.max(axis=1) > 0, counts.argmax(axis=1), Lb // 2)
            T = 10 ** (((m + 1) / Lb * 2 - 1) * 64 / 20)
        E = np.minimum(T * (red * Fm + amb * a), Sm)
        a = Fm.copy() if rev <= 0.1 else np.where(Fm >= a, Fm, decay * a + (1 - decay) * Fm)
        X = np.where(Sm > 0, S * (E / np.where(Sm > 0, Sm, 1)), 0)
        syn.append(np.fft.irfft(S - X, N) * N * s)
    out = np.zeros((frames + 1) * H)
    for q in range(frames - 1):
        out[q * H:(q + 1) * H] = syn[q][N - H:N] + syn[q + 1][N - 2 * H:N - H]
    return out[:length]
run(True)
ours = np.fromfile(sys.argv[7], dtype=np.float32).astype(np.float64)
print(np.mean(np.abs(20 * np.log10(T / ours)) < 0.01))
T = ours
run(False).astype(np.float32).tofile(sys.argv[2])
)PY";
} // namespace

TEST(ReferenceCancelling, SizesPerRateAndRefusedFormats)
{
    const std::pair<double, int> rows[] = { { 8000, 512 },    { 16000, 1024 },  { 22050, 2048 }, { 32000, 2048 },
                                            { 44100, 4096 },  { 48000, 4096 },  { 88200, 8192 }, { 96000, 8192 },
                                            { 176400, 16384 }, { 192000, 16384 } };
    for (const auto& [rate, size] : rows)
    {
        ReferenceCancelling p;
        prepared(p, rate);
        EXPECT_EQ(p.getFftSize(), size) << rate;
        EXPECT_EQ(p.getHopSize(), size / 2) << rate;
    }
    ReferenceCancelling p;
    EXPECT_FALSE(p.setFormat(makeFormat(1), makeFormat(1)));
    EXPECT_FALSE(p.setFormat(makeFormat(3), makeFormat(3)));
    EXPECT_FALSE(p.setFormat(makeFormat(2, 44100), makeFormat(2, 48000)));
    // A rate whose hop would be 0.
    EXPECT_FALSE(p.setFormat(makeFormat(2, 20.0), makeFormat(2, 20.0)));
    EXPECT_EQ(p.getName(), "Reference Canceller");
}

TEST(ReferenceCancelling, ExactIdentities)
{
    const size_t n = 44100 * 3;
    const std::vector<float> signal = noise(n, 1, 0.1f);
    const std::vector<float> reference = noise(n, 2, 0.1f);
    const size_t first = 8192, last = n - 8192;
    struct Row
    {
        const char* name;
        bool matched;    // reference equal to the signal
        float reduction, ambience;
        bool residual;
        double expectedGain; // output energy over signal energy (0: silence)
    };
    const Row rows[] = {
        { "matched reference is removed", true, 100, 100, false, 0.0 },
        { "zero levels pass the signal", false, 0, 0, false, 1.0 },
        { "zero levels with residual are silent", false, 0, 0, true, 0.0 },
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        ReferenceCancelling p;
        p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, 1.0f);
        p.setParameterValue(ReferenceCancelling::ReductionLevelIndex, r.reduction);
        p.setParameterValue(ReferenceCancelling::AmbienceLevelIndex, r.ambience);
        p.setParameterValue(ReferenceCancelling::ResidualModeIndex, r.residual ? 1.0f : 0.0f);
        prepared(p);
        // Reference channel 1 (the default), signal in channel 0.
        const Planar y = run(p, { signal, r.matched ? signal : reference });
        double worstRowDifference = 0;
        for (size_t i = 0; i < n; ++i)
            worstRowDifference = std::max(worstRowDifference, std::fabs(double(y[0][i]) - y[1][i]));
        EXPECT_EQ(worstRowDifference, 0.0);
        const double gain = energy(y[0], first, last) / energy(signal, first, last);
        if (r.expectedGain == 0.0)
        {
            EXPECT_LT(gain, 1e-12);
        }
        else
        {
            double worst = 0;
            for (size_t i = first; i < last; ++i)
                worst = std::max(worst, std::fabs(double(y[0][i]) - signal[i]));
            EXPECT_LT(worst, 1e-5);
        }
        if (r.matched)
        {
            const Signal32 t = p.getEstimatedTransferFunction();
            ASSERT_EQ(t.getNumOfSamples(), 2049);
            for (int i = 0; i < t.getNumOfSamples(); ++i)
                ASSERT_NEAR(t.getReadPointer(0)[i], std::pow(10.0, 0.2 / 20), 1e-6) << i;
        }
    }
}

TEST(ReferenceCancelling, MonoBlockPassesUnchanged)
{
    ReferenceCancelling p;
    prepared(p);
    const Signal32 mono(1, 5000, 0.3f);
    EXPECT_EQ(p.process(mono, false).getData(), mono.getData());
}

TEST(ReferenceCancelling, TimeAlignDelaysOneChannelAndReportsIt)
{
    struct Row
    {
        float milliseconds;
        int signalDelay, referenceDelay;
    };
    const Row rows[] = { { 10.0f, 480, 0 }, { -10.0f, 0, 480 }, { 0.0f, 0, 0 } };
    const size_t n = 48000;
    const std::vector<float> signal = noise(n, 3, 0.1f);
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.milliseconds);
        ReferenceCancelling p;
        Listener listener;
        p.addListener(&listener);
        // Nothing removed: the output is the (delayed) signal channel.
        p.setParameterValue(ReferenceCancelling::ReductionLevelIndex, 0.0f);
        p.setParameterValue(ReferenceCancelling::AmbienceLevelIndex, 0.0f);
        prepared(p, 48000.0);
        const int before = listener.latencyChanges;
        p.setParameterValue(ReferenceCancelling::TimeAlignIndex, r.milliseconds);
        p.process(Signal32(2, 16, 0.0f), false);
        p.reset();
        EXPECT_EQ(p.getSignalDelay(), r.signalDelay);
        EXPECT_EQ(p.getReferenceDelay(), r.referenceDelay);
        EXPECT_EQ(p.getProcessingInfo().outputLatency, r.signalDelay);
        EXPECT_EQ(p.getProcessingInfo().blockLatency, 4096);
        EXPECT_EQ(listener.latencyChanges > before, r.signalDelay != 0);
        // After dropping the reported samples the output is aligned again.
        const Planar y = run(p, { signal, noise(n, 4, 0.1f) });
        double worst = 0;
        for (size_t i = 0; i < n - 8192; ++i)
            worst = std::max(worst, std::fabs(double(y[0][i]) - signal[i]));
        EXPECT_LT(worst, 1e-5);
        p.removeListener(&listener);
    }
}

TEST(ReferenceCancelling, ChoosingTheOtherReferenceChannelRestartsTheEstimate)
{
    const size_t n = 44100 * 2;
    const std::vector<float> a = noise(n, 5, 0.1f);
    std::vector<float> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = 0.5f * a[i]; // channel 1 is a at -6 dB
    ReferenceCancelling p;
    p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, 1.0f);
    prepared(p);
    run(p, { a, b });
    // Signal a over reference b: +6 dB in every bin.
    const double sixUp = p.getEstimatedTransferFunction().getReadPointer(0)[100];
    EXPECT_NEAR(20 * std::log10(sixUp), 6.02, 0.25);

    // Analysis off: the other channel resets the estimate to 1.
    p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, 0.0f);
    p.setParameterValue(ReferenceCancelling::ReferenceChannelIndex, 0.0f);
    p.process(Signal32(2, 16, 0.0f), false);
    const Signal32 unity = p.getEstimatedTransferFunction();
    for (int i = 0; i < unity.getNumOfSamples(); ++i)
        ASSERT_EQ(unity.getReadPointer(0)[i], 1.0f) << i;

    // Analysis on again: the histogram was cleared, so the new ratio (b over
    // a, -6 dB) wins at once instead of fighting the old counts.
    p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, 1.0f);
    p.reset();
    Planar shortRun = { std::vector<float>(a.begin(), a.begin() + 44100),
                        std::vector<float>(b.begin(), b.begin() + 44100) };
    run(p, shortRun);
    const double sixDown = p.getEstimatedTransferFunction().getReadPointer(0)[100];
    EXPECT_NEAR(20 * std::log10(sixDown), -6.02, 0.25);
}

// Another thread holds the processing lock, as a long operation would,
// until released (60 s at most).
class LockHolder
{
public:
    explicit LockHolder(ReferenceCancelling& p)
        : m_thread([this, &p] {
              const std::lock_guard<std::recursive_mutex> lock(p.getProcessingLock());
              m_held.store(true);
              for (int i = 0; i < 60000 && !m_released.load(); ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
          })
    {
        while (!m_held.load())
            std::this_thread::yield();
    }
    ~LockHolder() { release(); }
    void release()
    {
        m_released.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_held{false}, m_released{false};
    std::thread m_thread;
};

// The state save and the estimation reset never take the processing lock,
// and a block met while a reset waits for the lock comes out silent at once
// instead of waiting: processing never waits for a save or a reset. Each
// step runs while another thread holds the lock and must end within 20 s.
TEST(ReferenceCancelling, SavesAndResetsNeverHoldUpProcessing)
{
    const size_t n = 44100;
    const std::vector<float> a = noise(n, 15, 0.1f);
    std::vector<float> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = 0.5f * a[i];
    enum Step
    {
        Save,
        EstimationReset,
        BlockDuringReset
    };
    const std::pair<Step, const char*> steps[] = {
        {Save, "state save"}, {EstimationReset, "estimation reset"}, {BlockDuringReset, "block during a reset"}};
    for (const auto& [step, name] : steps)
    {
        SCOPED_TRACE(name);
        ReferenceCancelling p;
        p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, 1.0f);
        prepared(p);
        run(p, { a, b });
        const Signal32 learnt = p.getEstimatedTransferFunction();
        ASSERT_GT(learnt.getNumOfSamples(), 100);
        ASSERT_NEAR(20 * std::log10(learnt.getReadPointer(0)[100]), 6.02, 0.25);
        if (step == EstimationReset)
            p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, 0.0f);

        LockHolder holder(p);
        std::thread resetter;
        std::future<Signal32> result;
        if (step == Save)
            result = std::async(std::launch::async, [&] { return p.getEstimatedTransferFunction(); });
        else if (step == EstimationReset)
            result = std::async(std::launch::async, [&] {
                p.resetEstimation();
                return p.getEstimatedTransferFunction();
            });
        else
        {
            resetter = std::thread([&] { p.reset(); });
            result = std::async(std::launch::async, [&] {
                Signal32 block(2, 512);
                for (int c = 0; c < 2; ++c)
                    std::fill_n(block.getWritePointer(c), 512, 0.25f);
                return p.process(block, false);
            });
        }
        const bool done = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        holder.release();
        if (resetter.joinable())
            resetter.join();
        const Signal32 got = result.get();
        EXPECT_TRUE(done) << "waited for the processing lock";
        if (!done)
            continue;
        if (step == BlockDuringReset)
        {
            ASSERT_EQ(got.getNumOfChannels(), 2);
            ASSERT_EQ(got.getNumOfSamples(), 512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ(got.getReadPointer(c)[i], 0.0f) << c << " " << i;
            continue;
        }
        ASSERT_EQ(got.getNumOfSamples(), learnt.getNumOfSamples());
        for (int i = 0; i < got.getNumOfSamples(); ++i)
            ASSERT_EQ(got.getReadPointer(0)[i], step == Save ? learnt.getReadPointer(0)[i] : 1.0f) << i;
        if (step == EstimationReset)
        {
            // Applied by the next block: the histogram starts over, so the
            // other ratio wins at once once analysis runs again.
            p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, 1.0f);
            run(p, { std::vector<float>(b.begin(), b.begin() + 22050), std::vector<float>(a.begin(), a.begin() + 22050) });
            EXPECT_NEAR(20 * std::log10(p.getEstimatedTransferFunction().getReadPointer(0)[100]), -6.02, 0.25);
        }
    }
}

// Output over input energy in dB for a matched reference (ambience off), so
// that an estimate of t everywhere leaves 20 log10(1 - t).
double matchedGainDb(ReferenceCancelling& p, const std::vector<float>& x)
{
    const Planar y = run(p, { x, x });
    return 10 * std::log10(energy(y[0], 8192, x.size() - 8192) / energy(x, 8192, x.size() - 8192));
}

// Restoring an estimate (from a state, a preset or undo) never takes the
// processing lock: with another thread holding it, the restore ends within
// 20 s and shows its values at once; the next block or format takes them
// over. Before a format the rows are kept and the format takes them over.
TEST(ReferenceCancelling, RestoresNeverHoldUpProcessing)
{
    const std::vector<float> x = noise(88200, 31, 0.1f);
    const struct
    {
        const char* name;
        bool formatFirst;
        bool viaSet; // setEstimatedTransferFunction (resampled) instead of the stored restore
        int storedBins;
    } cases[] = {
        {"stored restore, same bins", true, false, 2049},
        {"stored restore, other bins", true, false, 513},
        {"resampled set", true, true, 1025},
        {"stored restore before a format", false, false, 2049},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReferenceCancelling p;
        p.setParameterValue(ReferenceCancelling::AmbienceLevelIndex, 0.0f);
        if (c.formatFirst)
            prepared(p);
        const Signal32 stored(1, c.storedBins, 0.5f);
        std::future<Signal32> shown;
        bool done = false;
        {
            LockHolder holder(p);
            shown = std::async(std::launch::async, [&] {
                if (c.viaSet)
                    p.setEstimatedTransferFunction(stored);
                else
                    p.restoreEstimatedTransferFunction(stored);
                return p.getEstimatedTransferFunction();
            });
            done = shown.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        }
        const Signal32 got = shown.get();
        ASSERT_TRUE(done) << "waited for the processing lock";
        ASSERT_EQ(got.getNumOfSamples(), c.formatFirst ? 2049 : c.storedBins);
        for (int i = 0; i < got.getNumOfSamples(); ++i)
            ASSERT_EQ(got.getReadPointer(0)[i], 0.5f) << i;
        if (!c.formatFirst)
            prepared(p);
        EXPECT_NEAR(matchedGainDb(p, x), -6.02, 0.1);
        const Signal32 after = p.getEstimatedTransferFunction();
        ASSERT_EQ(after.getNumOfSamples(), 2049);
        EXPECT_EQ(after.getReadPointer(0)[1000], 0.5f);
    }
}

// An estimation reset and a restore keep their order, whether or not a
// block ran between them (analysis off: a reset makes the transfer 1).
TEST(ReferenceCancelling, ResetAndRestoreKeepTheirOrder)
{
    const std::vector<float> x = noise(88200, 32, 0.1f);
    const struct
    {
        const char* name;
        bool resetFirst;
        bool blockBetween;
        float expected;
    } cases[] = {
        {"reset, then restore", true, false, 0.25f},
        {"restore, then reset", false, false, 1.0f},
        {"reset, block, restore", true, true, 0.25f},
        {"restore, block, reset", false, true, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReferenceCancelling p;
        p.setParameterValue(ReferenceCancelling::AmbienceLevelIndex, 0.0f);
        prepared(p);
        p.restoreEstimatedTransferFunction(Signal32(1, 2049, 0.75f));
        const auto block = [&] {
            Signal32 b(2, 512, 0.0f);
            p.process(b, false);
        };
        block();
        const auto step = [&](bool reset) {
            if (reset)
                p.resetEstimation();
            else
                p.restoreEstimatedTransferFunction(Signal32(1, 2049, 0.25f));
        };
        step(c.resetFirst);
        if (c.blockBetween)
            block();
        step(!c.resetFirst);
        EXPECT_EQ(p.getEstimatedTransferFunction().getReadPointer(0)[700], c.expected);
        const double gain = matchedGainDb(p, x);
        if (c.expected >= 1.0f)
            EXPECT_LT(gain, -60.0);
        else
            EXPECT_NEAR(gain, 20 * std::log10(1.0 - c.expected), 0.1);
        EXPECT_EQ(p.getEstimatedTransferFunction().getReadPointer(0)[700], c.expected);
    }
}

// Another thread restores estimates while blocks run: each restore shows
// its values at once, every block comes out whole and finite, and the last
// restore is what the next blocks use.
TEST(ReferenceCancelling, RestoresWhileProcessingRuns)
{
    ReferenceCancelling p;
    p.setParameterValue(ReferenceCancelling::AmbienceLevelIndex, 0.0f);
    prepared(p);
    const std::vector<float> x = noise(88200, 33, 0.1f);
    std::atomic<bool> finished{false};
    std::atomic<int> wrongReads{0};
    const int restores = 400;
    std::thread restorer([&] {
        for (int r = 0; r < restores; ++r)
        {
            const float value = r % 2 == 0 ? 0.25f : 0.75f;
            // Stored rows of another length, as an older state might hold.
            p.restoreEstimatedTransferFunction(Signal32(1, 1025 + r % 3, value));
            const Signal32 got = p.getEstimatedTransferFunction();
            if (got.getNumOfSamples() != 2049 || got.getReadPointer(0)[0] != value ||
                got.getReadPointer(0)[2048] != value)
                wrongReads.fetch_add(1);
        }
        finished.store(true);
    });
    int blocks = 0;
    bool whole = true;
    for (size_t start = 0; !finished.load() || blocks < 50; start = (start + 512) % (x.size() - 512), ++blocks)
    {
        Signal32 b(2, 512);
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n(x.begin() + long(start), 512, b.getWritePointer(ch));
        const Signal32 y = p.process(b, false);
        if (y.getNumOfSamples() > 0)
            whole = whole && y.getNumOfChannels() == 2;
        for (int i = 0; whole && i < y.getNumOfSamples(); ++i)
            whole = std::isfinite(y.getReadPointer(0)[i]);
    }
    restorer.join();
    EXPECT_TRUE(whole);
    EXPECT_EQ(wrongReads.load(), 0);
    // The last restore held 0.75: a quarter of the matched signal stays.
    EXPECT_NEAR(matchedGainDb(p, x), 20 * std::log10(0.25), 0.1);
}

TEST(ReferenceCancelling, CancelsAReferenceThroughAFilteredDelayedPath)
{
    const double rate = 44100.0;
    const size_t n = size_t(rate * 12);
    const std::vector<float> reference = musicLikeReference(n);
    const std::vector<float> path = throughPath(reference);

    // Wanted: amplitude-modulated noise, or speech.
    std::vector<float> modulated = noise(n, 12, 0.05f);
    for (size_t i = 0; i < n; ++i)
        modulated[i] *= float(0.6 + 0.4 * std::sin(2 * pi * 1.5 * double(i) / rate));
    std::vector<float> speech;
    {
        ASSERT_TRUE(requireTool("espeak-ng"));
        ASSERT_TRUE(requireTool("sox"));
        ScratchFolder folder;
        ASSERT_TRUE(runCommand("espeak-ng -s 150 -w '" + folder.file("s.wav") +
                               "' 'A reference recording is heard in this signal, and the canceller learns how "
                               "strongly it is present before it takes it away again.'"));
        ASSERT_TRUE(runCommand("sox '" + folder.file("s.wav") + "' " + soxRaw(rate, 1) + " '" +
                               folder.file("s.f32") + "' rate 44100 norm -16 pad 0 12 trim 0 12"));
        speech = readFloats(folder.file("s.f32"));
        speech.resize(n, 0.0f);
    }
    for (const auto* wanted : { &modulated, &speech })
    {
        SCOPED_TRACE(wanted == &speech ? "speech" : "modulated noise");
        std::vector<float> recording(n);
        for (size_t i = 0; i < n; ++i)
            recording[i] = (*wanted)[i] + path[i];
        ReferenceCancelling p;
        p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, 1.0f);
        prepared(p);
        run(p, { recording, reference });
        p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, 0.0f);
        p.reset();
        const Planar y = run(p, { recording, reference });
        std::vector<float> left(n), before(n), ideal(n);
        for (size_t i = 0; i < n; ++i)
        {
            left[i] = y[0][i] - (*wanted)[i];
            before[i] = recording[i] - (*wanted)[i];
            ideal[i] = recording[i] - path[i] - (*wanted)[i]; // known path subtracted
        }
        const size_t first = size_t(rate), last = n - size_t(rate);
        const double removed = 10 * std::log10(energy(before, first, last) / energy(left, first, last));
        // Relative to the reference part (float rounding only).
        const double idealLeft = energy(ideal, first, last) / energy(before, first, last);
        std::cout << "[reference] " << (wanted == &speech ? "speech" : "modulated noise")
                  << ": reference part reduced by " << removed << " dB; ideal subtraction leaves " << idealLeft
                  << " of it\n";
        EXPECT_GE(removed, 10.0);
        EXPECT_LT(idealLeft, 1e-10);
    }
}

// Steady processing allocates nothing: blocks of one length (the shortest
// keep more blocks queued than a frame has hops), changing lengths, and an
// emphasis band and the time alignment moved while audio runs.
TEST(ReferenceCancelling, SteadyProcessingAllocatesNothing)
{
    struct Case
    {
        const char* what;
        bool analysis;
        int blockLength; // 0: changing lengths
        bool automation;
    };
    const Case cases[] = {
        {"analysis off, blocks of 2048", false, 2048, false},
        {"analysis on, blocks of 2048", true, 2048, false},
        {"analysis on, blocks of 32", true, 32, false},
        {"analysis off, changing blocks", false, 0, false},
        {"analysis on, changing blocks, bands and alignment moving", true, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ReferenceCancelling p;
        p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, c.analysis ? 1.0f : 0.0f);
        p.setParameterValue(ReferenceCancelling::EnableEmphasisFilterIndex, 1.0f);
        p.setParameterValue(ReferenceCancelling::ReverbTimeIndex, 2.0f);
        prepared(p, 48000.0);
        const auto automate = [&](int b) {
            if (!c.automation)
                return;
            p.setParameterValue(ReferenceCancelling::LowMidGainIndex, float(b % 13) - 6.0f, nullptr, false);
            p.setParameterValue(ReferenceCancelling::TimeAlignIndex, float(b % 5) - 2.0f, nullptr, false);
        };
        long long steady = 0;
        int blocks = 0;
        if (c.blockLength == 0)
        {
            const auto run = velk::testing::runChangingBlocks(p, [] { return g_allocations.load(); }, 2, 3.0, automate);
            steady = run.steady;
            blocks = run.steadyBlocks;
            EXPECT_TRUE(run.finite);
        }
        else
        {
            std::vector<Signal32> inputs;
            for (int b = 0; b < 8; ++b)
            {
                Signal32 s(2, c.blockLength);
                const std::vector<float> x = noise(size_t(c.blockLength), unsigned(b), 0.1f);
                std::copy(x.begin(), x.end(), s.getWritePointer(0));
                std::copy(x.begin(), x.end(), s.getWritePointer(1));
                inputs.push_back(s);
            }
            // Two frames' worth first: the queue and the pools reach their size.
            const int first = std::max(20, 2 * p.getFftSize() / c.blockLength + 8);
            for (int b = 0; b < first; ++b)
                p.process(inputs[size_t(b) % inputs.size()], false);
            const int total = std::max(180, int(3 * 48000 / c.blockLength));
            const long long before = g_allocations.load();
            for (int b = 0; b < total; ++b)
                p.process(inputs[size_t(b) % inputs.size()], false);
            steady = g_allocations.load() - before;
            blocks = total;
        }
        EXPECT_EQ(steady, 0) << "over " << blocks << " blocks";
    }
}

// Preparation sizes for every block length from 64 samples up to the
// estimated block size: a first run that meets many of those lengths
// allocates no more than one that meets the estimated length alone (the
// same samples, so the same frames and output blocks).
TEST(ReferenceCancelling, PreparationCoversBlocksUpToTheEstimatedSize)
{
    const int lengths[] = {64, 480, 512, 100, 333, 512, 64, 483}; // 2548 samples
    const int total = 2548 * 24;
    const auto firstRun = [&](bool mixed) {
        ReferenceCancelling p;
        p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, 1.0f);
        p.setEstimatedBlockSize(512);
        prepared(p, 48000.0);
        std::vector<Signal32> inputs;
        for (int done = 0, i = 0; done < total; ++i)
        {
            const int n = std::min(mixed ? lengths[i % 8] : 512, total - done);
            const std::vector<float> x = noise(size_t(n), unsigned(i), 0.1f);
            Signal32 s(2, n);
            for (int c = 0; c < 2; ++c)
                std::copy(x.begin(), x.end(), s.getWritePointer(c));
            inputs.push_back(s);
            done += n;
        }
        const long long before = t_allocations;
        for (const Signal32& s : inputs)
            p.process(s, false);
        return t_allocations - before;
    };
    const long long alone = firstRun(false), mixed = firstRun(true);
    EXPECT_LE(mixed, alone) << "blocks of the estimated size alone: " << alone;
}

TEST(ReferenceCancelling, EmphasisCurveAmbienceTailAndRestoredTransfer)
{
    const double rate = 44100.0;
    const size_t n = size_t(rate * 3);
    const std::vector<float> x = noise(n, 21, 0.1f);
    // Residual energy in a band of the output spectrum (one long transform).
    auto bandEnergy = [&](const std::vector<float>& y, double lo, double hi, size_t first, size_t last) {
        double e = 0;
        for (double f = lo; f <= hi; f += 25.0)
        {
            double re = 0, im = 0;
            for (size_t i = first; i < last; ++i)
            {
                re += y[i] * std::cos(2 * pi * f * double(i) / rate);
                im += y[i] * std::sin(2 * pi * f * double(i) / rate);
            }
            e += re * re + im * im;
        }
        return e;
    };

    // A matched reference is removed everywhere, unless the curve lowers the
    // transfer by 24 dB around 500 Hz: there about 1 - 10^(-24/20) remains.
    {
        ReferenceCancelling p;
        p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, 1.0f);
        p.setParameterValue(ReferenceCancelling::EnableEmphasisFilterIndex, 1.0f);
        p.setParameterValue(ReferenceCancelling::LowMidGainIndex, -24.0f);
        p.setParameterValue(ReferenceCancelling::LowMidBandWidthIndex, 0.3f);
        prepared(p);
        const Planar y = run(p, { x, x });
        const size_t first = n / 3, last = n - 8192;
        const double atPeak = bandEnergy(y[0], 480, 520, first, last) / bandEnergy(x, 480, 520, first, last);
        const double away = bandEnergy(y[0], 4000, 4100, first, last) / bandEnergy(x, 4000, 4100, first, last);
        EXPECT_NEAR(10 * std::log10(atPeak), 20 * std::log10(1 - std::pow(10.0, -24.0 / 20)), 1.5);
        EXPECT_LT(away, atPeak / 100);
    }

    // The ambience tail keeps removing after the reference stops.
    std::vector<float> burst(n, 0.0f);
    std::copy(x.begin(), x.begin() + long(n / 2), burst.begin());
    double tails[2];
    for (const int i : { 0, 1 })
    {
        ReferenceCancelling p;
        p.setParameterValue(ReferenceCancelling::ReverbTimeIndex, i == 0 ? 0.0f : 4.0f);
        p.setParameterValue(ReferenceCancelling::ReductionLevelIndex, 100.0f);
        p.setParameterValue(ReferenceCancelling::AmbienceLevelIndex, 100.0f);
        prepared(p);
        std::vector<float> ones(2049, 1.0f);
        Signal32 unity(1, 2049);
        std::copy(ones.begin(), ones.end(), unity.getWritePointer(0));
        p.setEstimatedTransferFunction(unity);
        const Planar y = run(p, { x, burst });
        const size_t first = n / 2 + 8192, last = n / 2 + 8192 + 22050;
        tails[i] = energy(y[0], first, last) / energy(x, first, last);
    }
    EXPECT_GT(tails[0], 0.99); // no tail: the signal passes once the reference stops
    EXPECT_LT(tails[1], 0.3);  // a 4 s tail still removes most of it

    // A restored transfer of another size is resampled to the bin count.
    ReferenceCancelling p;
    p.setParameterValue(ReferenceCancelling::AmbienceLevelIndex, 0.0f);
    prepared(p);
    Signal32 half(1, 1025, 0.5f);
    p.setEstimatedTransferFunction(half);
    const Signal32 t = p.getEstimatedTransferFunction();
    ASSERT_EQ(t.getNumOfSamples(), 2049);
    for (int i = 0; i < 2049; ++i)
        ASSERT_FLOAT_EQ(t.getReadPointer(0)[i], 0.5f);
    // Half the reference's magnitude is taken from a matched signal.
    const Planar y = run(p, { x, x });
    const double gain = energy(y[0], 8192, n - 8192) / energy(x, 8192, n - 8192);
    EXPECT_NEAR(10 * std::log10(gain), -6.02, 0.1);
}

TEST(ReferenceCancelling, AgreesWithTheNumpyModel)
{
    const double rate = 44100.0;
    const size_t n = size_t(rate * 6);
    const std::vector<float> reference = musicLikeReference(n);
    const std::vector<float> path = throughPath(reference);
    std::vector<float> recording = noise(n, 31, 0.03f);
    for (size_t i = 0; i < n; ++i)
        recording[i] += path[i];
    for (const float reverb : { 0.0f, 1.5f })
    {
        SCOPED_TRACE(reverb);
        ReferenceCancelling p;
        p.setParameterValue(ReferenceCancelling::ReverbTimeIndex, reverb);
        p.setParameterValue(ReferenceCancelling::AmbienceLevelIndex, 50.0f);
        p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, 1.0f);
        prepared(p);
        run(p, { recording, reference });
        p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, 0.0f);
        p.reset();
        const Planar ours = run(p, { recording, reference });

        ScratchFolder folder;
        std::vector<float> planar = recording;
        planar.insert(planar.end(), reference.begin(), reference.end());
        writeFloats(folder.file("x.f32"), planar);
        const Signal32 transfer = p.getEstimatedTransferFunction();
        writeFloats(folder.file("t.f32"), std::vector<float>(transfer.getReadPointer(0),
                                                             transfer.getReadPointer(0) + transfer.getNumOfSamples()));
        std::ostringstream args;
        args << "'" << folder.file("x.f32") << "' '" << folder.file("y.f32") << "' " << rate << " 100 50 " << reverb
             << " '" << folder.file("t.f32") << "'";
        std::string log;
        ASSERT_TRUE(runPython(folder, model, args.str(), &log));
        const std::vector<double> agreement = parseNumbers(log);
        ASSERT_EQ(agreement.size(), 1u);
        std::cout << "[reference] bins whose learnt mode agrees with the model: " << 100 * agreement[0] << " %\n";
        EXPECT_GT(agreement[0], 0.9);
        const std::vector<float> theirs = readFloats(folder.file("y.f32"));
        ASSERT_EQ(theirs.size(), n);
        double e = 0;
        for (size_t i = 0; i < n; ++i)
            e += (double(ours[0][i]) - theirs[i]) * (double(ours[0][i]) - theirs[i]);
        const double difference = 10 * std::log10(e / energy(recording, 0, n));
        std::cout << "[reference] model difference: " << difference << " dB\n";
        EXPECT_LT(difference, -60.0);
    }
}
