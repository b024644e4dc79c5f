// The clip and track readers: channel layouts, repeated source ranges,
// missing and short files, a take that grows while it is read, surround pans
// and a volume curve judged by numpy.

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "formats/WaveDecoder.h"
#include "multitrack/model/ClipAudioReader.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TimelineAudioReader.h"
#include "multitrack/model/tests/support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

using namespace velk;
using namespace velk::editing;
using velk::audio::AudioFormat;
using velk::audio::Signal32;
using velk::audio::SpeakerId;
using namespace velk::editing::sessiontest;

namespace
{
AudioFormat formatOf(int channels)
{
    return AudioFormat(channels, 48000.0);
}

// The speaker order fixes the channel indices: 0 is L, 1 is R, and LS and RS are 4 and 5. The
// expected values of the surround test follow it.
AudioFormat surround()
{
    return AudioFormat({SpeakerId::L, SpeakerId::R, SpeakerId::C, SpeakerId::LFE, SpeakerId::LS, SpeakerId::RS},
                       48000.0);
}

// Runs a shell command and reads numbers separated by white space until one does not parse. A
// command that cannot start or prints nothing gives an empty vector, so callers check the size
// before indexing.
std::vector<float> numbers(const std::string& command)
{
    std::vector<float> values;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        double v;
        while (std::fscanf(pipe, "%lf", &v) == 1)
            values.push_back(float(v));
        ::pclose(pipe);
    }
    return values;
}

class Readers : public ::testing::Test
{
protected:
    void SetUp() override { VELK_NEED_TOOLS("sox"); }

    std::string makeFile(const std::string& name, int channels, const std::string& synth)
    {
        return makeSoxFile(folder.file(name + ".wav"), channels, synth);
    }

    // A clip that belongs to no session, for tests that build a ClipAudioReader directly on it.
    static std::shared_ptr<TimelineClip> clipOf(const std::string& path) { return clipOfFile(0, 0, path); }

    // Sets the position before each read, so reads do not depend on one another. The reader's
    // return value goes to lastRead, where the next call overwrites it.
    Signal32 read(ClipAudioReader& reader, int64_t position, int channels, int length)
    {
        Signal32 block(channels, length);
        reader.setPosition(position);
        lastRead = reader.read(block);
        return block;
    }

    testsupport::TemporaryFolder folder;
    int lastRead = 0;
};
} // namespace

TEST_F(Readers, ChannelLayoutsAreMixedByPosition)
{
    struct Case
    {
        int fileChannels, sessionChannels;
        const char* synth;
        std::vector<float> expected; // per output channel
    };
    // A mono file reaches both stereo channels at full level. In the other two cases remix keeps
    // the left channel at 0.4 and scales the right to 0, so mono gives the mean, (0.4 + 0) / 2 =
    // 0.2, and stereo passes both through unchanged.
    const Case cases[] = {{1, 2, "synth 0.1 sine 0 vol 0 dcshift 0.5", {0.5f, 0.5f}},
                          {2, 1, "synth 0.1 sine 0 vol 0 dcshift 0.4 remix 1 1v0", {0.2f}},
                          {2, 2, "synth 0.1 sine 0 vol 0 dcshift 0.4 remix 1 1v0", {0.4f, 0.0f}}};
    for (const Case& c : cases)
    {
        auto clip = clipOf(makeFile("layout", c.fileChannels, c.synth));
        ClipAudioReader reader(*clip, formatOf(c.sessionChannels));
        const Signal32 block = read(reader, 100, c.sessionChannels, 1000);
        for (int ch = 0; ch < c.sessionChannels; ++ch)
            for (int i = 0; i < 1000; i += 97)
                EXPECT_NEAR(block.getReadPointer(ch)[i], c.expected[size_t(ch)], 1e-6)
                    << c.fileChannels << " in " << c.sessionChannels << ", channel " << ch;
    }
}

TEST_F(Readers, ALongerClipRepeatsItsRangeAndFadesAtItsOwnEnds)
{
    const std::string ramp = makeFile("ramp", 2, "synth 1000s sine 0 vol 0 dcshift 0.25");
    auto clip = clipOf(ramp);
    // The file has 1000 samples and only the timeline end is moved, so the source range is played
    // three times.
    clip->timelineEnd = clip->timelineStart + 3000;
    clip->setProperty(TimelineClip::startFadeLength, int64_t(100), true);
    clip->setProperty(TimelineClip::startCurvature, 0.5f, true);
    clip->setProperty(TimelineClip::endFadeLength, int64_t(100), true);
    clip->setProperty(TimelineClip::endCurvature, 0.5f, true);
    ClipAudioReader reader(*clip, formatOf(2));
    const Signal32 whole = read(reader, 0, 2, 3000);
    EXPECT_EQ(lastRead, 3000);
    for (int i = 0; i < 3000; ++i)
    {
        // The expected fades are straight lines at the ends of the whole clip: sample 50 has gain
        // 0.5 and sample 2999 has 0.01. At the seams, 1000 and 2000, the gain stays 1, so a fade
        // applied to each repeat would fail here.
        float gain = 1.0f;
        if (i < 100)
            gain = i / 100.0f;
        else if (i >= 2900)
            gain = (3000 - i) / 100.0f;
        ASSERT_NEAR(whole.getReadPointer(0)[i], 0.25f * gain, 1e-6) << i;
    }

    // Deleted: silence and 0. Cut short by 1,000 samples: the read ends.
    const std::string shortFile = makeFile("short", 2, "synth 4000s sine 0 vol 0 dcshift 0.25");
    auto cut = clipOf(shortFile);
    // Both ends grow by the same amount, so the clip claims 5000 samples of a 4000-sample file
    // without asking for a repeat.
    cut->sourceEnd += 1000;
    cut->timelineEnd += 1000;
    ClipAudioReader cutReader(*cut, formatOf(2));
    const Signal32 tail = read(cutReader, 3500, 2, 1000);
    // The full count is returned although the file gives only half of it. Reading from 3500, index
    // 499 is the file's last sample, 3999, and the rest is silence.
    EXPECT_EQ(lastRead, 1000);
    EXPECT_FLOAT_EQ(tail.getReadPointer(0)[499], 0.25f);
    for (int i = 500; i < 1000; ++i)
        ASSERT_EQ(tail.getReadPointer(1)[i], 0.0f) << i;

    std::filesystem::remove(shortFile);
    // A new reader is built after the file is removed. A missing file returns 0, unlike a short
    // one, and the block still has to be silent.
    ClipAudioReader missing(*cut, formatOf(2));
    const Signal32 nothing = read(missing, 0, 2, 500);
    EXPECT_EQ(lastRead, 0);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(nothing.getReadPointer(0)[i], 0.0f);
}

TEST_F(Readers, ATakeIsReadWhileItGrows)
{
    std::filesystem::create_directories(folder / "Audio Files");
    std::filesystem::create_directories(folder / "Peak Files");
    Timeline session;
    session.setAudioRenderFormat(formatOf(2));
    // The folder, the format and the resolution are set before the writer is created from the
    // session. Float samples hold 0.5 and 0.25 exactly.
    session.setProperty(Timeline::sessionFolder, folder.path().string(), true);
    session.setProperty(Timeline::resolution, audio::NumberFormat::Float32, true);
    files::File wav, peaks;
    auto writer = session.createAudioClipWriter("Take", formatOf(2), wav, peaks, nullptr, true);
    ASSERT_NE(writer, nullptr);
    writer->write(Signal32(2, 2000, 0.5f));
    auto take = std::make_shared<TimelineClip>(0, 0, wav, peaks, formatOf(2), 0, nullptr);
    // The clip already claims 4000 frames while only 2000 have been written, so the read below
    // crosses the end of the data: index 999 is frame 1999, and index 1000 is the first frame not
    // there yet.
    take->sourceEnd = 4000; // as recording updates it
    take->timelineEnd = 4000;
    ClipAudioReader reader(*take, formatOf(2));
    Signal32 block = read(reader, 1000, 2, 2000);
    EXPECT_FLOAT_EQ(block.getReadPointer(0)[999], 0.5f);
    EXPECT_EQ(block.getReadPointer(0)[1000], 0.0f);
    // The writer stays open and the same reader is used again, so a reader that held on to the
    // length or the silence of its first read would fail. Index 1000 is now frame 2000, the first
    // of the new block.
    writer->write(Signal32(2, 2000, 0.25f));
    block = read(reader, 1000, 2, 2000);
    EXPECT_FLOAT_EQ(block.getReadPointer(0)[999], 0.5f);
    EXPECT_FLOAT_EQ(block.getReadPointer(0)[1000], 0.25f);
}

TEST_F(Readers, SurroundPanCurveAndVolumeCurve)
{
    VELK_NEED(testsupport::havePythonModules("numpy"), "numpy");
    Timeline session;
    session.setAudioRenderFormat(surround());
    auto track = session.addTrack();
    // 0x3F sets the six lowest bits, as many as the session has channels.
    track->setProperty(TimelineTrack::channelStates, uint64_t(0x3F), true);
    const std::string ones = makeFile("ones6", 6, "synth 1 sine 0 vol 0 dcshift 0.5");
    auto clip = clipOf(ones);
    session.insertClip(clip, false);
    // The curve has no points, so its default value holds throughout. At -1 the pan is fully left:
    // R and RS fall silent, while L, LS, C and LFE keep 0.5.
    track->createAutomationCurve(TimelineTrack::LeftRightPanCurve).defaultValue = -1.0f;
    {
        auto reader = session.createAudioReader(0);
        reader->setPosition(0);
        Signal32 block(6, 4800);
        reader->read(block);
        const float expected[] = {0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 0.0f}; // L R C LFE LS RS
        for (int ch = 0; ch < 6; ++ch)
            EXPECT_FLOAT_EQ(block.getReadPointer(ch)[2000], expected[ch]) << "channel " << ch;
    }
    // With the pan curve gone, only the volume curve shapes the level, and a new reader is made
    // for the changed track.
    track->removeAutomationCurve(TimelineTrack::LeftRightPanCurve);
    auto& volume = track->createAutomationCurve(TimelineTrack::VolumeCurve);
    // Points are seconds and decibels, with a straight line in decibels between them. Frame 0 is
    // at -30 dB, 0.5 * 10^-1.5 = 0.0158, and frame 24000 at -15 dB, 0.5 * 10^-0.75 = 0.0889.
    volume.points = {{0.0, -30.0f}, {1.0, 0.0f}};
    auto reader = session.createAudioReader(0);
    reader->setPosition(0);
    Signal32 block(6, 48000);
    reader->read(block);
    // The curve is computed apart from the reader's own code. The doubled backslash leaves \n in
    // the command, which the shell's double quotes pass on and Python turns into a line break,
    // giving one value a line.
    const std::vector<float> judge =
        numbers("/usr/bin/python3 -c \"import numpy as np; t = np.arange(48000) / 48000.0; "
                "print('\\n'.join(repr(v) for v in 0.5 * 10 ** ((-30 + 30 * t) / 20)))\"");
    ASSERT_EQ(judge.size(), 48000u);
    double worst = 0.0;
    for (int i = 0; i < 48000; ++i)
        worst = std::max(worst, double(std::fabs(block.getReadPointer(0)[i] - judge[size_t(i)])));
    EXPECT_LE(worst, 1e-6);
}
