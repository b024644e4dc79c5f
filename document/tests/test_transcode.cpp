// File to file conversion: rate, layout, chains (single processors, latency,
// length changes), metadata, and the failures that must not pass as done.

#include "core/audio/ProcessorFactory.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/TranscodeAudioTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "formats/tests/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>


using namespace velk;
using namespace velk::cliptest;
using codectest::quoted;
using codectest::run;
using editing::TranscodeAudioTask;

namespace
{
// Hands back nothing, ever.
class SilentSink : public audio::BaseAudioProcessor
{
public:
    // The result has the input's channels but zero samples, so a caller waiting for output gets
    // none however much it feeds in. FailuresAreReported relies on that.
    Signal32 process(const Signal32& input, bool) override { return Signal32(input.getNumOfChannels(), 0); }
    std::string getName() const override { return "Sink"; }
    UUID getUniqueIdentifier() const override { return *UUID::fromString("6a1d2e30-0003-4c00-8000-000000000003"); }
};

// Makes processors by id for the task. The ids are read from throwaway instances instead of being
// repeated here, so a changed id in a helper class needs no change in this factory.
class TestFactory : public audio::ProcessorFactory
{
public:
    // An id that matches none of the four gives an empty pointer.
    std::shared_ptr<audio::BaseAudioProcessor> createProcessor(const UUID& id) override
    {
        if (id == FactorProcessor().getUniqueIdentifier())
            return std::make_shared<FactorProcessor>();
        // The 1024 here equals the delay of the instance that ChainsLatencyAndLayouts passes in.
        if (id == DelayProcessor(1024).getUniqueIdentifier())
            return std::make_shared<DelayProcessor>(1024);
        if (id == SilentSink().getUniqueIdentifier())
            return std::make_shared<SilentSink>();
        // The assignment stores the new instance and returns it too, so it outlives the task and
        // the test can read changedAt afterwards. The three shift values must be set before the
        // transcode, because they are read when the instance is made.
        if (id == ShiftingDelay(0, 0, 0).getUniqueIdentifier())
            return lastShifting = std::make_shared<ShiftingDelay>(shiftFrom, shiftTo, shiftAt);
        return {};
    }
    // The shifting delay this makes, and its last one.
    int shiftFrom = 0, shiftTo = 0;
    long long shiftAt = 0;
    std::shared_ptr<ShiftingDelay> lastShifting;
};

// Owns what a task takes by pointer, so a Fixture has to outlive its transcodes. Format settings
// changed on the manager stay in force for later calls on the same Fixture.
struct Fixture
{
    Fixture()
    {
        manager.registerDefaultFileFormats();
    }
    // Runs one conversion to its end and returns the last logged event, such as "completed" or
    // "failed:" with its message, or an empty string when nothing was logged. The target's path
    // picks the output format.
    std::string transcode(const std::string& from, const std::string& to, double rate, int channels,
                          std::shared_ptr<audio::BaseAudioProcessor> chain = {}, bool keepChannels = false)
    {
        // Declared before the task so that it is destroyed after it: the task holds a pointer to
        // this log.
        TaskLog log;
        TranscodeAudioTask task("Transcode", &log, &manager, manager.getFileFormatFromFile(files::File(to)), &factory,
                                files::File(from), files::File(to), std::move(chain), audio::AudioFormat(channels, rate),
                                keepChannels, false);
        task.run();
        return log.events.empty() ? "" : log.events.back();
    }
    files::MediaFileFormatManager manager;
    TestFactory factory;
};

// Decodes a file to headerless 32-bit floats, interleaved by channel. Each call overwrites the
// same read.raw, but the samples are returned by value, so two calls in one expression do not
// disturb each other.
std::vector<float> soxRaw(const std::string& file, const velk::testsupport::TemporaryFolder& folder)
{
    // EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(run("sox " + quoted(file) + " -t f32 " + quoted(folder.file("read.raw"))).status, 0);
    return rawFloats(folder.file("read.raw"));
}

// Strips the trailing newline and spaces so that the answer can be compared with a plain string
// such as "48000" or handed to std::stoll.
std::string soxi(const std::string& option, const std::string& file)
{
    std::string out = run("soxi " + option + " " + quoted(file)).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// A 2 s stereo two-tone WAV at 44.1 kHz made by sox, and its plain transcode
// to `rate`, read back as interleaved floats.
struct TwoTones
{
    std::string source;
    std::vector<float> plain;
};

// The plain file takes the same path through the task as the later ones, just without a chain, so
// a difference from it comes from the chain or layout under test. Two seconds are 88,200 frames at
// 44.1 kHz; at 48 kHz they become 96,000 frames, or 192,000 floats. Callers check that plain is
// not empty, since the checks in here do not stop the test.
TwoTones twoTones(Fixture& f, const velk::testsupport::TemporaryFolder& folder, double rate)
{
    const std::string source = folder.file("in.wav");
    EXPECT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + quoted(source) + " synth 2 sine 300 sine 700 vol 0.5").status, 0);
    EXPECT_EQ(f.transcode(source, folder.file("plain.wav"), rate, 2), "completed");
    return TwoTones{source, soxRaw(folder.file("plain.wav"), folder)};
}
} // namespace

TEST(TranscodeTask, FlacToWaveAgreesWithSox)
{
    VELK_NEED_TOOLS("sox", "soxi", "ffprobe");
    velk::testsupport::TemporaryFolder folder("velk-transcode");
    ASSERT_TRUE(folder.valid());
    const std::string flac = folder.file("in.flac"), wav = folder.file("out.wav");
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 24 --comment 'TITLE=Sea Shanty' " + quoted(flac) +
                  " synth 3.3 sine 440 sine 1234 vol 0.4")
                  .status,
              0);
    Fixture f;
    // Must come before the transcode: the sample format is a setting of the manager's format for
    // this path, and transcode looks the format up again by the same path.
    f.manager.getFileFormatFromFile(files::File(wav))
        ->getSettings()
        .setProperty(files::metadata::SampleNumberFormat, Variant(audio::NumberFormat::Int24), false);
    ASSERT_EQ(f.transcode(flac, wav, 48000.0, 2), "completed");
    // The expected length is worked out from the source's real frame count: 3.3 s are 145,530
    // frames, and 145,530 * 48,000 / 44,100 gives 158,400.
    const long long n = std::stoll(soxi("-s", flac));
    EXPECT_EQ(std::stoll(soxi("-s", wav)), (long long) std::llround(double(n) * 48000.0 / 44100.0));
    EXPECT_EQ(soxi("-r", wav), "48000");
    EXPECT_EQ(soxi("-b", wav), "24");
    ASSERT_EQ(run("sox " + quoted(flac) + " " + quoted(folder.file("ref.wav")) + " rate -v 48000").status, 0);
    // Two resamplers with different filters do not agree bit for bit, so the test bounds the error
    // instead: 60 dB means an error of about a thousandth of the signal's amplitude.
    EXPECT_GE(snrDb(soxRaw(folder.file("ref.wav"), folder), soxRaw(wav, folder)), 60.0);
    const auto probe = codectest::ffprobe(wav);
    bool titled = false;
    // The key is matched by a part of its name, so the title counts wherever ffprobe lists it in
    // its output.
    for (const auto& [key, value] : probe)
        titled = titled || (key.find("tags.title") != std::string::npos && value == "Sea Shanty");
    EXPECT_TRUE(titled) << "ffprobe shows the title";
}

TEST(TranscodeTask, ChainsLatencyAndLayouts)
{
    VELK_NEED_TOOLS("sox");
    velk::testsupport::TemporaryFolder folder("velk-transcode");
    ASSERT_TRUE(folder.valid());
    Fixture f;
    const auto [source, plain] = twoTones(f, folder, 48000.0);
    ASSERT_FALSE(plain.empty());

    // A single processor instead of a chain is applied.
    ASSERT_EQ(f.transcode(source, folder.file("half.wav"), 48000.0, 2, std::make_shared<FactorProcessor>(0.5f)),
              "completed");
    const std::vector<float> half = soxRaw(folder.file("half.wav"), folder);
    ASSERT_EQ(half.size(), plain.size());
    // The odd step visits both channels of the interleaved stereo: indices 0, 7 and 14 are left,
    // right and left. The tolerance is about three steps of a 16-bit sample, each 1/32768 or
    // roughly 3.05e-5.
    for (size_t i = 0; i < plain.size(); i += 7)
        ASSERT_NEAR(half[i], 0.5f * plain[i], 1e-4f) << i;

    // Latency is dropped: aligned and exactly as long.
    ASSERT_EQ(f.transcode(source, folder.file("late.wav"), 48000.0, 2, std::make_shared<DelayProcessor>(1024)),
              "completed");
    const std::vector<float> late = soxRaw(folder.file("late.wav"), folder);
    // A tail kept for the latency would add 1024 frames, or 2048 floats, here.
    ASSERT_EQ(late.size(), plain.size());
    // Length alone would not show a shift. At 48 kHz the 300 Hz tone repeats every 160 frames, so
    // audio 1024 frames late would be 6.4 periods off and fall far below 80 dB.
    EXPECT_GT(snrDb(plain, late), 80.0);

    // Stereo to mono takes the default mono mapping; kept channels stay two.
    ASSERT_EQ(f.transcode(source, folder.file("mono.wav"), 48000.0, 1), "completed");
    EXPECT_EQ(soxi("-c", folder.file("mono.wav")), "1");
    // One channel is asked for, but keepChannels is true and wins over it.
    ASSERT_EQ(f.transcode(source, folder.file("kept.wav"), 48000.0, 1, {}, true), "completed");
    EXPECT_EQ(soxi("-c", folder.file("kept.wav")), "2");

    // The target may be the source itself.
    const std::string same = folder.file("same.wav");
    // Works on a copy, because this transcode replaces its own input.
    std::filesystem::copy_file(source, same);
    ASSERT_EQ(f.transcode(same, same, 48000.0, 2), "completed");
    EXPECT_EQ(soxi("-r", same), "48000");
    // A match with the plain transcode over the whole length shows that the source was read to its
    // end before its content was replaced.
    EXPECT_GT(snrDb(plain, soxRaw(same, folder)), 80.0);
}

// A chain whose latency changes in the middle of the file stays aligned on
// both sides of the change, as the apply does.
TEST(TranscodeTask, ALatencyChangeIsFollowed)
{
    VELK_NEED_TOOLS("sox");
    velk::testsupport::TemporaryFolder folder("velk-transcode");
    ASSERT_TRUE(folder.valid());
    Fixture f;
    // Keeping the source's 44.1 kHz leaves resampling out, which is what allows the exact
    // comparison of samples below.
    const auto [source, plain] = twoTones(f, folder, 44100.0);
    ASSERT_FALSE(plain.empty());
    struct Shift
    {
        int from, to;
    };
    for (const Shift c : {Shift{1024, 3000}, Shift{3000, 1024}})
    {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        // The factory gets the same values as the instance passed in, because the test observes
        // the processor that the factory makes during the run.
        f.factory.shiftFrom = c.from;
        f.factory.shiftTo = c.to;
        f.factory.shiftAt = 30000;
        const std::string target = folder.file("shifted.wav");
        ASSERT_EQ(f.transcode(source, target, 44100.0, 2, std::make_shared<ShiftingDelay>(c.from, c.to, 30000)),
                  "completed");
        ASSERT_NE(f.factory.lastShifting, nullptr);
        // The position is taken from the processor itself rather than assumed to be the requested
        // 30,000.
        const long long at = f.factory.lastShifting->changedAt;
        ASSERT_GT(at, 0) << "the change happened";
        const std::vector<float> shifted = soxRaw(target, folder);
        ASSERT_EQ(shifted.size(), plain.size());
        // Interleaved stereo: frame k is at 2k and 2k + 1.
        const long long lostFrom = c.to < c.from ? at - c.from : at, lostTo = at - std::min(c.from, c.to);
        long long wrong = -1;
        // Stops at the first wrong sample, so a failure prints one frame number instead of
        // thousands of lines; -1 means that every sample matched.
        for (size_t i = 0; i < plain.size() && wrong < 0; ++i)
        {
            const long long frame = (long long) i / 2;
            const float want = frame >= lostFrom && frame < lostTo ? 0.0f : plain[i];
            if (shifted[i] != want)
                wrong = frame;
        }
        EXPECT_EQ(wrong, -1);
    }
}

TEST(TranscodeTask, FailuresAreReported)
{
    VELK_NEED_TOOLS("sox");
    velk::testsupport::TemporaryFolder folder("velk-transcode");
    ASSERT_TRUE(folder.valid());
    const std::string source = folder.file("in.wav");
    ASSERT_EQ(run("sox -n -r 44100 -c 1 -b 16 " + quoted(source) + " synth 1 sine 300").status, 0);
    Fixture f;
    // The parent directories do not exist, so the output file cannot be created.
    EXPECT_EQ(f.transcode(source, folder.file("missing/dir/out.wav"), 48000.0, 1),
              "failed:Unable to create new file.");
    // A chain that never outputs fails instead of spinning; the old target stays.
    const std::string target = folder.file("kept.wav");
    std::filesystem::copy_file(source, target);
    EXPECT_EQ(f.transcode(source, target, 48000.0, 1, std::make_shared<SilentSink>()),
              "failed:The effect did not deliver all of its audio.");
    // The old target is a 44.1 kHz copy of the source; a replaced one would report 48000.
    EXPECT_EQ(soxi("-r", target), "44100");
    // Searching backwards from position 0 can match just at the start, so this tests the prefix
    // and leaves the message's wording open.
    EXPECT_EQ(f.transcode(folder.file("nothing.wav"), folder.file("x.wav"), 48000.0, 1).rfind("failed:", 0), 0u);

    // A write that fails midway (a full disk, as a file-size limit) is
    // reported, and the old target keeps its bytes.
    const std::string old = folder.file("old.wav");
    const std::string oldBytes(100000, 'o');
    // The temporary stream closes at the end of this statement, so all 100,000 bytes are on disk
    // before the limit of 65,536 applies.
    std::ofstream(old, std::ios::binary) << oldBytes;
    std::string result;
    ASSERT_TRUE(withFileSizeLimit(65536, [&] { result = f.transcode(source, old, 48000.0, 1); }));
    EXPECT_EQ(result, "failed:Error occurred while encoding audio.");
    std::ifstream in(old, std::ios::binary);
    // The old content is no audio at all, so it is compared as raw bytes.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), oldBytes);
}

TEST(TranscodeTask, MarkersAndTitleFollowTheRateChange)
{
    VELK_NEED_TOOLS("sox", "ffprobe", "/usr/bin/python3");
    velk::testsupport::TemporaryFolder folder("velk-transcode");
    ASSERT_TRUE(folder.valid());
    const std::string source = folder.file("in.wav"), target = folder.file("out.wav");
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + quoted(source) + " synth 2 sine 440").status, 0);
    // Cue points at 44,100 and 66,150 with labels, and a title.
    ASSERT_TRUE(velk::cliptest::writeWaveMarkerScript(folder.file("cues.py")));
    // The script changes the source in place, so it has to run before the transcode.
    ASSERT_EQ(run("/usr/bin/python3 " + quoted(folder.file("cues.py")) + " " + quoted(source)).status, 0);
    Fixture f;
    ASSERT_EQ(f.transcode(source, target, 48000.0, 2), "completed");

    const std::string probe =
        run("ffprobe -v error -show_format -show_chapters -of flat " + quoted(target)).out;
    EXPECT_NE(probe.find("format.tags.title=\"Sea Shanty\""), std::string::npos) << probe;
    // The markers stay at the same times: 1 s and 1.5 s at the new rate.
    EXPECT_NE(probe.find("chapters.chapter.0.start=48000\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("chapters.chapter.0.tags.title=\"Verse\""), std::string::npos) << probe;
    // 66,150 * 48,000 / 44,100 = 72,000.
    EXPECT_NE(probe.find("chapters.chapter.1.start=72000\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("chapters.chapter.1.tags.title=\"Chorus\""), std::string::npos) << probe;
}
