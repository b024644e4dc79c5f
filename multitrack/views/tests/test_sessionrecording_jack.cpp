// Recording takes in a session tab on a private JACK server (dummy driver,
// 48 kHz, period 256). The probe feeds the engine's inputs a sawtooth that
// counts frames, so the take's WAV, read by sox, must hold exactly the fed
// frames one after the other from where the take starts (while the server
// reports no xrun; each one may move the rest of the take once). Also: a
// take while the session plays, a selection and a preview's stop in the
// middle of a take, a refused start, and the record button's mono or stereo
// menu.

#include "JackTestSupport.h"
#include "Applications/Tessiva/BaseApplication.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "multitrack/model/tests/support/SessionFixtures.h"
#include "multitrack/views/SessionDocumentView.h"
#include "multitrack/views/TrackRecordArm.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>

using namespace velk;
using namespace velk::editing;
using namespace velk::jacktest;
using namespace velk::editing::sessiontest;
using velk::audio::AudioIO;
using velk::audio::PlaybackState;
using velk::audio::RecordingState;

namespace
{
constexpr int rate = 48000;
constexpr int period = 256;

// Exact in 32-bit floats: a sawtooth of the frame number, the right channel
// 12345 frames ahead, so a lost, repeated or swapped frame shows.
float fed(int64_t frame, int channel)
{
    const int64_t f = frame + (channel == 1 ? 12345 : 0);
    return float(int((f % 65536 + 65536) % 65536) - 32768) / 32768.0f;
}

// The frame whose left sample is the value (modulo the sawtooth's period).
int64_t frameOfLeft(float value)
{
    return int64_t(std::lround(double(value) * 32768.0)) + 32768;
}

// The frame nearest `near` whose sample of the channel is the value.
int64_t frameOfSampleNear(float value, int channel, int64_t near)
{
    const int64_t k = frameOfLeft(value) - (channel == 1 ? 12345 : 0);
    int64_t best = near - ((near - k) % 65536 + 65536) % 65536;
    if (best + 65536 - near < near - best)
        best += 65536;
    return best;
}

// A walk over one channel of the take from its first fed frame (the one
// nearest `near`): each sample must be the next frame's, except where the
// server let a client miss a cycle (a period dropped, a stale one repeated,
// silence, or a period where one port is a cycle behind the other), after
// which the sawtooth goes on from another frame. Jumps less than two periods
// apart are one gap.
struct FedWalk
{
    bool onSawtooth = true;
    size_t offAt = 0; // the first sample on no frame of the sawtooth
    int gaps = 0;
    std::vector<int64_t> frames; // the frame of each sample from `first`
    std::string jumps;           // "index: frames" of each jump, for messages
};

FedWalk walkFed(const std::vector<float>& samples, int channel, size_t first, int64_t near, int period)
{
    FedWalk walk;
    int64_t lastJump = -2 * int64_t(period) - 1;
    const auto jumpAt = [&](size_t i, int64_t by) {
        if (int64_t(i) - lastJump > 2 * int64_t(period))
            ++walk.gaps;
        lastJump = int64_t(i);
        if (walk.jumps.size() < 200)
            walk.jumps += std::to_string(i) + ": " + std::to_string(by) + "; ";
    };
    int64_t frame = frameOfSampleNear(samples[first], channel, near);
    for (size_t i = first; i < samples.size(); ++i, ++frame)
    {
        if (samples[i] != fed(frame, channel))
        {
            if (samples[i] == 0.0f)
            {
                // Silence in place of fed frames: the sawtooth resumes after it.
                const size_t from = i;
                while (i < samples.size() && samples[i] == 0.0f)
                    walk.frames.push_back(-1), ++i;
                jumpAt(from, int64_t(i - from));
                if (i == samples.size())
                    break;
                frame += int64_t(i - from);
            }
            const int64_t found = frameOfSampleNear(samples[i], channel, frame);
            if (samples[i] != fed(found, channel))
            {
                walk.onSawtooth = false;
                walk.offAt = i;
                return walk;
            }
            if (found != frame)
                jumpAt(i, found - frame);
            frame = found;
        }
        walk.frames.push_back(frame);
    }
    return walk;
}

// The playback states the engine reports, as they come.
class PlaybackLog : public AudioIO::Listener
{
public:
    void playbackStateChanged(std::shared_ptr<audio::BaseAudioReader>, PlaybackState state) override
    {
        const std::lock_guard lock(mutex);
        states.push_back(state);
    }
    std::vector<PlaybackState> snapshot()
    {
        const std::lock_guard lock(mutex);
        return states;
    }

private:
    std::mutex mutex;
    std::vector<PlaybackState> states;
};

// Keeps nothing: a writer for another client's arm.
class NullWriter : public audio::BaseAudioWriter
{
public:
    void write(const audio::Signal32&) override {}
};

// An editor whose playback the engine never gets.
class RefusingEditor : public MultitrackEditor
{
public:
    using MultitrackEditor::MultitrackEditor;
    std::shared_ptr<audio::BaseAudioReader> createAudioPlaybackReader(PlaybackMode, std::shared_ptr<audio::BaseAudioProcessor>,
                                                                      bool, long long) override
    {
        return nullptr;
    }
};

class SessionRecordingOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "soxi", "jackd");
        ASSERT_EQ(uitest::startPrivateDisplay(), "");
        for (const char* child : {"Audio Files", "Peak Files"})
            std::filesystem::create_directories(folder.path() / child);
        session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(stereoFormat());
        session->setProperty(Timeline::sessionFolder, folder.path().string(), true);
        session->setProperty(Timeline::resolution, audio::NumberFormat::Float32, true);
        session->addTrack()->setAudioRenderFormat(stereoFormat());
        server = std::make_unique<JackServer>(rate, period);
        ASSERT_TRUE(server->isRunning()) << "jackd did not start";
        probe = std::make_unique<Probe>(1, rate);
        ASSERT_TRUE(probe->isOk());
        probe->setGenerator([](int64_t frame, float* left, float* right, int frames) {
            for (int i = 0; i < frames; ++i)
            {
                left[i] = fed(frame + i, 0);
                right[i] = fed(frame + i, 1);
            }
        });
        probe->setFeeding(true);
        manager = jackDeviceManager();
        io = std::make_unique<AudioIO>(*manager, jackSetup());
        io->setErrorReporter([](const std::string&, const std::string&) {});
        io->addListener(&log);
        BaseApplication::errorHook = [this](const juce::String& text) { errors.push_back(text.toStdString()); };
        view = std::make_unique<SessionDocumentView>("Session", session, io.get());
        view->setSize(1280, 800);
    }

    void TearDown() override
    {
        BaseApplication::errorHook = nullptr;
        view.reset();
        if (io != nullptr)
        {
            io->removeListener(&log);
            io->stopPlayback();
        }
        io.reset();
        manager.reset();
        probe.reset();
        server.reset();
    }

    MultitrackEditor& editor() { return view->getEditor(); }

    int64_t takeLength()
    {
        auto take = editor().getRecordingTake();
        const std::lock_guard lock(session->getSessionLock());
        return take == nullptr ? -1 : take->timelineEnd - take->timelineStart;
    }

    // The probe's outputs on the engine's inputs, once the armed device has
    // them: out_1 on the first, out_2 on the second, as many as the take
    // has channels.
    bool feedEngine(int channels = 2)
    {
        return waitFor(
            [this, channels] {
                const char** ports = jack_get_ports(probe->getClient(), "JUCEJack.*:in_", JACK_DEFAULT_AUDIO_TYPE,
                                                    JackPortIsInput);
                if (ports == nullptr)
                    return false;
                int connected = 0;
                for (int i = 0; ports[i] != nullptr && i < channels; ++i)
                {
                    const int error = jack_connect(probe->getClient(),
                                                   ("velkprobe:out_" + std::to_string(i + 1)).c_str(), ports[i]);
                    connected += error == 0 || error == EEXIST ? 1 : 0;
                }
                jack_free(ports);
                return connected > 0;
            },
            15000);
    }

    // Waits until the take has grown to at least the length, noting each
    // length it showed on the way.
    bool growTo(int64_t samples, std::vector<int64_t>* lengths = nullptr)
    {
        return waitFor(
            [&] {
                const int64_t length = takeLength();
                if (lengths != nullptr && length >= 0 && (lengths->empty() || lengths->back() != length))
                    lengths->push_back(length);
                return length >= samples;
            },
            30000);
    }

    // The take's channels as sox reads its file.
    std::vector<std::vector<float>> readFile(const std::string& path, int channels)
    {
        const std::string raw = folder.file("take.f32");
        EXPECT_EQ(std::system(("sox -V1 '" + path + "' -t f32 '" + raw + "'").c_str()), 0);
        std::vector<std::vector<float>> result(static_cast<size_t>(channels));
        std::ifstream in(raw, std::ios::binary);
        std::vector<float> frame(static_cast<size_t>(channels));
        while (in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size() * sizeof(float))))
            for (int c = 0; c < channels; ++c)
                result[size_t(c)].push_back(frame[size_t(c)]);
        return result;
    }

    std::shared_ptr<TimelineClip> onlyClip()
    {
        const auto clips = session->getTrackAtIndex(0)->clips;
        return clips.size() == 1 ? clips.front() : nullptr;
    }

    // Ctrl+R at the cursor records a take of the channels; Space ends it.
    // The take is a new clip at the cursor with one undo step, it grows
    // while it records, and its file holds every fed frame in order from
    // where the probe was connected.
    void recordFedTake(int64_t cursor, int channels, std::shared_ptr<TimelineClip>& take)
    {
        editor().setCursorPosition(cursor, false, false);
        const size_t undos = session->getUndoNames().size();
        const int xrunsBefore = probe->getXruns();
        const int64_t overrunsBefore = io->getNumOfRecordOverruns();
        ASSERT_TRUE(view->keyPressed(juce::KeyPress('r', juce::ModifierKeys::commandModifier, 0)));
        ASSERT_TRUE(editor().isRecordingTake()) << (errors.empty() ? "" : errors.back());
        take = editor().getRecordingTake();
        EXPECT_EQ(take->timelineStart, cursor);
        EXPECT_EQ(take->trackIndex, 0);
        EXPECT_EQ(session->getRecordingClip(), take);
        EXPECT_TRUE(std::regex_match(take->getProperty<std::string>(TimelineClip::title, ""),
                                     std::regex(R"(Take \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d)")))
            << take->getProperty<std::string>(TimelineClip::title, "");
        ASSERT_EQ(session->getUndoNames().size(), undos + 1);
        EXPECT_EQ(session->getUndoNames().front(), "Record audio clip");
        EXPECT_EQ(editor().getPlaybackState(), PlaybackState::Playing);
        ASSERT_TRUE(feedEngine(channels));

        std::vector<int64_t> lengths;
        ASSERT_TRUE(growTo(rate * 3 / 2, &lengths));
        EXPECT_GE(lengths.size(), 3u) << "the take grows while it records";
        ASSERT_TRUE(view->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
        ASSERT_TRUE(waitFor([&] { return !editor().isRecordingTake(); }, 20000)) << "Space did not end the take";
        EXPECT_FALSE(io->isArmed());
        EXPECT_EQ(io->getRecordingState(), RecordingState::Idle);
        EXPECT_EQ(session->getRecordingClip(), nullptr);
        EXPECT_EQ(session->getUndoNames().size(), undos + 1) << "the end of a take is no undo step";

        const int64_t length = take->timelineEnd - take->timelineStart;
        EXPECT_EQ(take->timelineStart, cursor);
        EXPECT_GE(length, rate * 3 / 2);
        const std::string path = take->mediaSource->getAudioFile().getFullPath();
        EXPECT_EQ(commandOutput("soxi -r '" + path + "'"), std::to_string(rate));
        EXPECT_EQ(commandOutput("soxi -c '" + path + "'"), std::to_string(channels));
        EXPECT_EQ(commandOutput("soxi -s '" + path + "'"), std::to_string(length));

        const auto samples = readFile(path, channels);
        ASSERT_EQ(int64_t(samples[0].size()), length);
        // Silence until the probe was connected, then every fed frame in
        // order. The channels are connected one by one, so a cycle may pass
        // between their starts: from `first` on all of them are fed, and a
        // channel that started earlier holds the frames before.
        std::vector<size_t> starts;
        for (const auto& channel : samples)
            starts.push_back(size_t(std::find_if(channel.begin(), channel.end(), [](float v) { return v != 0.0f; })
                                    - channel.begin()));
        const size_t first = *std::max_element(starts.begin(), starts.end());
        ASSERT_LT(first, samples[0].size() / 2) << "most of the take is silence";
        const int64_t frame0 = frameOfLeft(samples[0][first]);
        size_t wrong = 0, firstWrong = 0;
        for (int ch = 0; ch < channels; ++ch)
            for (size_t i = starts[size_t(ch)]; i < samples[0].size(); ++i)
                if (samples[size_t(ch)][i] != fed(frame0 + int64_t(i) - int64_t(first), ch) && wrong++ == 0)
                    firstWrong = i;
        EXPECT_EQ(io->getNumOfRecordOverruns(), overrunsBefore) << "the engine dropped input";
        // The server's xrun notices come on a thread of their own.
        runFor(100);
        const int xruns = probe->getXruns() - xrunsBefore;
        std::string where = "first wrong sample at " + std::to_string(firstWrong) + " of "
                            + std::to_string(samples[0].size()) + ", " + std::to_string(wrong) + " wrong, "
                            + std::to_string(xruns) + " xruns; " + server->describeClientXruns();
        // Exactly the fed frames while the server delivered every cycle.
        if (xruns == 0)
        {
            EXPECT_EQ(wrong, 0u) << where;
            return;
        }
        // A cycle a client missed moves the rest of a channel once, and may
        // leave a period where the channels come from different cycles.
        std::vector<FedWalk> walks;
        for (int ch = 0; ch < channels; ++ch)
        {
            walks.push_back(walkFed(samples[size_t(ch)], ch, first, frame0, period));
            where += "; channel " + std::to_string(ch) + " jumps " + walks.back().jumps;
        }
        int64_t apart = 0;
        for (int ch = 0; ch < channels; ++ch)
        {
            const FedWalk& walk = walks[size_t(ch)];
            ASSERT_TRUE(walk.onSawtooth) << "channel " << ch << ", sample " << walk.offAt << " is no fed frame; "
                                         << where;
            EXPECT_LE(walk.gaps, xruns) << "channel " << ch << "; " << where;
            for (size_t i = 0; ch > 0 && i < walk.frames.size(); ++i)
                apart += walk.frames[i] != walks[0].frames[i] ? 1 : 0;
        }
        EXPECT_LE(apart, int64_t(period) * xruns) << "frames whose channels are not of one fed frame; " << where;
    }

    testsupport::TemporaryFolder folder;
    std::shared_ptr<Timeline> session;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<AudioIO> io;
    PlaybackLog log;
    std::vector<std::string> errors;
    std::unique_ptr<SessionDocumentView> view;
};
} // namespace

// Ctrl+R records the fed frames bit for bit into a new clip at the cursor;
// Space ends it. A mono choice from the record menu gives a mono take.
TEST_F(SessionRecordingOnJack, TheTakeHoldsExactlyTheFedFramesFromTheCursor)
{
    struct Case
    {
        const char* what;
        int menuItem; // 0: the track's default
        int channels;
    };
    const Case cases[] = {{"stereo by default", 0, 2}, {"mono from the menu", 1, 1}};
    int64_t cursor = 72000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.menuItem != 0)
            view->getTrackPane(0)->recordArm->choose(c.menuItem);
        std::shared_ptr<TimelineClip> take;
        recordFedTake(cursor, c.channels, take);
        if (HasFatalFailure())
            return;
        cursor = take->timelineEnd + rate;
    }
    EXPECT_EQ(session->getTrackAtIndex(0)->clips.size(), 2u);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// A stereo track of a mono session records two channels at the session's
// rate.
TEST_F(SessionRecordingOnJack, AStereoTrackInAMonoSessionRecordsTwoChannels)
{
    view.reset();
    session = std::make_shared<Timeline>();
    session->setAudioRenderFormat(audio::AudioFormat(1, rate));
    session->setProperty(Timeline::sessionFolder, folder.path().string(), true);
    session->setProperty(Timeline::resolution, audio::NumberFormat::Float32, true);
    session->addTrack()->setAudioRenderFormat(session->getAudioFormat());
    view = std::make_unique<SessionDocumentView>("Mono session", session, io.get());
    view->setSize(1280, 800);
    std::shared_ptr<TimelineClip> take;
    recordFedTake(0, 2, take);
}

// Record while the session plays: it goes on playing, and the take starts
// where it plays.
TEST_F(SessionRecordingOnJack, RecordDuringPlaybackKeepsPlayingFromThePlayPosition)
{
    ASSERT_TRUE(view->togglePlayback());
    ASSERT_TRUE(waitFor([&] { return io->getPosition() > rate; }, 20000));
    const size_t stateCount = log.snapshot().size();
    const int64_t before = io->getPosition();
    ASSERT_TRUE(view->keyPressed(juce::KeyPress('r', juce::ModifierKeys::commandModifier, 0)));
    const int64_t after = io->getPosition();
    ASSERT_TRUE(editor().isRecordingTake()) << (errors.empty() ? "" : errors.back());
    const auto take = editor().getRecordingTake();
    EXPECT_GE(take->timelineStart, before);
    EXPECT_LE(take->timelineStart, after);
    ASSERT_TRUE(feedEngine());
    ASSERT_TRUE(growTo(rate / 2));
    const auto states = log.snapshot();
    EXPECT_EQ(std::count(states.begin() + long(stateCount), states.end(), PlaybackState::Stopped), 0)
        << "recording stopped the playback";
    EXPECT_EQ(editor().getPlaybackState(), PlaybackState::Playing);
    // The play position is the prefetch's: it runs ahead of the device by an
    // amount that varies by a prefetch block as the ring is filled a block at
    // a time. The take grows per block written.
    const int prefetchBlock = audio::AudioIO::computePrefetchBlockSize(rate, period);
    EXPECT_GE(io->getPosition(), take->timelineStart + rate / 2 - prefetchBlock - 2 * period);

    ASSERT_TRUE(view->togglePlayback());
    ASSERT_TRUE(waitFor([&] { return !editor().isRecordingTake(); }, 20000));
    EXPECT_GE(take->timelineEnd - take->timelineStart, rate / 2);
}

namespace
{
// The played clip of the alignment test: every frame its own value, exact
// in 32-bit floats and far enough apart to survive the mix's rounding.
float clipValue(int64_t frame)
{
    return float(0.25 + double(frame) / 2097152.0);
}

int64_t clipFrame(float value)
{
    return std::llround((double(value) - 0.25) * 2097152.0);
}
} // namespace

// A take lines up with what was played when its input was captured, whether
// it starts while the session plays, from the stopped cursor, while it is
// paused or while a preview plays (which ends). One probe feeds the engine's inputs a ramp of JACK's frame time,
// another captures the engine's outputs on the same clock (no loop between
// them, so both see the engine's cycle as it runs): the take's sample j holds
// the frame time T it was fed at, and what the engine played at T is the
// session frame s of the clip on track 0. The take's frame j must sit at s
// minus the latency the device reports for its input and output (the system
// ports' here; the probes add none): exactly, while no cycle was missed.
TEST_F(SessionRecordingOnJack, ATakeLinesUpWithWhatWasPlayedWhenItWasCaptured)
{
    const int64_t clipLength = 12 * int64_t(rate);
    std::vector<std::vector<float>> ramp(2, std::vector<float>(size_t(clipLength)));
    for (int64_t f = 0; f < clipLength; ++f)
        ramp[0][size_t(f)] = ramp[1][size_t(f)] = clipValue(f);
    const std::string clipPath = folder.file("ramp.wav");
    ASSERT_TRUE(writeWav(clipPath, rate, ramp));
    placeClip(*session, 0, 0, clipPath);
    auto recordTrack = session->addTrack();
    recordTrack->setAudioRenderFormat(stereoFormat());
    // The growing take is not played back into the captured mix.
    recordTrack->setProperty(TimelineTrack::isMuted, true, true);
    view = std::make_unique<SessionDocumentView>("Session", session, io.get());
    view->setSize(1280, 800);

    probe->setClocked(true);
    probe->setGenerator([](int64_t frame, float* left, float* right, int frames) {
        for (int i = 0; i < frames; ++i)
            left[i] = right[i] = rampValue(frame + i);
    });
    Probe listener(30, rate);
    ASSERT_TRUE(listener.isOk());
    listener.setClocked(true);

    enum class Start
    {
        Playing,
        Stopped,
        Paused,
        Preview // another reader plays
    };
    const auto preview = makeSoxFile(folder.file("preview.wav"), 2, "synth 20 sine 440 vol 0.1");
    struct Case
    {
        const char* what;
        Start start;
        int64_t cursor;
    };
    const Case cases[] = {{"while the session plays", Start::Playing, 0},
                          {"from the stopped cursor", Start::Stopped, 4 * int64_t(rate)},
                          {"while the session is paused", Start::Paused, 7 * int64_t(rate)},
                          {"while a preview plays", Start::Preview, 9 * int64_t(rate)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        editor().setCursorPosition(c.cursor, false, false);
        if (c.start == Start::Preview)
        {
            auto reader = openWav(preview);
            ASSERT_NE(reader, nullptr);
            ASSERT_TRUE(io->connectSource(reader));
            io->play(0, {}, false);
            ASSERT_TRUE(waitFor([&] { return io->getPosition() > rate / 2; }, 20000));
        }
        else if (c.start != Start::Stopped)
        {
            ASSERT_TRUE(view->togglePlayback());
            ASSERT_TRUE(waitFor([&] { return io->getPosition() > c.cursor + rate; }, 20000));
        }
        if (c.start == Start::Paused)
        {
            io->pause();
            ASSERT_EQ(io->getPlaybackState(), PlaybackState::Paused);
        }
        const int xrunsBefore = probe->getXruns();
        editor().startRecord(recordTrack);
        ASSERT_TRUE(editor().isRecordingTake()) << (errors.empty() ? "" : errors.back());
        const auto take = editor().getRecordingTake();
        if (c.start == Start::Stopped || c.start == Start::Preview)
            EXPECT_EQ(take->timelineStart, c.cursor);
        // Arming may re-open the device: its ports are new then.
        ASSERT_TRUE(waitFor([&] { return listener.connectEngine(true, false); }, 15000));
        listener.startCapture();
        ASSERT_TRUE(feedEngine());
        ASSERT_TRUE(growTo(rate));
        ASSERT_TRUE(view->togglePlayback());
        ASSERT_TRUE(waitFor([&] { return !editor().isRecordingTake(); }, 20000));
        listener.stopCapture();
        runFor(100);
        const int xruns = probe->getXruns() - xrunsBefore;

        auto* device = io->getDeviceManager().getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        const int64_t latency = device->getInputLatencyInSamples() + device->getOutputLatencyInSamples();
        const int64_t clock = listener.getCaptureClock();
        ASSERT_GE(clock, 0);
        const std::vector<float>& played = listener.getCaptured(0);
        const int64_t playedLength = listener.getCapturedFrames();

        const auto samples = readFile(take->mediaSource->getAudioFile().getFullPath(), 2);
        const auto fedFrom = std::find_if(samples[0].begin(), samples[0].end(), [](float v) { return v != 0.0f; });
        ASSERT_NE(fedFrom, samples[0].end()) << "nothing fed was recorded";
        const int64_t first = fedFrom - samples[0].begin();
        const int64_t last = std::min<int64_t>(int64_t(samples[0].size()), first + rate / 2);
        ASSERT_GE(last - first, rate / 4) << "too little of the take was fed";

        int64_t exact = 0, unplayed = 0;
        std::map<int64_t, int64_t> offsets; // take position minus (played frame - latency)
        for (int64_t j = first; j < last; ++j)
        {
            const int64_t k = rampFrame(samples[0][size_t(j)], clock) - clock;
            ASSERT_TRUE(k >= 0 && k < playedLength) << "take frame " << j << " was fed outside the capture";
            const float value = played[size_t(k)];
            if (value == 0.0f)
            {
                ++unplayed; // a cycle the listener missed
                continue;
            }
            const int64_t frame = clipFrame(value);
            ASSERT_LT(std::abs(double(value) - double(clipValue(frame))), 1.2e-7)
                << "the engine played no frame of the clip at " << k << ": " << value;
            const int64_t offset = take->timelineStart + j - (frame - latency);
            ++offsets[offset];
            exact += offset == 0 ? 1 : 0;
        }
        std::string where = "latency " + std::to_string(latency) + ", take at " + std::to_string(take->timelineStart)
                            + ", offsets ";
        for (const auto& [offset, count] : offsets)
            where += std::to_string(offset) + " x " + std::to_string(count) + "; ";
        where += std::to_string(xruns) + " xruns; " + server->describeClientXruns();
        if (xruns == 0)
        {
            EXPECT_EQ(exact, last - first) << where;
            EXPECT_EQ(unplayed, 0) << where;
        }
        else
            // A missed cycle drops or repeats a period of one stream after it.
            EXPECT_GE(exact, last - first - 2 * int64_t(period) * xruns) << where;
    }
    EXPECT_EQ(recordTrack->clips.size(), 4u);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// A preview (another reader on the engine) started and stopped in the middle
// of a take leaves it recording, and no other client can arm or disarm
// meanwhile; the stop of the session's own playback ends it.
TEST_F(SessionRecordingOnJack, AnotherReadersStopLeavesTheTakeRecording)
{
    const auto preview = makeSoxFile(folder.file("preview.wav"), 2, "synth 5 sine 440 vol 0.1");
    ASSERT_TRUE(view->keyPressed(juce::KeyPress('r', juce::ModifierKeys::commandModifier, 0)));
    ASSERT_TRUE(editor().isRecordingTake()) << (errors.empty() ? "" : errors.back());
    ASSERT_TRUE(feedEngine());
    ASSERT_TRUE(growTo(rate / 4));

    auto reader = openWav(preview);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(io->connectSource(reader));
    io->play(0, {}, false);
    ASSERT_TRUE(waitFor([&] { return io->getPosition() > rate / 4; }, 20000));
    const size_t stateCount = log.snapshot().size();
    io->stopPlayback();
    ASSERT_TRUE(waitFor([&] { return log.snapshot().size() > stateCount; }, 20000));
    const int64_t atStop = takeLength();
    // Grown well past the stop: its notice has been handled meanwhile.
    ASSERT_TRUE(growTo(atStop + rate / 2)) << "the preview's stop ended the take";
    EXPECT_EQ(io->getRecordingState(), RecordingState::Recording);
    EXPECT_TRUE(io->isArmed());
    const int other = 0;
    EXPECT_FALSE(io->arm(stereoFormat(), std::make_shared<NullWriter>(), stereoFormat(), &other))
        << "another client armed over the take";
    EXPECT_FALSE(io->disarm(&other)) << "another client disarmed the take";
    EXPECT_FALSE(io->disarm()) << "a client without a name disarmed the take";
    EXPECT_TRUE(editor().isRecordingTake());

    // The session plays again, and its stop ends the take.
    ASSERT_TRUE(view->togglePlayback());
    ASSERT_EQ(editor().getPlaybackState(), PlaybackState::Playing);
    ASSERT_TRUE(view->togglePlayback());
    ASSERT_TRUE(waitFor([&] { return !editor().isRecordingTake(); }, 20000));
    EXPECT_FALSE(io->isArmed());
    const auto take = onlyClip();
    ASSERT_NE(take, nullptr);
    const std::string path = take->mediaSource->getAudioFile().getFullPath();
    EXPECT_EQ(commandOutput("soxi -s '" + path + "'"), std::to_string(take->timelineEnd - take->timelineStart));
    EXPECT_GE(take->timelineEnd - take->timelineStart, atStop + rate / 2);
}

// While a take records, a selected time range leaves the play range (its
// end would end the take). After a preview the engine's stop reaches only
// the preview, and the Stop command still ends the take.
TEST_F(SessionRecordingOnJack, ASelectionLeavesTheTakeAndStopEndsItAfterAPreview)
{
    ASSERT_TRUE(view->keyPressed(juce::KeyPress('r', juce::ModifierKeys::commandModifier, 0)));
    ASSERT_TRUE(editor().isRecordingTake()) << (errors.empty() ? "" : errors.back());
    ASSERT_TRUE(feedEngine());
    ASSERT_TRUE(growTo(rate / 4));

    const auto rangeBefore = io->getPlaybackRange();
    Selection selection;
    selection.hasTimeRange = true;
    selection.timeRange = {0, takeLength() + rate / 4};
    editor().setSelection(selection);
    EXPECT_EQ(io->getPlaybackRange().start, rangeBefore.start);
    EXPECT_EQ(io->getPlaybackRange().end, rangeBefore.end);
    ASSERT_TRUE(growTo(selection.timeRange.end + rate / 2)) << "the selection's end ended the take";
    EXPECT_EQ(editor().getPlaybackState(), PlaybackState::Playing);

    const auto preview = makeSoxFile(folder.file("preview.wav"), 2, "synth 5 sine 440 vol 0.1");
    auto reader = openWav(preview);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(io->connectSource(reader));
    io->play(0, {}, false);
    ASSERT_TRUE(waitFor([&] { return io->getPosition() > rate / 4; }, 20000));
    const size_t stateCount = log.snapshot().size();
    io->stopPlayback();
    ASSERT_TRUE(waitFor([&] { return log.snapshot().size() > stateCount; }, 20000));
    uitest::pump(200);
    ASSERT_TRUE(editor().isRecordingTake());

    EXPECT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(0x10066)));
    EXPECT_FALSE(editor().isRecordingTake()) << "Stop left the take recording";
    EXPECT_FALSE(io->isArmed());
    EXPECT_EQ(io->getRecordingState(), RecordingState::Idle);
    EXPECT_EQ(session->getRecordingClip(), nullptr);
    const auto take = onlyClip();
    ASSERT_NE(take, nullptr);
    const std::string path = take->mediaSource->getAudioFile().getFullPath();
    EXPECT_EQ(commandOutput("soxi -s '" + path + "'"), std::to_string(take->timelineEnd - take->timelineStart));
    EXPECT_GE(take->timelineEnd - take->timelineStart, selection.timeRange.end + rate / 2);
}

// A start the engine refuses (here its playback) is reported and disarms;
// the empty take stays as its undo step has it, and the engine is free for
// the next client. A take that cannot be written starts nothing.
TEST_F(SessionRecordingOnJack, ARefusedStartDisarms)
{
    view.reset();
    RefusingEditor refusing(io.get(), session);
    refusing.startRecord(session->getTrackAtIndex(0));
    EXPECT_FALSE(refusing.isRecordingTake());
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_FALSE(io->isArmed()) << "the refused start left the engine armed";
    EXPECT_EQ(io->getRecordingState(), RecordingState::Idle);
    EXPECT_EQ(session->getRecordingClip(), nullptr);
    const auto take = onlyClip();
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->timelineEnd - take->timelineStart, 0);
    ASSERT_FALSE(session->getUndoNames().empty());
    EXPECT_EQ(session->getUndoNames().front(), "Record audio clip");

    // The engine is free again for the next client.
    const int other = 0;
    EXPECT_TRUE(io->arm(stereoFormat(), std::make_shared<NullWriter>(), stereoFormat(), &other));
    EXPECT_TRUE(io->disarm(&other));

    // A session without a folder has nowhere to write a take: reported,
    // nothing placed, no undo step, nothing armed.
    session->setProperty(Timeline::sessionFolder, std::string(), true);
    const size_t undos = session->getUndoNames().size();
    refusing.startRecord(session->getTrackAtIndex(0));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors.back().find("The take cannot be written"), std::string::npos) << errors.back();
    EXPECT_EQ(session->getTrackAtIndex(0)->clips.size(), 1u);
    EXPECT_EQ(session->getUndoNames().size(), undos);
    EXPECT_FALSE(io->isArmed());
    EXPECT_FALSE(refusing.isRecordingTake());
}

// The record button's arrow menu: the track's channel count ticked, a pick
// stored as a change without an undo step, a dismissed menu nothing.
TEST_F(SessionRecordingOnJack, TheRecordMenuChoosesMonoOrStereo)
{
    auto& arm = *view->getTrackPane(0)->recordArm;
    const auto track = session->getTrackAtIndex(0);
    const auto ticks = [&] {
        std::vector<std::pair<int, bool>> result;
        const auto menu = TrackRecordArm::createMenu(*track);
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            result.emplace_back(it.getItem().itemID, it.getItem().isTicked);
        return result;
    };
    using Ticks = std::vector<std::pair<int, bool>>;
    EXPECT_EQ(ticks(), (Ticks{{1, false}, {2, true}})) << "stereo without a stored count";
    struct Step
    {
        int item;
        int16_t stored;
        Ticks ticked;
    };
    const Step steps[] = {{1, 1, {{1, true}, {2, false}}}, {0, 1, {{1, true}, {2, false}}},
                          {7, 1, {{1, true}, {2, false}}}, {2, 2, {{1, false}, {2, true}}}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.item);
        arm.choose(step.item);
        EXPECT_EQ(track->getProperty<int16_t>(TimelineTrack::trackChannelCount, 0), step.stored);
        EXPECT_EQ(ticks(), step.ticked);
    }
    EXPECT_TRUE(session->isModified());
    EXPECT_TRUE(session->getUndoNames().empty());
}
