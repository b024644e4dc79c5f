/*
 * Runs a retouch task to its end on the calling thread and checks the last event it logged, the
 * samples left in the clip and the undo history. One test buries two tones under a noise burst,
 * gives the processor a reference spectrum from before the burst, and has a Python script compare
 * raw float dumps of input, output and bare tones. The other feeds the task small processors that
 * delay, reformat the clip or deliver nothing, to fix the rules for length, channel masks and
 * failure.
 */
#include "document/AudioClip.h"
#include "document/ClipCommand.h"
#include "document/RetouchTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"
#include "dsp/restoration/RetouchProcessor.h"
#include "formats/tests/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <random>

using namespace velk;
using namespace velk::cliptest;
using audio::RetouchProcessor;
using audio::RetouchTask;
using codectest::quoted;
using codectest::run;

namespace
{
void writeChannel(const std::string& path, const Signal32& s, int channel)
{
    std::ofstream out(path, std::ios::binary);
    // The dump has no header, and the script reads it as '<f4', so this relies on 4-byte floats on
    // a little-endian host.
    out.write(reinterpret_cast<const char*>(s.getReadPointer(channel)), std::streamsize(s.getNumOfSamples()) * 4);
}

std::string runTask(AudioClip& clip, const Selection& selection, std::shared_ptr<audio::BaseAudioProcessor> p)
{
    // Declared before the task so that it is destroyed after it: the task is given a bare pointer
    // to the log.
    TaskLog log;
    RetouchTask task(&clip, selection, std::move(p));
    task.addListener(&log);
    task.run();
    // The last event is the outcome, "completed" or "failed:" with a message; an empty string
    // means the task reported nothing.
    return log.events.empty() ? "" : log.events.back();
}
} // namespace

TEST(RetouchTask, RemovesANoiseBurstInsideTheRegion)
{
    ASSERT_TRUE(codectest::haveTool("python3")) << "python3 with numpy and scipy is required";
    codectest::TempFolder folder("retouch_task");
    const double rate = 44100.0;
    const int n = 2 * 44100;
    const int burstStart = 44100, burstEnd = 44100 + 8820;
    Signal32 tones(1, n), input(1, n);
    std::mt19937 rng(3);
    std::normal_distribution<float> gauss(0.0f, 0.15f);
    for (int k = 0; k < n; ++k)
    {
        tones.getWritePointer(0)[k] =
            0.1f * float(std::sin(2 * M_PI * 1000.0 * k / rate)) + 0.1f * float(std::sin(2 * M_PI * 3000.0 * k / rate));
        // The bare tones are kept apart from the input so that the script can subtract them and
        // measure the noise alone.
        input.getWritePointer(0)[k] = tones.getReadPointer(0)[k] + (k >= burstStart && k < burstEnd ? gauss(rng) : 0.0f);
    }
    auto clip = makeClip(input, rate);
    // The selection reaches a tenth of a second past the burst on both sides, samples 39690 to
    // 57330.
    const long long b = burstStart - 4410, e = burstEnd + 4410;

    auto processor = std::make_shared<RetouchProcessor>();
    ASSERT_TRUE(processor->setFormat(clip->getAudioFormat(), clip->getAudioFormat()));
    // The rectangle stops at 2000 Hz, so it takes in the 1 kHz tone but leaves the 3 kHz tone
    // outside, as a witness that the rest of the spectrum stays put.
    processor->setFilterGeometry(rectangle(burstStart - 2048, burstEnd + 2048, 0.0f, 2000.0f));
    processor->setParameterValue(RetouchProcessor::StrengthIndex, 100.0f, nullptr, false);
    Signal32 reference(1, processor->getFftSize());
    // Half a second in, well before the burst at 44100, the input holds the tones alone, so the
    // reference describes the sound without noise.
    for (int k = 0; k < reference.getNumOfSamples(); ++k)
        reference.getWritePointer(0)[k] = input.getReadPointer(0)[22050 + k];
    processor->setReferenceSignal(reference, 0.0f);
    ASSERT_TRUE(processor->hasReferenceSpectrum());

    EXPECT_EQ(runTask(*clip, Selection::fromTimeRange(b, e), processor), "completed");
    const Signal32 output = readClip(*clip);
    ASSERT_EQ(output.getNumOfSamples(), n);
    // Bit for bit outside the range and its seams.
    const int splice = AudioClip::getSpliceLength(rate);
    bool untouched = true;
    for (int k = 0; k < n; ++k)
        if (k < b - splice || k >= e + splice)
            untouched = untouched && output.getReadPointer(0)[k] == input.getReadPointer(0)[k];
    EXPECT_TRUE(untouched);

    writeChannel(folder.file("in.f32"), input, 0);
    writeChannel(folder.file("out.f32"), output, 0);
    writeChannel(folder.file("tones.f32"), tones, 0);
    // The script prints two figures. The first is the noise power before over after, for 100 to
    // 1800 Hz without the 60 Hz either side of the tone, in frames from 1.02 to 1.18 s, inside the
    // burst's 1.0 to 1.2 s. The second is the level change at 3 kHz.
    const std::string script = R"(
import numpy as np, sys
from scipy.signal import stft
d = sys.argv[1]
x, y, t = (np.fromfile(d + '/' + n + '.f32', dtype='<f4') for n in ('in', 'out', 'tones'))
def spec(s):
    f, tt, z = stft(s, fs=44100, nperseg=2048, noverlap=1536)
    return f, tt, np.abs(z) ** 2
f, tt, X = spec(x - t)
_, _, Y = spec(y - t)
band = (f > 100) & (f < 1800) & (np.abs(f - 1000) > 60)
frames = (tt > 1.02) & (tt < 1.18)
print(10 * np.log10(X[np.ix_(band, frames)].sum() / Y[np.ix_(band, frames)].sum()))
_, _, XI = spec(x)
_, _, YO = spec(y)
k = np.argmin(np.abs(f - 3000))
print(10 * np.log10(YO[k, frames].sum() / XI[k, frames].sum()))
)";
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the script before Python opens it.
        std::ofstream(folder.file("measure.py")) << script;
    }
    const auto result = run("/usr/bin/python3 " + quoted(folder.file("measure.py")) + " " + quoted(folder.file("")), true);
    ASSERT_EQ(result.status, 0) << result.out;
    std::istringstream values(result.out);
    // If the script prints nothing, both starting values fail the checks below: 0 is under 20 dB
    // and 99 is over 0.1 dB.
    double drop = 0.0, tone = 99.0;
    values >> drop >> tone;
    EXPECT_GE(drop, 20.0) << result.out;
    std::cout << "burst drop " << drop << " dB, 3 kHz change " << tone << " dB" << std::endl;
    EXPECT_LT(std::fabs(tone), 0.1) << result.out;
}

TEST(RetouchTask, LengthChannelsAndHistory)
{
    const Signal32 audio = testSignal(2, 40000, 9);
    auto clip = makeClip(audio);
    const long long b = 10000, e = 30000;

    // A processor holding its output back by 3,000 samples: exactly e - b
    // frames come out, in place.
    EXPECT_EQ(runTask(*clip, Selection::fromTimeRange(b, e), std::make_shared<DelayProcessor>(3000)), "completed");
    EXPECT_EQ(clip->getLength(), 40000);
    const Signal32 after = readClip(*clip);
    const int splice = AudioClip::getSpliceLength(44100.0);
    bool middle = true;
    // Equality at the same index shows that the 3,000 samples of delay were taken out again; one
    // splice length at each edge is left out because the seams may differ.
    for (int c = 0; c < 2; ++c)
        for (long long k = b + splice; k < e - splice; ++k)
            middle = middle && after.getReadPointer(c)[k] == audio.getReadPointer(c)[k];
    EXPECT_TRUE(middle);
    ASSERT_EQ(clip->getUndoNames().front(), "Retouch");
    const auto& record = clip->getUndoStates().back().propertySnapshot;
    EXPECT_EQ(record.getProperty<audio::AudioClipCommandId>(1, audio::AudioClipCommandId::Delete),
              audio::AudioClipCommandId::SpectralRetouch);
    EXPECT_FALSE(record.hasProperty(2));

    // Channel 0 alone: channel 1 keeps every sample.
    auto stereo = makeClip(audio);
    Selection left = Selection::fromTimeRange(b, e);
    left.setChannelSelection(ChannelSelection { true, false });
    auto processor = std::make_shared<RetouchProcessor>();
    processor->setFormat(stereo->getAudioFormat(), stereo->getAudioFormat());
    processor->setParameterValue(RetouchProcessor::DirectionIndex, 1.0f, nullptr, false);
    processor->setParameterValue(RetouchProcessor::StrengthIndex, 100.0f, nullptr, false);
    processor->setReferenceSignal(Signal32(), 500.0f);
    EXPECT_EQ(runTask(*stereo, left, processor), "completed");
    const Signal32 result = readClip(*stereo);
    bool right = true, changed = false;
    for (int k = 0; k < 40000; ++k)
    {
        right = right && result.getReadPointer(1)[k] == audio.getReadPointer(1)[k];
        // One differing sample is enough here; without this check a task that did nothing would
        // pass the comparison of channel 1.
        changed = changed || result.getReadPointer(0)[k] != audio.getReadPointer(0)[k];
    }
    EXPECT_TRUE(right);
    EXPECT_TRUE(changed);

    // A clip whose format changed during the run is left alone.
    auto changing = makeClip(audio);
    class Reformat : public DelayProcessor
    {
    public:
        explicit Reformat(AudioClip* c) : DelayProcessor(0), clip(c) {}
        Signal32 process(const Signal32& input, bool bypass) override
        {
            // The format changes on the first block only, from inside the task's own run, so the
            // task has already started under the old format.
            if (!done)
            {
                done = true;
                clip->setFormat(AudioFormat(2, 48000.0));
            }
            return DelayProcessor::process(input, bypass);
        }
        AudioClip* clip;
        bool done = false;
    };
    const std::string end = runTask(*changing, Selection::fromTimeRange(b, e), std::make_shared<Reformat>(changing.get()));
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix and leaves the message open.
    EXPECT_EQ(end.rfind("failed:", 0), 0u);
    EXPECT_TRUE(changing->getUndoNames().empty());

    // A processor that never delivers fails the task, the clip untouched.
    class Silent : public DelayProcessor
    {
    public:
        Silent() : DelayProcessor(0) {}
        // Every block comes back empty, so the task has to give up by itself; if it waited for
        // output, run would not return.
        Signal32 process(const Signal32&, bool) override { return Signal32(); }
    };
    auto starved = makeClip(audio);
    EXPECT_EQ(runTask(*starved, Selection::fromTimeRange(b, e), std::make_shared<Silent>()),
              "failed:The effect did not deliver all of its audio.");
    EXPECT_TRUE(starved->getUndoNames().empty());
    EXPECT_TRUE(sameBits(readClip(*starved), audio));
}
