// Zero crossings, transients and the reshaping of selections in the clip
// editor, on files made by sox and read back by ffmpeg as the judge.
#include "support/ClipEditorTestSupport.h"
#include "support/SoxClipFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using namespace velk;
using namespace velk::clipeditortest;
using soxclips::quoted;
using soxclips::run;

class SnappingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        formats.registerDefaultFileFormats();
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setSize(1002, 402);
        ASSERT_TRUE(scratch.valid());
    }

    // Makes the file with sox from the inputs (with their options) and the
    // effects, opens it and shows it.
    std::shared_ptr<audio::AudioClip> soxClip(const std::string& name, const std::string& inputs,
                                              const std::string& effects = "")
    {
        const std::string path = scratch.file(name);
        EXPECT_TRUE(run("sox " + inputs + " " + quoted(path) + " " + effects)) << inputs << " " << effects;
        auto clip = soxclips::openClip(path, formats);
        if (clip != nullptr)
            show(clip);
        return clip;
    }
    void show(const std::shared_ptr<audio::AudioClip>& clip)
    {
        editor->setContent(clip);
        pumpUntil([&] { return editor->getContentLength() == clip->getLength(); }, 2000);
    }
    std::string file(const std::string& name) const { return quoted(scratch.file(name)); }

    testsupport::TemporaryFolder scratch{"velk-snapping"};
    files::MediaFileFormatManager formats;
    std::unique_ptr<ClipEditor> editor;
};

// The frame pairs (a, a + 1) of a decoded file whose channel sum changes
// sign, by the same side rule: a value below 0 is negative.
std::vector<long long> signChanges(const std::vector<float>& interleaved, int channels)
{
    std::vector<long long> changes;
    const long long frames = static_cast<long long>(interleaved.size()) / channels;
    const auto sum = [&](long long f) {
        float s = 0.0f;
        for (int c = 0; c < channels; ++c)
            s += interleaved[static_cast<size_t>(f * channels + c)];
        return s;
    };
    for (long long f = 0; f + 1 < frames; ++f)
        if ((sum(f) < 0.0f) != (sum(f + 1) < 0.0f))
            changes.push_back(f);
    return changes;
}

TEST_F(SnappingTest, AStepBetweenFrames49And50IsFoundFromBothSides)
{
    VELK_NEED_TOOLS("sox");
    ASSERT_TRUE(run("sox -r 44100 -c 1 -n -b 24 " + file("low.wav") + " trim 0 50s dcshift -0.5"));
    ASSERT_TRUE(run("sox -r 44100 -c 1 -n -b 24 " + file("high.wav") + " trim 0 2000s dcshift 0.5"));
    auto clip = soxClip("step.wav", file("low.wav") + " " + file("high.wav"));
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->getLength(), 2050);

    // Forwards the crossing is reported at its first frame. Backwards the
    // search reports the pair (p - 2 - k, p - 1 - k) at p - k, two frames
    // past the pair's first frame; before the clip's start it reads silence,
    // whose 0.0 lies on the other side of frame 0: that pair is reported at 1.
    struct Case
    {
        long long from;
        bool forward;
        long long expected;
    };
    const Case cases[] = {{0, true, 49},    {30, true, 49},    {49, true, 49},   {50, true, 50},
                          {51, false, 51},  {60, false, 51},   {1500, false, 51}, {50, false, 1},
                          {2050, false, 51}};
    for (const auto& c : cases)
        EXPECT_EQ(editor->findZeroCrossing(c.from, c.forward), c.expected)
            << "from " << c.from << (c.forward ? " forwards" : " backwards");
}

TEST_F(SnappingTest, CrossingsOfTheChannelSumAndTheirExpansion)
{
    VELK_NEED_TOOLS("sox", "ffmpeg");
    // Left a 500 Hz sine, right a constant: the crossings of the sum are not
    // those of either channel.
    ASSERT_TRUE(run("sox -r 44100 -c 1 -n -b 24 " + file("sine.wav") + " synth 1 sine 500 vol 0.6"));
    ASSERT_TRUE(run("sox -r 44100 -c 1 -n -b 24 " + file("dc.wav") + " trim 0 1 dcshift -0.2"));
    auto clip = soxClip("sum.wav", "-M " + file("sine.wav") + " " + file("dc.wav"));
    ASSERT_NE(clip, nullptr);
    const auto changes = signChanges(soxclips::decodeF32(scratch.file("sum.wav"), scratch), 2);
    ASSERT_GT(changes.size(), 20u);
    const long long a = *std::find_if(changes.begin(), changes.end(), [](long long f) { return f > 5000; });
    const long long b = *std::find_if(changes.begin(), changes.end(), [](long long f) { return f > 20000; });

    // A crossing between p + 9 and p + 10 forwards gives p + 9; one between
    // p - 6 and p - 5 backwards gives p - 4.
    EXPECT_EQ(editor->findZeroCrossing(a - 9, true), a);
    EXPECT_EQ(editor->findZeroCrossing(a + 6, false), a + 2);

    // The selection grows from its begin backwards and its end forwards,
    // and the cursor goes to the new begin.
    Selection s = Selection::fromTimeRange(a + 6, b - 9);
    s.setChannelSelection(ChannelSelection{true, false});
    editor->setSelection(s);
    editor->expandSelectionToZeroCrossings();
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{a + 2, b}));
    EXPECT_EQ(editor->getSelection().getChannelSelection(), (ChannelSelection{true, false})) << "channels kept";
    EXPECT_EQ(editor->getCursorPosition(), a + 2);

    // An empty selection grows around the cursor.
    editor->setSelection(Selection());
    editor->setCursorPosition(b - 9, false, false);
    editor->expandSelectionToZeroCrossings();
    EXPECT_TRUE(editor->getSelection().hasTimeRange);
    EXPECT_EQ(editor->getSelection().timeRange,
              (types::Range<long long>{editor->findZeroCrossing(b - 9, false), b}));
}

TEST_F(SnappingTest, SilenceHasNoCrossingAndExpansionOnlyMarksTheRange)
{
    VELK_NEED_TOOLS("sox");
    ASSERT_NE(soxClip("silence.wav", "-r 48000 -c 2 -n -b 24", "trim 0 2"), nullptr);
    EXPECT_EQ(editor->findZeroCrossing(30000, true), 30000);
    EXPECT_EQ(editor->findZeroCrossing(30000, false), 30000);
    editor->setSelection(Selection::fromTimeRange(1000, 9000));
    editor->expandSelectionToZeroCrossings();
    EXPECT_TRUE(editor->getSelection().hasTimeRange);
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{1000, 9000}));
}

TEST_F(SnappingTest, AClickAfterSilenceIsFoundAtTheStartOfItsBlock)
{
    VELK_NEED_TOOLS("sox");
    // 8850 frames of silence (200.7 ms), five frames of a loud square wave,
    // then a second of silence.
    ASSERT_TRUE(run("sox -r 44100 -c 2 -n -b 24 " + file("before.wav") + " trim 0 8850s"));
    ASSERT_TRUE(run("sox -r 44100 -c 2 -n -b 24 " + file("click.wav") + " synth 5s square 3000 vol 0.8"));
    ASSERT_TRUE(run("sox -r 44100 -c 2 -n -b 24 " + file("after.wav") + " trim 0 1"));
    auto clip = soxClip("clicked.wav", file("before.wav") + " " + file("click.wav") + " " + file("after.wav"));
    ASSERT_NE(clip, nullptr);
    const long long click = 8850, clickEnd = 8855;
    const long long block = 44, distance = 4410; // 1 ms and 100 ms at 44.1 kHz

    // Blocks are counted from the start position plus 100 ms.
    for (long long from : {0LL, 777LL, 2500LL, 4439LL})
    {
        const long long q0 = from + distance;
        EXPECT_EQ(editor->findTransient(from, true), q0 + (click - q0) / block * block) << "from " << from;
    }
    for (long long from : {20000LL, 13333LL, 13270LL})
    {
        const long long q0 = from - distance;
        const long long steps = (q0 - (clickEnd - 1) + block - 1) / block;
        EXPECT_EQ(editor->findTransient(from, false), q0 - steps * block) << "from " << from;
    }
    // Nothing after the click: the end; less than 100 ms from the start
    // backwards: 0 at once.
    EXPECT_EQ(editor->findTransient(9000, true), clip->getLength());
    EXPECT_EQ(editor->findTransient(4409, false), 0);
    EXPECT_EQ(editor->findTransient(clip->getLength() + 5000, true), clip->getLength());
}

// The block rule exactly as stated: a window of 200 block peaks moved one
// block per step, over peaks read one block at a time.
long long referenceTransient(audio::AudioClip& clip, long long p, bool forward)
{
    const double rate = clip.getAudioFormat().sampleRate;
    const long long L = std::llround(rate * 0.001), D = std::llround(rate * 0.1);
    const long long length = clip.getLength();
    long long q = forward ? p + D : p - D;
    if (q < 0)
        return 0;
    const auto peakAt = [&](long long start) {
        const auto frames = cliptest::readClip(clip, start, L);
        float peak = 0.0f;
        for (int c = 0; c < frames.getNumOfChannels(); ++c)
            for (int k = 0; k < L; ++k)
                peak = std::max(peak, std::fabs(frames.getReadPointer(c)[k]));
        return peak;
    };
    std::vector<float> peak(200);
    for (int k = 0; k < 200; ++k)
        peak[k] = peakAt(q - 100 * L + k * L);
    const float ratio = std::pow(10.0f, 0.6f), floor = std::pow(10.0f, -1.6f);
    for (;;)
    {
        if (q >= length)
            return length;
        if (q < 0)
            return 0;
        const float m = *std::max_element(peak.begin(), peak.begin() + 100);
        const float t = *std::max_element(peak.begin() + 100, peak.end());
        if (t > m * ratio && peak[100] > floor)
            return q;
        if (forward)
        {
            peak.erase(peak.begin());
            peak.push_back(peakAt(q + 100 * L));
            q += L;
        }
        else
        {
            peak.pop_back();
            peak.insert(peak.begin(), peakAt(q - 101 * L));
            q -= L;
        }
    }
}

TEST_F(SnappingTest, TheBlockScanGivesTheResultsOfTheOneMillisecondRule)
{
    // 20 s at 8 kHz: 20000 blocks of 8 frames; 3 s of 8 channels at 192 kHz,
    // where the scan reads shorter spans. Both make scans cross the spans.
    // Bursts of many levels, some just around the 12 dB ratio and the
    // -32 dBFS floor, over a quiet noise bed.
    struct Material
    {
        int rate, channels, seconds;
    };
    for (const auto& m : {Material{8000, 2, 20}, Material{192000, 8, 3}})
    {
        const int length = m.seconds * m.rate;
        audio::Signal32 signal(m.channels, length);
        unsigned state = 7;
        const auto random = [&] {
            state = state * 1664525u + 1013904223u;
            return float((state >> 8) & 0xffff) / 65536.0f;
        };
        for (int c = 0; c < m.channels; ++c)
            for (int k = 0; k < length; ++k)
                signal.getWritePointer(c)[k] = 0.004f * (random() - 0.5f);
        const float levels[] = {0.02f, 0.0252f, 0.03f, 0.1f, 0.4f, 0.9f, 0.016f, 0.064f};
        const int burstRoom = m.rate / 5;
        for (int burst = 0; burst < 60; ++burst)
        {
            const int at = static_cast<int>(random() * float(length - burstRoom));
            const int width = 1 + static_cast<int>(random() * float(burstRoom - 1));
            const float level = levels[burst % 8];
            const int channel = (burst * 5) % m.channels;
            for (int k = at; k < at + width; ++k)
                signal.getWritePointer(channel)[k] = level * (k % 2 == 0 ? 1.0f : -1.0f);
        }
        auto clip = cliptest::makeClip(signal, m.rate);
        show(clip);

        int inside = 0;
        for (double at : {0.0, 0.00001, 0.1, 0.10001, 0.2083, 0.5, 0.99, 0.99999})
            for (bool forward : {true, false})
            {
                // Step through successive transients as the cursor commands do.
                long long p = static_cast<long long>(at * length);
                for (int hop = 0; hop < 6; ++hop)
                {
                    const long long expected = referenceTransient(*clip, p, forward);
                    ASSERT_EQ(editor->findTransient(p, forward), expected)
                        << m.rate << " Hz, from " << p << (forward ? " forwards" : " backwards");
                    if (expected == p || expected <= 0 || expected >= length)
                        break;
                    ++inside;
                    p = expected;
                }
            }
        EXPECT_GT(inside, 30) << m.rate << " Hz: the bursts must give transients inside the clip";
    }
}

TEST_F(SnappingTest, RescalingMapsTheShapesExtentOntoTheNewRanges)
{
    VELK_NEED_TOOLS("sox");
    ASSERT_NE(soxClip("tone.wav", "-r 48000 -c 1 -n -b 24", "synth 1 sine 1000"), nullptr);
    const auto shaped = [](long long t0, long long t1, float f0, float f1) {
        Selection s = rectangle(t0, t1, f0, f1);
        audio::TimeFrequencyGeometry g;
        g.startPath(t0, f0);
        g.addLineTo(t1, f0);
        g.addLineTo(t1, f1);
        g.addLineTo(t0, f1);
        g.endPath();
        s.setFilterShape(g);
        return s;
    };
    struct Extent
    {
        long long t0, t1;
        float f0, f1;
    };
    struct Case
    {
        const char* what;
        bool setTime;
        types::Range<long long> time;
        bool setFrequency;
        types::Range<float> frequency;
        Extent shape;
    };
    const Case cases[] = {
        {"twice as long", true, {2000, 6000}, false, {}, {2000, 6000, 1000.0f, 2000.0f}},
        {"same length moved", true, {5000, 7000}, false, {}, {1000, 3000, 1000.0f, 2000.0f}},
        {"three times as wide", false, {}, true, {500.0f, 3500.0f}, {1000, 3000, 500.0f, 3500.0f}},
        {"both", true, {0, 1000}, true, {4000.0f, 4500.0f}, {0, 1000, 4000.0f, 4500.0f}},
        {"beyond the clip and the band", true, {40000, 56000}, true, {20000.0f, 26000.0f},
         {40000, 48000, 20000.0f, 24000.0f}},
    };
    for (const auto& c : cases)
    {
        editor->setSelection(shaped(1000, 3000, 1000.0f, 2000.0f));
        editor->rescaleSelection(c.setTime, c.time, c.setFrequency, c.frequency);
        const Selection& s = editor->getSelection();
        ASSERT_TRUE(s.hasFilterShape()) << c.what;
        const auto g = s.getFilterShape();
        EXPECT_NEAR(double(g.getEarliestTime()), double(c.shape.t0), 4.0) << c.what;
        EXPECT_NEAR(double(g.getLatestTime()), double(c.shape.t1), 4.0) << c.what;
        EXPECT_NEAR(g.getLowestFrequency(), c.shape.f0, 0.5f) << c.what;
        EXPECT_NEAR(g.getHighestFrequency(), c.shape.f1, 0.5f) << c.what;
        EXPECT_EQ(s.timeRange, c.setTime ? c.time : (types::Range<long long>{1000, 3000})) << c.what;
        EXPECT_EQ(s.frequencyRange, c.setFrequency ? c.frequency : (types::Range<float>{1000.0f, 2000.0f}))
            << c.what;
    }

    // Without a shape only the ranges change.
    editor->setSelection(Selection::fromTimeRange(100, 200));
    editor->rescaleSelection(true, {300, 900}, true, {50.0f, 60.0f});
    EXPECT_FALSE(editor->getSelection().hasFilterShape());
    EXPECT_TRUE(editor->getSelection().hasFrequencyRange);
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{300, 900}));
    EXPECT_EQ(editor->getSelection().frequencyRange, (types::Range<float>{50.0f, 60.0f}));

    // An octave up moves a shape's centre line; a plain band stays.
    editor->setSelection(shaped(1000, 3000, 1000.0f, 2000.0f));
    editor->shiftFrequencySelection(2.0f);
    EXPECT_NEAR(editor->getSelection().getFilterShape().getLowestFrequency(), 2500.0f, 0.5f);
    EXPECT_NEAR(editor->getSelection().getFilterShape().getHighestFrequency(), 3500.0f, 0.5f);
    editor->setSelection(rectangle(1000, 3000, 1000.0f, 2000.0f));
    editor->shiftFrequencySelection(2.0f);
    EXPECT_FALSE(editor->getSelection().hasFilterShape());
    EXPECT_EQ(editor->getSelection().frequencyRange, (types::Range<float>{1000.0f, 2000.0f}));
}
} // namespace
