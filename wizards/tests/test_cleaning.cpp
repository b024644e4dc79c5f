// The cleaning wizard's work without windows, judged by sox, soxi, ffprobe
// and numpy: a "record" of three tones with hum, clicks and noise, cut into
// a 48 kHz mono and a 44.1 kHz stereo file, imported, split into tracks and
// exported as an album through copies of the restoration chain.

#include "core/Anchor.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/TransferTasks.h"
#include "document/tests/support/TaskTestSupport.h"
#include "effects/more/VolumeProcessor.h"
#include "dsp/restoration/Zuverozr.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "formats/tests/CodecTestSupport.h"
#include "recording/AudioCDRecorder.h"
#include "wizards/CleaningSession.h"
#include "wizards/tests/support/WizardTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <set>
#include <thread>

using namespace velk;
using namespace velk::wizards;
using codectest::quoted;
using codectest::run;
namespace fs = std::filesystem;

namespace
{
using wizardtest::EffectsFactory;

constexpr double toneSeconds = 6.0, gapSeconds = 3.0, cutSeconds = toneSeconds * 2 + gapSeconds * 1.5;

// Three tones with gaps, 50 Hz hum at -30 dB, clicks inside the tones and
// pink noise at -50 dB, cut at the middle of the second gap into a 48 kHz
// mono file and a 44.1 kHz stereo file.
void makeRecord(const velk::testsupport::TemporaryFolder& tmp)
{
    std::string tones;
    for (const char* f : {"440", "660", "880"})
    {
        const std::string tone = tmp.file(std::string("tone") + f + ".wav");
        ASSERT_EQ(run("sox -n -r 44100 -c 1 -b 32 -e float " + quoted(tone) + " synth " +
                      std::to_string(toneSeconds) + " sine " + f + " vol 0.4 pad 0 " + std::to_string(gapSeconds))
                      .status,
                  0);
        tones += quoted(tone) + " ";
    }
    const std::string music = tmp.file("music.wav"), hum = tmp.file("hum.wav"), noise = tmp.file("noise.wav"),
                      record = tmp.file("record.wav");
    ASSERT_EQ(run("sox " + tones + quoted(music)).status, 0);
    std::string length = run("soxi -D " + quoted(music)).out;
    while (!length.empty() && (length.back() == '\n' || length.back() == ' '))
        length.pop_back();
    ASSERT_EQ(run("sox -n -r 44100 -c 1 -b 32 -e float " + quoted(hum) + " synth " + length + " sine 50 vol -30dB").status, 0);
    ASSERT_EQ(run("sox -n -r 44100 -c 1 -b 32 -e float " + quoted(noise) + " synth " + length + " pinknoise vol -50dB")
                  .status,
              0);
    ASSERT_EQ(run("sox -m " + quoted(music) + " " + quoted(hum) + " " + quoted(noise) + " " + quoted(record)).status, 0);
    // Twenty clicks inside the tones.
    std::vector<float> samples = cliptest::rawFloats((run("sox " + quoted(record) + " -t f32 " +
                                                          quoted(tmp.file("record.raw"))),
                                                      tmp.file("record.raw")));
    for (int i = 0; i < 20; ++i)
    {
        const double at = (i % 3) * (toneSeconds + gapSeconds) + 0.5 + (i / 3) * 0.7;
        samples[size_t(at * 44100)] = 0.95f;
    }
    {
        std::ofstream raw(tmp.file("clicked.raw"), std::ios::binary);
        raw.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    }
    const std::string clicked = "-t f32 -r 44100 -c 1 " + quoted(tmp.file("clicked.raw"));
    ASSERT_EQ(run("sox " + clicked + " -r 48000 -b 24 " + quoted(tmp.file("side a.wav")) + " trim 0 " +
                  std::to_string(cutSeconds) + " rate -v 48000")
                  .status,
              0);
    ASSERT_EQ(run("sox " + clicked + " -b 24 " + quoted(tmp.file("side b.wav")) + " trim " + std::to_string(cutSeconds) +
                  " remix 1 1")
                  .status,
              0);
}

std::vector<float> fileFloats(const fs::path& file, const velk::testsupport::TemporaryFolder& tmp)
{
    EXPECT_EQ(run("sox " + quoted(file.string()) + " -t f32 " + quoted(tmp.file("file.raw"))).status, 0);
    return cliptest::rawFloats(tmp.file("file.raw"));
}

std::string tag(const fs::path& file, const std::string& key)
{
    std::string out = run("ffprobe -v error -show_entries format_tags=" + key + " -of default=nw=1:nk=1 " +
                          quoted(file.string()))
                          .out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// A fresh copy of the chain run over one track, read the way an export reads it.
std::vector<float> headlessTrack(const CleaningSession& session, const CleaningSession::Track& track)
{
    auto reader = session.createTrackReader(track, session.copyChain());
    const long long length = track.range.end - track.range.start;
    std::vector<float> out;
    audio::Signal32 block(2, 4096);
    for (long long done = 0; done < length; done += block.getNumOfSamples())
    {
        reader->read(block);
        const long long n = std::min<long long>(block.getNumOfSamples(), length - done);
        for (long long i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                out.push_back(block.getReadPointer(c)[i]);
    }
    return out;
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return INFINITY;
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// The level of 50 Hz in a file, in dB, by numpy.
double humLevel(const fs::path& file, const velk::testsupport::TemporaryFolder& tmp)
{
    const std::string raw = tmp.file("hum.raw");
    EXPECT_EQ(run("sox " + quoted(file.string()) + " -t f32 -c 1 " + quoted(raw) + " remix 1").status, 0);
    const std::string script = "import numpy as n\n"
                               "x=n.fromfile('" + raw + "',dtype=n.float32)\n"
                               "x=x[44100:]*n.hanning(len(x)-44100)\n"
                               "s=n.abs(n.fft.rfft(x))\n"
                               "f=n.fft.rfftfreq(len(x),1/44100)\n"
                               "print(20*n.log10(s[n.argmin(n.abs(f-50))]+1e-12))\n";
    {
        std::ofstream(tmp.file("hum.py")) << script;
    }
    return std::stod(run("/usr/bin/python3 " + quoted(tmp.file("hum.py"))).out);
}

struct Fixture
{
    Fixture() { formats.registerDefaultFileFormats(); }
    // A sox-made file imported into the session, which then waits for it.
    static void importMade(CleaningSession& session, const velk::testsupport::TemporaryFolder& tmp,
                           const std::string& synth)
    {
        ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + quoted(tmp.file("in.wav")) + " synth " + synth).status, 0);
        std::string error;
        ASSERT_TRUE(session.importFile(tmp.file("in.wav"), error)) << error;
        ASSERT_TRUE(session.waitUntilIdle(60000));
    }
    std::shared_ptr<files::BaseMediaFileFormat> floatWave()
    {
        auto wave = formats.getFileFormatFromFile(files::File("x.wav"));
        wave->getSettings().setProperty(files::metadata::SampleNumberFormat, Variant(audio::NumberFormat::Float32), true);
        return wave;
    }
    files::MediaFileFormatManager formats;
    EffectsFactory factory;
};
} // namespace

TEST(CleaningSession, ImportsDetectsTracksAndExportsAnAlbumThroughItsOwnChainCopy)
{
    VELK_NEED_TOOLS("sox", "soxi", "ffprobe", "/usr/bin/python3");
    velk::testsupport::TemporaryFolder tmp("velk-cleaning");
    ASSERT_TRUE(tmp.valid());
    makeRecord(tmp);
    Fixture f;
    CleaningSession session(f.formats, f.factory);

    // Two files in one step: appended in order, converted, each at a split named after it.
    std::string error;
    ASSERT_TRUE(session.importFile(tmp.file("side a.wav"), error)) << error;
    ASSERT_TRUE(session.importFile(tmp.file("side b.wav"), error)) << error;
    EXPECT_FALSE(session.importFile(tmp.file("missing.wav"), error));
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(session.waitUntilIdle(120000));
    const auto& clip = session.getClip();
    EXPECT_EQ(clip->getAudioFormat(), session.getFormat());
    const long long cut = std::llround(cutSeconds * 44100);
    const long long total = std::llround((toneSeconds + gapSeconds) * 3 * 44100);
    EXPECT_NEAR(double(clip->getLength()), double(total), 2.0);
    auto tracks = session.getTracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].title, "side a");
    EXPECT_EQ(tracks[0].range.start, 0);
    EXPECT_EQ(tracks[1].title, "side b");
    EXPECT_NEAR(double(tracks[1].range.start), double(cut), 1.0);
    const long long sideB = tracks[1].range.start;

    // Detection replaces the splits only: a label survives, one undo brings the old splits back.
    auto label = Anchor::create(AnchorType::Marker, 1000, 0);
    label->setName("pasted label");
    clip->AnchorSupport::addAnchor(label);
    session.startTrackDetection(2.0f, 4.0f, -30.0f);
    ASSERT_TRUE(session.waitUntilIdle(120000));
    tracks = session.getTracks();
    ASSERT_EQ(tracks.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(tracks[size_t(i)].title, "Track" + std::to_string(i + 1));
        EXPECT_NEAR(double(tracks[size_t(i)].range.start) / 44100.0, i * (toneSeconds + gapSeconds), 0.1);
    }
    EXPECT_EQ(clip->getAnchorList({AnchorType::Marker}).size(), 1u);
    ASSERT_TRUE(clip->undo(1));
    ASSERT_EQ(session.getTracks().size(), 2u);
    EXPECT_EQ(session.getTracks()[1].title, "side b");
    EXPECT_EQ(clip->getAnchorList({AnchorType::Marker}).size(), 1u);
    ASSERT_TRUE(clip->redo(1));
    tracks = session.getTracks();
    ASSERT_EQ(tracks.size(), 3u);

    // With hum removal and the user's Volume at -6 dB.
    session.getRestorationChain().setBypassed(CleaningSession::humRepairIndex, false);
    auto volume = std::make_shared<audio::VolumeProcessor>();
    volume->setParameterValue(audio::VolumeProcessor::VolumeLevel, -6.0f);
    session.getUserChain()->addProcessor(0, volume);
    ASSERT_TRUE(session.startExport(tmp.path(), "Live 1979", f.floatWave(), error)) << error;
    // The run reads its own copy: changes now reach neither the files nor the run.
    session.getRestorationChain().setBypassed(CleaningSession::humRepairIndex, true);
    ASSERT_TRUE(session.waitUntilIdle(300000));
    session.getRestorationChain().setBypassed(CleaningSession::humRepairIndex, false);
    EXPECT_FALSE(session.isExporting());
    EXPECT_TRUE(session.hasExported());

    const fs::path album = tmp.path() / "Live 1979";
    for (int i = 0; i < 3; ++i)
    {
        const fs::path file = album / ("Track" + std::to_string(i + 1) + ".wav");
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(run("soxi -r " + quoted(file.string())).out, "44100\n");
        EXPECT_EQ(run("soxi -c " + quoted(file.string())).out, "2\n");
        EXPECT_EQ(tag(file, "title"), "Track" + std::to_string(i + 1));
        EXPECT_EQ(tag(file, "album"), "Live 1979");
        EXPECT_LE(maxDifference(fileFloats(file, tmp), headlessTrack(session, tracks[size_t(i)])), 1e-5f) << file;
    }
    const auto& log = session.getLog();
    const auto last = log.get(log.size() - 1);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->source, "All");
    EXPECT_EQ(last->message, "Completed (0 errors and 0 warnings).");
    EXPECT_FLOAT_EQ(session.getTotalProgress(), 0.99999f);

    // 50 Hz fell by at least 20 dB against the same track without hum removal.
    session.getRestorationChain().setBypassed(CleaningSession::humRepairIndex, true);
    ASSERT_TRUE(session.startExport(tmp.path(), "With hum", f.floatWave(), error)) << error;
    ASSERT_TRUE(session.waitUntilIdle(300000));
    const double before = humLevel(tmp.path() / "With hum" / "Track1.wav", tmp);
    const double after = humLevel(album / "Track1.wav", tmp);
    EXPECT_GE(before - after, 20.0) << before << " dB before, " << after << " dB after";
    std::cout << "50 Hz: " << before << " dB before, " << after << " dB after\n";

    // Without hum removal the chain passes the audio at -6 dB, in time and to
    // its last sample: the last track against sox on the stereo file it came from.
    const auto& third = tracks[2];
    const std::string reference = tmp.file("reference.wav");
    ASSERT_EQ(run("sox " + quoted(tmp.file("side b.wav")) + " -e float -b 32 " + quoted(reference) + " trim " +
                  std::to_string(third.range.start - sideB) + "s " +
                  std::to_string(third.range.end - third.range.start) + "s vol -6dB")
                  .status,
              0);
    const auto produced = fileFloats(tmp.path() / "With hum" / "Track3.wav", tmp);
    const auto expected = fileFloats(reference, tmp);
    ASSERT_EQ(produced.size(), expected.size());
    EXPECT_GE(cliptest::snrDb(expected, produced), 60.0);
}

TEST(CleaningSession, TrackNamesStayInsideTheAlbumAndNeverOverwrite)
{
    VELK_NEED_TOOLS("sox");
    velk::testsupport::TemporaryFolder tmp("velk-cleaningnames");
    ASSERT_TRUE(tmp.valid());
    Fixture f;
    CleaningSession session(f.formats, f.factory);
    Fixture::importMade(session, tmp, "5 sine 440 vol 0.3");
    std::string error;
    const auto& clip = session.getClip();
    clip->AnchorSupport::clearAnchors({AnchorType::TrackSplit});
    // Titles as a user or a detection may leave them; an empty last track.
    const struct
    {
        long long position;
        const char* title;
    } splits[] = {{0, "../x"}, {44100, "Intro"}, {88200, "Intro"}, {132300, ""}, {176400, "Kept"}, {220500, "End"}};
    for (const auto& s : splits)
    {
        auto a = Anchor::create(AnchorType::TrackSplit, s.position, 0);
        a->setName(s.title);
        clip->AnchorSupport::addAnchor(a);
    }
    const fs::path album = CleaningSession::albumFolder(tmp.path(), "../Best/of");
    EXPECT_EQ(album.parent_path(), tmp.path());
    fs::create_directories(album);
    std::ofstream(album / "Kept.wav") << "keep me";
    ASSERT_TRUE(session.startExport(tmp.path(), "../Best/of", f.formats.getFileFormatFromFile(files::File("x.wav")),
                                    error))
        << error;
    ASSERT_TRUE(session.waitUntilIdle(60000));
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(album))
        written.insert(entry.path().filename().string());
    // The last split lies at the clip's end: its empty track gives no file.
    EXPECT_EQ(written, (std::set<std::string>{"___x.wav", "Intro.wav", "Intro 2.wav", "Track4.wav", "Kept.wav"}));
    std::ifstream kept(album / "Kept.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    int errors = 0, warnings = 0;
    session.getLog().countMessages(errors, warnings);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(session.getLog().snapshot().front().message, "File already exists.");
    // The existing file is an error of the run, counted in its summary.
    EXPECT_EQ(session.getLog().get(session.getLog().size() - 1)->message, "Completed (1 errors and 0 warnings).");
}

TEST(CleaningSession, BurnsTheTracksThroughTheChainToADiscImage)
{
    VELK_NEED_TOOLS("sox", "cdrdao", "cd-info");
    velk::testsupport::TemporaryFolder tmp("velk-cleaningburn");
    ASSERT_TRUE(tmp.valid());
    Fixture f;
    CleaningSession session(f.formats, f.factory);
    Fixture::importMade(session, tmp, "6 sine 440 sine 50 vol 0.3");
    const auto& clip = session.getClip();
    // Tracks of 2 s, 1.5 s and 2.5 s (the last not a whole number of frames).
    for (const auto& [position, name] : {std::pair{88200LL, "two"}, std::pair{154350LL, "three"}})
    {
        auto a = Anchor::create(AnchorType::TrackSplit, position, 0);
        a->setName(name);
        clip->AnchorSupport::addAnchor(a);
    }
    clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::TrackSplit, 264600, 0)); // at the end: empty
    session.getRestorationChain().setBypassed(CleaningSession::humRepairIndex, false);
    const auto tracks = session.getTracks();
    ASSERT_EQ(tracks.size(), 4u);

    const fs::path image = tmp.path() / "image";
    fs::create_directories(image);
    auto backend = std::make_shared<cd::DiscImageRecorder>(image.string());
    cd::AudioCDRecorder recorder({backend});
    recorder.layout = session.makeCdLayout();
    ASSERT_EQ(recorder.layout->getTracks().size(), 3u);
    recorder.speed = 600; // 8X
    struct Done : BaseTask::Listener
    {
        std::atomic<int> ended{0};
        std::string failure;
        void taskCompleted(BaseTask*) override { ended = 1; }
        void taskFailed(BaseTask*, const std::string& message) override
        {
            failure = message;
            ended = 2;
        }
    } done;
    recorder.listeners.push_back(&done);
    recorder.startBurning(false);
    for (int i = 0; i < 6000 && done.ended == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(done.ended.load(), 1) << done.failure;

    int status = 0;
    const auto toc = run("cd " + quoted(image.string()) + " && cdrdao show-toc disc.toc");
    SCOPED_TRACE(toc.out);
    EXPECT_EQ(toc.status, 0);
    size_t pregaps = 0;
    for (size_t at = toc.out.find("PREGAP 00:02:00(   150)"); at != std::string::npos;
         at = toc.out.find("PREGAP 00:02:00(   150)", at + 1))
        ++pregaps;
    EXPECT_EQ(pregaps, 3u);
    const auto info = run("cd-info --no-cddb --no-device-info --cue-file " + quoted((image / "disc.cue").string()));
    for (const char* line : {"  1: ", "  2: ", "  3: "})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
    EXPECT_EQ(info.out.find("  4: "), std::string::npos);
    (void) status;

    // Every sector: the pre-gap's zeros, then a fresh chain copy's output in 16 bits.
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < 3; ++i)
    {
        expected.insert(expected.end(), size_t(150) * cd::bytesPerFrame, 0);
        for (float sample : headlessTrack(session, tracks[i]))
        {
            const int16_t word = cd::toPcm16(sample);
            expected.push_back(uint8_t(uint16_t(word) & 0xff));
            expected.push_back(uint8_t(uint16_t(word) >> 8));
        }
        expected.resize((expected.size() + cd::bytesPerFrame - 1) / cd::bytesPerFrame * cd::bytesPerFrame, 0);
    }
    std::ifstream in(image / "disc.bin", std::ios::binary);
    const std::vector<uint8_t> bin((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bin.size(), expected.size());
    size_t differing = 0;
    for (size_t i = 0; i < bin.size(); ++i)
        differing += bin[i] != expected[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u);
}

TEST(CleaningSession, AnAlertForAFailedTaskLetsTheReportsBehindItThrough)
{
    VELK_NEED_TOOLS("sox");
    velk::testsupport::TemporaryFolder tmp("velk-cleaningalert");
    ASSERT_TRUE(tmp.valid());
    Fixture f;
    CleaningSession session(f.formats, f.factory);
    Fixture::importMade(session, tmp, "3 pinknoise vol 0.1");
    std::string error;
    // A noise estimate cancelled before it runs fails; the one behind it completes.
    session.startNoiseEstimation(true, Selection());
    for (const auto& task : session.getClip()->getRunningTasks())
        task->cancel();
    session.startNoiseEstimation(true, Selection());
    ASSERT_TRUE(session.waitUntilIdle(60000));
    auto& noise = session.getRepair(CleaningSession::noiseRepairIndex);
    EXPECT_EQ(noise.getParameterValue(audio::Zuverozr::NoiseProfileModeIndex), 0.0f) << "not before delivery";
    // The alert runs a loop of its own that delivers again, as a modal box does.
    std::vector<std::string> order;
    session.deliver([&](const std::string& message) {
        order.push_back("alert: " + message);
        session.deliver([&](const std::string& other) { order.push_back("second alert: " + other); });
        order.push_back(noise.getParameterValue(audio::Zuverozr::NoiseProfileModeIndex) == 1.0f
                            ? "profile taken over inside the alert's loop"
                            : "profile still waiting");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"alert: The task was cancelled.", "profile taken over inside the alert's loop"}));
}

// A recording committed while imports still wait lands after them, and the
// next import after the recording: each piece starts at its own split, none
// adds an undo step, and no detection renames the files' splits.
TEST(CleaningSession, ARecordingBetweenQueuedImportsKeepsTheOrderTheyCameIn)
{
    VELK_NEED_TOOLS("sox");
    velk::testsupport::TemporaryFolder tmp("velk-cleaningorder");
    ASSERT_TRUE(tmp.valid());
    Fixture f;
    CleaningSession session(f.formats, f.factory);
    const auto& clip = session.getClip();
    // Constant levels tell the pieces apart: a 1 s, the recording 0.5 s, b 0.25 s.
    const auto make = [&](const char* name, const char* seconds, const char* level) {
        const std::string file = tmp.file(std::string(name) + ".wav");
        EXPECT_EQ(run("sox -n -r 44100 -c 2 -b 32 -e float " + quoted(file) + " synth " + seconds + " sine 0 dcshift " + level).status, 0);
        return file;
    };
    const std::string a = make("a", "1", "0.2"), recorded = make("take", "0.5", "0.4"), b = make("b", "0.25", "0.8");
    auto gate = std::make_shared<cliptest::GateTask>();
    clip->startTask(gate);
    std::string error;
    ASSERT_TRUE(session.importFile(a, error)) << error;
    // The record page's commit: the recording goes in at the clip's length now.
    ASSERT_EQ(clip->getLength(), 0);
    {
        auto decoder = f.formats.createAudioDecoderFromFile(files::File(recorded), error, nullptr);
        ASSERT_NE(decoder, nullptr) << error;
        editing::ImportAudioTask take("take", decoder, 0, decoder->getNumOfSourceSamples(), clip, 0, nullptr);
        take.run();
    }
    ASSERT_EQ(clip->getLength(), 22050);
    const auto undoBefore = clip->getUndoNames();
    session.recordingInserted(0, 22050);
    ASSERT_TRUE(session.importFile(b, error)) << error;
    gate->open();
    ASSERT_TRUE(session.waitUntilIdle(60000));

    ASSERT_EQ(clip->getLength(), 44100 + 22050 + 11025);
    auto reader = clip->createAudioReader(0);
    audio::Signal32 all(2, int(clip->getLength()));
    reader->read(all);
    const struct
    {
        long long from, to;
        float level;
    } pieces[] = {{0, 44100, 0.2f}, {44100, 66150, 0.4f}, {66150, 77175, 0.8f}};
    // Away from the joins, which the clip smooths.
    constexpr long long join = 512;
    for (const auto& p : pieces)
    {
        int wrong = 0;
        for (long long k = p.from + join; k < p.to - join; ++k)
            wrong += std::fabs(all.getReadPointer(0)[k] - p.level) > 1e-4f ? 1 : 0;
        EXPECT_EQ(wrong, 0) << "piece at level " << p.level << " over " << p.from << "-" << p.to;
    }
    std::vector<std::pair<long long, std::string>> splits;
    for (const auto& t : session.getTracks())
        splits.emplace_back(t.range.start, t.title);
    EXPECT_EQ(splits, (std::vector<std::pair<long long, std::string>>{{0, "a"}, {44100, ""}, {66150, "b"}}));
    // Only the import into audio is a step (the first import and the take
    // went into an empty clip); neither the split nor a detection added one.
    EXPECT_EQ(undoBefore.size(), 0u);
    EXPECT_EQ(clip->getUndoNames(), (std::list<std::string>{"Import audio"}));
}
