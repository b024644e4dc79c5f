// Audio into and out of a session: the mixdown exported through the file
// formats' encoders and judged by sox, soxi, flac and ffprobe; files imported
// as clips at the session's rate; files split into stem tracks by a stand-in
// separation.

#include "core/files/FileFilter.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/AudioClip.h"
#include "multitrack/model/SessionFiles.h"
#include "multitrack/model/SessionTransfers.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/tests/support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <thread>

using namespace velk;
using namespace velk::editing;
namespace fs = std::filesystem;
namespace st = velk::editing::session_transfers;
using velk::audio::AudioFormat;
using velk::audio::Signal32;

namespace
{

// Runs sox on the file and reads its raw 32-bit floats from the pipe, channels interleaved. The
// path stands in single quotes, so blanks as in "Audio Files" hold. A pipe that does not open or a
// file sox cannot read gives an empty or short vector, so callers compare sizes before samples.
std::vector<float> soxSamples(const std::string& file)
{
    std::vector<float> samples;
    if (FILE* pipe = ::popen(("sox -V1 '" + file + "' -t f32 -").c_str(), "r"))
    {
        float buffer[4096];
        // fread counts whole floats and gives 0 at the end of the stream, which ends the loop; a
        // short read just appends fewer samples.
        for (size_t got; (got = std::fread(buffer, sizeof(float), 4096, pipe)) > 0;)
            samples.insert(samples.end(), buffer, buffer + got);
        ::pclose(pipe);
    }
    return samples;
}

// Collects what the tasks report.
struct Reports : BaseTask::Listener
{
    // Completion needs no record: the tests see it through waitForTasks.
    void taskCompleted(BaseTask*) override {}
    void taskFailed(BaseTask*, const std::string& message) override
    {
        // Tasks report from their own threads, hence the lock. The tests read failures without it,
        // but only after waitForTasks has returned true.
        const std::lock_guard lock(mutex);
        failures.push_back(message);
    }
    std::mutex mutex;
    std::vector<std::string> failures;
};

// Until the session runs no task and the started one is let go by all (its
// writers have finished their files then).
bool waitForTasks(Timeline& session, const std::weak_ptr<BaseTask>& started = {})
{
    // 6000 rounds of 10 ms give up after about 60 seconds, so a task that hangs fails the test
    // instead of blocking the run.
    for (int i = 0; i < 6000; ++i)
    {
        // Both conditions count: the session may already list no running task while a last holder
        // still keeps the task, and so its writers, alive. The default empty weak_ptr is expired
        // from the start, which leaves only the session's count.
        if (session.getNumRunningTasks() == 0 && started.expired())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A task's writers finish their files while the task is destroyed, which
// begins when the last holder lets go; each file is synced to disk before it
// takes its name, which on a busy disk takes seconds.
std::string finished(const std::string& file)
{
    for (int i = 0; i < 6000 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The path comes back even when the wait of about 60 seconds ran out, so the call can stand
    // inside a command string; the check on that command's output then fails.
    return file;
}

// A format that has no encoder.
class NoEncoderFormat : public files::BaseMediaFileFormat
{
public:
    std::string getName() const override { return "Silent Tape"; }
    files::FileFilter getFileFilter() const override { return files::FileFilter("Silent Tape", "tape"); }
    bool checkForMediaType(files::MediaFormatType) const override { return false; }
    bool canLoad() const override { return false; }
    // Claims it can save although the class overrides nothing that would make an encoder, so an
    // export gets past this answer and has to be refused when the encoder is created.
    bool canSave() const override { return true; }
};

// Stem s is (s + 1) / 20 of the input; set 0 is the input itself.
class ShareSeparation : public audio::BaseAudioProcessor
{
public:
    using BaseAudioProcessor::process;
    Signal32 process(const Signal32& input, bool) override { return input; }
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool) override
    {
        // The input takes index 0, so stem s ends up at outputs[s + 1] and the vector holds six
        // sets.
        outputs.assign(1, inputs[0]);
        for (int s = 0; s < 5; ++s)
        {
            Signal32 share = inputs[0];
            for (int c = 0; c < share.getNumOfChannels(); ++c)
                for (int k = 0; k < share.getNumOfSamples(); ++k)
                    share.getWritePointer(c)[k] *= float(s + 1) / 20.0f;
            outputs.push_back(share);
        }
    }
    std::string getName() const override { return "Shares"; }
    UUID getUniqueIdentifier() const override { return *UUID::fromString("5e551017-0001-4c00-8000-000000000001"); }
};

// Each test gets a fresh session with its own folder on disk, and the tasks it starts report into
// one shared list of failures. That list is not cleared between the steps of a test, so a failure
// in an early step also shows in later checks.
class Transfers : public ::testing::Test
{
public:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "soxi", "flac", "ffprobe");
        root = folder / "Interview";
        fs::create_directories(root / "Audio Files");
        fs::create_directories(root / "Peak Files");
        formats.registerDefaultFileFormats();
        session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(sessiontest::stereoFormat());
        // Imports write their clip files below this folder; a session without it is refused, as
        // the import test shows with its second session.
        session->setProperty(Timeline::sessionFolder, root.string(), true);
    }

    std::shared_ptr<files::BaseMediaFileFormat> formatFor(const std::string& extension)
    {
        // The format is picked by extension alone; no file named "x" has to exist.
        return formats.getFileFormatFromFile(files::File("x." + extension));
    }

    // Reads the session's own mix for [start, end) as the judge for exported files. The result is
    // interleaved left, right, left, right, the order soxSamples gives, so both vectors compare
    // index by index. The range has to fit an int.
    std::vector<float> render(int64_t start, int64_t end)
    {
        auto reader = session->createAudioReader(0);
        reader->setPosition(start);
        Signal32 block(2, int(end - start));
        reader->read(block);
        std::vector<float> out;
        for (int i = 0; i < block.getNumOfSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                out.push_back(block.getReadPointer(c)[i]);
        return out;
    }

    // Declared first and so destroyed last: the session and the formats are gone before the folder
    // object is.
    testsupport::TemporaryFolder folder;
    fs::path root;
    files::MediaFileFormatManager formats;
    std::shared_ptr<Timeline> session;
    Reports reports;
};
} // namespace

TEST_F(Transfers, TheMixdownExportsToTheFileFormats)
{
    session->addTrack();
    session->addTrack();
    sessiontest::placeClip(*session, 0, 0,
                           sessiontest::makeSoxFile((root / "Audio Files/a.wav").string(), 2, "synth 2 sine 300 vol 0.3"));
    // The second clip starts at 24000, inside the first one, so the mixdown has to sum both tracks
    // where they overlap.
    sessiontest::placeClip(*session, 1, 24000,
                           sessiontest::makeSoxFile((root / "Audio Files/b.wav").string(), 2, "synth 2 pinknoise vol 0.2"));
    const int64_t end = st::wholeExportEnd(*session);
    // A whole export runs 240000 samples past the last clip, which is 5 seconds at a rate of
    // 48000.
    EXPECT_EQ(end, session->getLength() + 240000);

    struct Case
    {
        const char* extension;
        int64_t start, end;
        // 1/32768 is one step of 16-bit audio; the extra 1e-6 leaves room for float rounding. MP3
        // is lossy, so its samples cannot be held to such a bound.
        double tolerance; // 0: not compared sample by sample
    };
    // The flac case starts at 44100 rather than 0, so an export that ignored its start would
    // differ from the judge; its file must hold 88200 - 44100 = 44100 samples per channel.
    for (const Case& c : {Case{"wav", 0, end, 1.0 / 32768 + 1e-6}, Case{"flac", 44100, 88200, 1.0 / 32768 + 1e-6},
                          Case{"mp3", 0, end, 0.0}})
    {
        SCOPED_TRACE(c.extension);
        const std::string file = (folder / (std::string("mix.") + c.extension)).string();
        auto format = formatFor(c.extension);
        ASSERT_NE(format, nullptr);
        const auto started = st::exportMixdown(*session, c.start, c.end, *format, file, &reports);
        ASSERT_TRUE(started.message.empty()) << started.message;
        // The result holds the task only weakly, so waiting here does not itself keep the task and
        // its unfinished file alive.
        ASSERT_TRUE(waitForTasks(*session, started.task));
        EXPECT_TRUE(reports.failures.empty());
        if (std::string(c.extension) == "mp3")
        {
            EXPECT_EQ(sessiontest::commandOutput("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + finished(file) + "'"),
                      "mp3");
            continue;
        }
        EXPECT_EQ(sessiontest::commandOutput("soxi -s '" + finished(file) + "'"), std::to_string(c.end - c.start));
        // flac -t decodes the whole file and checks it against its stored checksums, which a plain
        // sample count would not do.
        if (std::string(c.extension) == "flac")
            EXPECT_EQ(std::system(("flac -s -t '" + file + "'").c_str()), 0);
        const auto written = soxSamples(file);
        const auto judge = render(c.start, c.end);
        // Has to stop the test on a mismatch, since the loop below indexes written by the length
        // of judge.
        ASSERT_EQ(written.size(), judge.size());
        double worst = 0.0;
        for (size_t i = 0; i < judge.size(); ++i)
            worst = std::max(worst, std::fabs(double(written[i]) - judge[i]));
        EXPECT_LE(worst, c.tolerance);
    }

    // While an export waits or runs the session says so (playback stays off).
    struct Gate : BaseTask
    {
        void run() override
        {
            // Holds the task in its run until the test opens the gate, so the checks in between do
            // not depend on timing.
            while (!open.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            notifyTaskCompleted();
        }
        std::atomic<bool> open{false};
    };
    auto gate = std::make_shared<Gate>();
    session->startTask(gate);
    // A running task alone does not count as an export; only the one queued next turns the answer
    // to true.
    EXPECT_FALSE(session->isExporting());
    const auto queued = st::exportMixdown(*session, 0, end, *formatFor("wav"), (folder / "q.wav").string(), &reports);
    ASSERT_TRUE(queued.message.empty()) << queued.message;
    EXPECT_TRUE(session->isExporting());
    // The gate has to open before the wait, because waitForTasks also counts this task and would
    // otherwise run into its time limit.
    gate->open.store(true);
    ASSERT_TRUE(waitForTasks(*session, queued.task));
    EXPECT_FALSE(session->isExporting());

    NoEncoderFormat none;
    const auto refused = st::exportMixdown(*session, 0, end, none, (folder / "mix.tape").string(), &reports);
    // An expired task together with a message is how a refusal looks: nothing was started, and the
    // reason comes back at once instead of through the listener.
    EXPECT_TRUE(refused.task.expired());
    EXPECT_EQ(refused.message, "Unable to create Silent Tape encoder");
    // Start equals end, so the range [10, 10) holds no sample. The refusal comes before any file
    // is made, which the check for e.wav confirms.
    EXPECT_EQ(st::exportMixdown(*session, 10, 10, *formatFor("wav"), (folder / "e.wav").string(), &reports).message,
              "Unable to export because the time range is empty.");
    EXPECT_FALSE(fs::exists(folder / "e.wav"));
}

TEST_F(Transfers, AnImportedFileBecomesAClipAtTheSessionRate)
{
    session->addTrack();
    const std::string source = (folder / "Interview.flac").string();
    // One second of mono at 44100 Hz. At the session's rate of 48000 the same second is 48000
    // samples, the number expected below both of the clip and of the file.
    ASSERT_EQ(std::system(("sox -V1 -R -r 44100 -n -c 1 '" + source + "' synth 44100s sine 440 vol 0.4").c_str()), 0);
    const auto started = st::importFile(*session, formats, source, 0, 4800, &reports);
    ASSERT_TRUE(started.message.empty()) << started.message;
    ASSERT_EQ(started.clips.size(), 1u);
    const auto clip = started.clips[0];
    // Checked before the wait: the clip already has its final length, place and title while the
    // task may still be writing its audio.
    EXPECT_EQ(clip->mediaSource->getLength(), 48000);
    EXPECT_EQ(clip->timelineStart, 4800);
    EXPECT_EQ(clip->getProperty<std::string>(TimelineClip::title), "Interview");
    // The import is one undo step, and adding the track before it left none.
    EXPECT_EQ(session->getUndoNames().size(), 1u);
    ASSERT_TRUE(waitForTasks(*session, started.task));
    EXPECT_TRUE(reports.failures.empty());
    EXPECT_TRUE(clip->isReady());
    const std::string written = finished(clip->mediaSource->getAudioFile().getFullPath());
    // The clip plays a converted copy in the session's folder, not the source file that was
    // imported.
    EXPECT_EQ(fs::path(written).parent_path(), root / "Audio Files");
    EXPECT_EQ(sessiontest::commandOutput("soxi -s '" + written + "'"), "48000");
    EXPECT_EQ(sessiontest::commandOutput("soxi -b '" + written + "'"), "16") << "the session's resolution";
    EXPECT_EQ(sessiontest::commandOutput("soxi -c '" + written + "'"), "1");

    // Clip files that cannot be made: nothing changes.
    auto homeless = std::make_shared<Timeline>();
    // This session gets a render format and a track but no session folder, so there is no place
    // for the clip's file.
    homeless->setAudioRenderFormat(sessiontest::stereoFormat());
    homeless->addTrack();
    const auto refused = st::importFile(*homeless, formats, source, 0, 0, &reports);
    EXPECT_TRUE(refused.task.expired());
    EXPECT_EQ(refused.message, "Unable to create the file Interview.wav");
    // The refusal leaves neither a clip nor an undo step behind.
    EXPECT_TRUE(homeless->getTrack(0)->clips.empty());
    EXPECT_TRUE(homeless->getUndoNames().empty());
}

TEST_F(Transfers, AFileSplitsIntoStemTracks)
{
    session->addTrack();
    const std::string source = (folder / "Interview.wav").string();
    // 441000 samples at 44100 Hz are 10 seconds, so each stem clip must be 480000 samples long at
    // the session's 48000.
    ASSERT_EQ(std::system(("sox -V1 -R -r 44100 -n -c 2 '" + source + "' synth 441000s pinknoise vol 0.3").c_str()), 0);
    // The callback accepts whatever file it is given, so the empty model path passed below does no
    // harm and the test needs no models.
    st::Separation standIn{std::make_shared<ShareSeparation>(), [](const files::File&) { return true; }};
    const auto names = st::stemNames();

    struct Case
    {
        // Indices into stemNames(); a single one and all five are tried, to show that only the
        // chosen stems become tracks.
        std::vector<int32_t> stems;
    };
    for (const Case& c : {Case{{3}}, Case{{0, 1, 2, 3, 4}}})
    {
        SCOPED_TRACE(c.stems.size());
        const int before = session->getNumTracks();
        const auto started = st::importStems(*session, formats, source, c.stems, 0, 960, files::File(), &reports,
                                             &standIn);
        ASSERT_TRUE(started.message.empty()) << started.message;
        ASSERT_EQ(session->getNumTracks(), before + int(c.stems.size()));
        ASSERT_TRUE(waitForTasks(*session, started.task));
        EXPECT_TRUE(reports.failures.empty());
        for (size_t i = 0; i < c.stems.size(); ++i)
        {
            // The new tracks stand before those already there, in the order the stems were asked
            // for, so track i belongs to stems[i].
            const auto track = session->getTrack(int(i));
            const std::string stem = names[size_t(c.stems[i])];
            EXPECT_EQ(track->getProperty<std::string>(TimelineTrack::trackName), stem);
            ASSERT_EQ(track->clips.size(), 1u);
            const auto& clip = track->clips[0];
            EXPECT_EQ(clip->getProperty<std::string>(TimelineClip::title), "Interview - " + stem);
            EXPECT_EQ(clip->mediaSource->getLength(), 480000);
            EXPECT_EQ(clip->timelineStart, 960);
            EXPECT_EQ(sessiontest::commandOutput("soxi -s '" + finished(clip->mediaSource->getAudioFile().getFullPath()) + "'"), "480000");
        }
        if (c.stems.size() == 5)
        {
            // Hues i/5 at saturation and brightness 0.8, as Python's
            // colorsys.hsv_to_rgb gives them.
            const uint32_t hues[5] = {0xffcc2929u, 0xffabcc29u, 0xff29cc6au, 0xff296accu, 0xffab29ccu};
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(session->getTrack(i)->getProperty<uint32_t>(TimelineTrack::color), hues[i]) << i;
        }
        // Also puts the session back for the next case, which counts on its new tracks starting at
        // index 0 again.
        ASSERT_TRUE(session->undo(1));
        EXPECT_EQ(session->getNumTracks(), before) << "one undo removes every new track";
    }

    // No models: the task fails and the clips keep its text.
    const auto started = st::importStems(*session, formats, source, {0, 3}, 0, 0, files::File(folder / "no-models"),
                                         &reports);
    // Started (the task may already have failed and been let go).
    ASSERT_TRUE(started.message.empty()) << started.message;
    // Without this the loop over the clips below could pass by checking nothing.
    ASSERT_FALSE(started.clips.empty());
    ASSERT_TRUE(waitForTasks(*session, started.task));
    // Both cases above ended without a failure, so the one entry in the shared list comes from
    // this task.
    ASSERT_EQ(reports.failures.size(), 1u);
    EXPECT_EQ(reports.failures[0], "Unable to load model files.");
    for (const auto& clip : started.clips)
        EXPECT_EQ(clip->getStatusText(), "Unable to load model files.");

    // An empty choice of stems is refused by message at once, before models are looked for.
    EXPECT_EQ(st::importStems(*session, formats, source, {}, 0, 0, files::File(), &reports).message,
              "No stems selected for import");
}

// A clip three times its source goes to the wave editor as the audio it
// plays (the range repeated, no fades), and its edited audio comes back as
// one new clip in its place with the old fades, in one undo step.
TEST_F(Transfers, AClipGoesToTheWaveEditorAndComesBackEdited)
{
    session->addTrack();
    const std::string tone = (folder / "Tone.wav").string();
    ASSERT_EQ(std::system(("sox -V1 -R -n -r 48000 -c 2 -b 16 '" + tone + "' synth 48000s sine 440 vol 0.5").c_str()), 0);
    auto clip = sessiontest::placeClip(*session, 0, 96000, tone);
    // The bounds run from 96000 to 240000, three times the 48000 samples of the source, so the
    // clip has to repeat it to fill them.
    session->setClipBounds(clip, 96000, 96000 + 3 * 48000);
    clip->setProperty(TimelineClip::title, std::string("Tone"), true);
    // A fade, a curvature and a cross-fade function are set so that the test can tell whether they
    // survive the round trip.
    clip->setProperty(TimelineClip::startFadeLength, int64_t(4800), true);
    clip->setProperty(TimelineClip::endCurvature, 0.3f, true);
    clip->setProperty(TimelineClip::crossFadeFunction, int32_t(2), true);

    const std::string repeated = (folder / "Repeated.wav").string();
    // "repeat 2" adds two passes to the first, giving 3 * 48000 = 144000 frames; 32-bit floats
    // hold the 16-bit source exactly.
    ASSERT_EQ(std::system(("sox -V1 '" + tone + "' -e floating-point -b 32 '" + repeated + "' repeat 2").c_str()), 0);
    const auto expected = soxSamples(repeated);
    ASSERT_EQ(expected.size(), size_t(2 * 144000));
    auto lent = st::audioClipOf(*clip, *session);
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(lent->getLength(), 144000);
    EXPECT_EQ(lent->getProperty<std::string>(1, ""), "Tessiva");
    // Property 4 carries the id of the session clip; it is the link by which the edited audio
    // finds its place again.
    EXPECT_EQ(lent->getProperty<std::string>(4, ""), clip->clipId.toString());
    {
        auto reader = lent->createAudioReader(0);
        Signal32 block(2, 144000);
        reader->read(block);
        double worst = 0;
        // Every frame is compared, the first 4800 included, so a start fade rendered into the lent
        // audio would show here.
        for (int i = 0; i < 144000; ++i)
            for (int c = 0; c < 2; ++c)
                worst = std::max(worst, double(std::abs(block.getReadPointer(c)[i] - expected[size_t(2 * i + c)])));
        EXPECT_LT(worst, 1e-4) << "the lent clip is not the repeated source";
    }

    // The wave editor's "Volume..." at -6 dB, as sox makes it.
    const std::string quieter = (folder / "Quieter.wav").string();
    // -6 dB as a factor is 10^(-6/20), about 0.501187.
    ASSERT_EQ(std::system(("sox -V1 '" + repeated + "' '" + quieter + "' vol 0.501187").c_str()), 0);
    auto edited = st::audioClipOf(*sessiontest::clipOfFile(0, 0, quieter), *session);
    ASSERT_NE(edited, nullptr);
    // The edited clip is made from another file, so it has to be given the id of the clip it
    // replaces.
    edited->setProperty(4, clip->clipId.toString(), false);
    edited->setProperty(audio::AudioClip::ShownNameProperty, std::string("Tone (edited)"), false);
    const size_t undosBefore = session->getUndoNames().size();
    const auto back = st::returnEditedClip(*session, edited, &reports);
    ASSERT_EQ(back.clips.size(), 1u) << back.message;
    ASSERT_TRUE(waitForTasks(*session, back.task));
    EXPECT_TRUE(reports.failures.empty());
    ASSERT_EQ(session->getTrack(0)->clips.size(), 1u);
    const auto now = session->getTrack(0)->clips[0];
    // The edit arrives as a new clip with its own id; the old one is left unchanged so that undo
    // can put it back.
    EXPECT_NE(now->clipId, clip->clipId);
    EXPECT_EQ(now->timelineStart, 96000);
    EXPECT_EQ(now->timelineEnd, 96000 + 144000);
    EXPECT_EQ(now->getProperty<std::string>(TimelineClip::title), "Tone (edited)");
    EXPECT_EQ(now->getProperty<int64_t>(TimelineClip::startFadeLength, 0), 4800);
    EXPECT_FLOAT_EQ(now->getProperty<float>(TimelineClip::endCurvature, 0.0f), 0.3f);
    EXPECT_EQ(now->getProperty<int32_t>(TimelineClip::crossFadeFunction, 0), 2);
    EXPECT_EQ(session->getUndoNames().size(), undosBefore + 1);
    // The undo names run from newest to oldest, so the step just made is at the front.
    EXPECT_EQ(session->getUndoNames().front(), "Edited clip");
    const std::string written = finished(now->mediaSource->getAudioFile().getFullPath());
    EXPECT_EQ(sessiontest::commandOutput("soxi -s '" + written + "'"), "144000");
    const auto want = soxSamples(quieter), got = soxSamples(written);
    ASSERT_EQ(got.size(), want.size());
    double worst = 0;
    for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, double(std::abs(got[i] - want[i])));
    // 1e-4 is a little over three steps of 16-bit audio (3 / 32768 is about 0.00009), enough for
    // rounding but far below an audible change of level.
    EXPECT_LT(worst, 1e-4) << "the rendered clip is not sox's -6 dB";

    session->undo(1);
    ASSERT_EQ(session->getTrack(0)->clips.size(), 1u);
    EXPECT_EQ(session->getTrack(0)->clips[0]->clipId, clip->clipId) << "undo brings the old clip back";

    // A clip that is gone from its session changes nothing.
    session->removeClip(session->getTrack(0)->clips[0]);
    const auto orphan = st::returnEditedClip(*session, edited, &reports);
    EXPECT_TRUE(orphan.clips.empty());
    EXPECT_FALSE(orphan.message.empty());
    // The undo above brought the list back to this size, so the equal count shows that the refused
    // return recorded no step.
    EXPECT_EQ(session->getUndoNames().size(), undosBefore);
}
