// Recording on a real JACK server: a probe client feeds the engine's input
// ports and the engine records into temporary audio. Checks the store
// against what was fed (bit for bit at equal rates, against sox across
// rates), the timer and level triggers, the writer thread, and arming.

#include "JackTestSupport.h"

#include "document/TemporaryAudio.h"
#include "document/TemporarySegmentManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using namespace velk::jacktest;
using velk::audio::AudioFormat;
using velk::audio::AudioIO;
using velk::audio::BaseAudioReader;
using velk::audio::BaseAudioWriter;
using velk::audio::PlaybackState;
using velk::audio::RecordingState;
using velk::audio::Signal32;
using velk::audio::TemporaryAudio;
using velk::audio::TemporarySegmentManager;

// Runs the engine's recording path in real time: a fixture starts a JACK server, a probe client
// and an AudioIO, and takes them down again in dependency order. The probe computes its samples
// from the absolute frame number, so a recorded value can be traced back to the frame that was
// fed. Samples pass from the probe through the engine's inputs to an ObservedWriter, which
// forwards them to a temporary store that is read back after the disarm. An attempt needs the
// order new store, arm, connect, record, stop, disarm. The timing-sensitive tests repeat it when
// xruns occurred and, on the last attempt, allow for the disturbance they cause.
constexpr int period = 256;

// Forwards to the store's writer and notes the pieces and their threads.
class ObservedWriter : public BaseAudioWriter
{
public:
    explicit ObservedWriter(std::shared_ptr<BaseAudioWriter> target) : m_target(std::move(target)) {}
    void write(const Signal32& block) override
    {
        {
            // The lock covers the bookkeeping and ends before the block is forwarded. Held across
            // the target's write it would queue a second thread behind the first, and an overlap
            // could never be seen.
            std::lock_guard lock(mutex);
            pieces.push_back(block.getNumOfSamples());
            threads.insert(std::this_thread::get_id());
            // The exchange returns the earlier value: true means another call has not yet come
            // back from the target, so two writes are running at once.
            if (inside.exchange(true))
                overlapped = true;
        }
        m_target->write(block);
        inside = false;
    }
    // Adds up frames, not samples times channels, so the sum compares directly with the engine's
    // recorded sample count. A piece is noted before it is forwarded, so a total taken during a
    // write already includes that piece.
    int64_t written()
    {
        std::lock_guard lock(mutex);
        int64_t sum = 0;
        for (int p : pieces)
            sum += p;
        return sum;
    }

    std::mutex mutex;
    std::vector<int> pieces;
    std::set<std::thread::id> threads;
    std::atomic<bool> inside{false};
    bool overlapped = false;

private:
    std::shared_ptr<BaseAudioWriter> m_target;
};

class StateLog : public AudioIO::Listener
{
public:
    void recordingStateChanged(std::shared_ptr<BaseAudioWriter>, RecordingState state) override
    {
        std::lock_guard lock(mutex);
        states.push_back(state);
    }
    // Returns a copy, so a test can compare or poll the states without holding the lock while the
    // engine reports further ones.
    std::vector<RecordingState> snapshot()
    {
        std::lock_guard lock(mutex);
        return states;
    }
    std::mutex mutex;
    std::vector<RecordingState> states;
};

// Holds the device thread inside its recording step, after the checks and
// before the block is counted, until the caller lets it go or for 150 ms.
struct StepGate
{
    // Lets one pass through the hook be held: the first one to find it set clears it, and later
    // blocks go straight through.
    std::atomic<bool> primed{false};
    // Tells the test that the device thread is now inside the step, so the stop or disarm that
    // follows really meets a block in flight.
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
};
// Lives at namespace scope because the hook is a free function that is handed nothing but the
// AudioIO.
StepGate stepGate;

void holdRecordingStep(AudioIO&)
{
    if (!stepGate.primed.exchange(false))
        return;
    stepGate.entered = true;
    // The deadline prevents a deadlock. The test sets released after its stop or disarm has
    // returned, and that call may itself be waiting for this step to end. 150 ms is about 28
    // periods of 256 frames at 48 kHz.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (!stepGate.released && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class RecordingOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server has to be up before the probe and the engine's device can join it as clients.
        // A failed assertion here skips the test body, but gtest still calls TearDown, where
        // resetting an empty pointer does nothing.
        server = std::make_unique<JackServer>(48000, period);
        ASSERT_TRUE(server->isRunning()) << "jackd did not start";
        probe = std::make_unique<Probe>(4, 48000);
        ASSERT_TRUE(probe->isOk());
        manager = jackDeviceManager();
        io = std::make_unique<AudioIO>(*manager, jackSetup());
        // Silences the reporter; the tests read failures through getLastError instead.
        io->setErrorReporter([](const std::string&, const std::string&) {});
        io->addListener(&log);
        // Set before the segment manager is created, so that the recordings of this test go to its
        // own folder.
        TemporarySegmentManager::setTemporaryFolder(velk::files::File(folder.path().string()));
        segments = std::make_shared<TemporarySegmentManager>();
    }

    void TearDown() override
    {
        // The engine goes first: it was built on the device manager and holds the address of log.
        // Since log is declared after io, plain member destruction would take the listener away
        // before the engine. The server goes last, after its clients.
        io.reset();
        manager.reset();
        probe.reset();
        server.reset();
    }

    // A new store and its observed writer.
    std::shared_ptr<ObservedWriter> newStore(const AudioFormat& format)
    {
        // Replaces the store of an earlier attempt, so after a retry loop the member holds the
        // recording of the last attempt alone. The format is set before the writer is created.
        // Returns null when no store could be created.
        store = segments->create(segments, velk::audio::NumberFormat::Float32);
        if (store == nullptr)
            return nullptr;
        store->setFormat(format);
        return std::make_shared<ObservedWriter>(store->createAudioWriter());
    }

    // Commits the store and reads it back.
    std::vector<std::vector<float>> readStore()
    {
        // Expects a finished recording: the callers disarm first, which hands the remaining
        // samples to the writer, and only then is the store committed and read.
        segments->commit(store);
        auto reader = store->createAudioReader(0);
        const int channels = store->getNumOfChannels();
        std::vector<std::vector<float>> out(static_cast<size_t>(channels));
        // An empty store yields one empty vector per channel, so callers can still check the
        // channel count before they look at the length.
        if (reader == nullptr || store->getLength() == 0)
            return out;
        Signal32 block(channels, static_cast<int>(store->getLength()));
        reader->setPosition(0);
        reader->read(block);
        for (int c = 0; c < channels; ++c)
            out[size_t(c)].assign(block.getReadPointer(c), block.getReadPointer(c) + block.getNumOfSamples());
        return out;
    }

    // Feeds the frame ramp (left +, right -).
    void feedRamp()
    {
        // Values depend on the absolute frame and not on the block, so the ramp runs on across
        // periods and a lost or repeated one shows as a jump. The right channel is negated so that
        // swapped or duplicated channels fail the comparison.
        probe->setGenerator([](int64_t frame, float* left, float* right, int n) {
            for (int i = 0; i < n; ++i)
            {
                left[i] = rampValue(frame + i);
                right[i] = -rampValue(frame + i);
            }
        });
        probe->setFeeding(true);
    }

    // Has to run after every arm that re-opens the device, because the earlier connections
    // belonged to the old ports. The 100 ms, some 18 periods, let the new connections take effect.
    // A failed assertion leaves just this function, hence the ASSERT_NO_FATAL_FAILURE around the
    // calls.
    void connectInputs()
    {
        ASSERT_TRUE(probe->connectEngine(false, true));
        runFor(100);
    }

    // Every sample of the store continues the ramp from its first frame,
    // except for at most `allowedJumps` jumps to another frame (the server
    // may drop or repeat a period at an xrun).
    void expectRampFrom(const std::vector<std::vector<float>>& recorded, size_t from, int64_t firstFrame,
                        int allowedJumps)
    {
        ASSERT_EQ(recorded.size(), 2u);
        int jumps = 0;
        int64_t frame = firstFrame;
        for (size_t k = from; k < recorded[0].size(); ++k, ++frame)
        {
            // The comparison is exact, as no resampling or rounding is expected at equal rates. On
            // a mismatch the expected frame is moved to the one the sample came from, so one
            // dropped period counts as one jump. If frame 5000 is due and the value of 5256
            // arrives, frame becomes 5256 and the samples after it match again.
            if (recorded[0][k] != rampValue(frame))
            {
                const float value = recorded[0][k];
                // A value outside the ramp's range, such as the 0.0 of inserted silence, is a
                // failure at once and not a jump.
                ASSERT_TRUE(value >= 0.25f && value < 0.375f) << "left, sample " << k << " is off the ramp";
                // The expected frame goes in along with the value, because a value can't name its
                // frame for good: there are just 2^22 different floats from 0.25 to 0.375, about
                // 87 s of frames at 48 kHz. The next check turns the result back into the value to
                // confirm it.
                frame = rampFrame(value, frame);
                ASSERT_EQ(value, rampValue(frame)) << "left, sample " << k << " is off the ramp";
                ++jumps;
            }
            // Uses the frame found on the left, so both channels must jump at the same sample and
            // by the same distance.
            ASSERT_EQ(recorded[1][k], -rampValue(frame)) << "right, sample " << k;
        }
        EXPECT_LE(jumps, allowedJumps) << "gaps in the recording";
    }

    // A recording is judged when the server reported no xrun meanwhile (a
    // loaded machine makes the dummy driver and its clients late now and
    // then), or after the last attempt.
    static constexpr int attempts = 5;

    // Declared first and therefore destroyed last, after the store and the segment manager that
    // work in it.
    TempFolder folder;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<AudioIO> io;
    std::shared_ptr<TemporarySegmentManager> segments;
    std::shared_ptr<TemporaryAudio> store;
    StateLog log;
    // Its address is the identity and its value means nothing, so it has to stay at one address
    // from arm to disarm.
    const int client = 0; // this test's identity as a recording client
};

TEST_F(RecordingOnJack, RecordsTheInputBitForBitInLargePiecesOnOneThread)
{
    const AudioFormat stereo(2, 48000.0);
    RecordingAnalyzer input;
    std::shared_ptr<ObservedWriter> writer;
    int64_t counted = 0;
    int xruns = 0;
    for (int attempt = 1;; ++attempt)
    {
        writer = newStore(stereo);
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(io->arm(stereo, writer, stereo, &client)) << io->getLastError();
        EXPECT_FALSE(io->isConvertingInputRate());
        // Arming re-opens the device: its ports are new.
        ASSERT_NO_FATAL_FAILURE(connectInputs());
        // The analyzer and the generator stay in place across later arms, so a retry must not add
        // them again.
        if (attempt == 1)
        {
            io->addAnalyzer(AudioIO::AudioSource::Input, &input);
            feedRamp();
            runFor(50);
        }
        // Read after the device was re-opened and connected, so xruns caused by that don't count
        // against the recording.
        const int before = probe->getXruns();
        io->setRecordedSampleCount(0);
        io->startRecording();
        EXPECT_EQ(io->getRecordingState(), RecordingState::Recording);
        runFor(2000);
        io->stopRecording();
        runFor(50);
        counted = io->getRecordedSampleCount();
        ASSERT_TRUE(io->disarm(&client));
        // Taken after the disarm, so the window covers the whole recording. With xruns in the last
        // attempt the checks below still run, allowing one jump for each.
        xruns = probe->getXruns() - before;
        if (xruns == 0 || attempt == attempts)
            break;
    }
    EXPECT_EQ(writer->written(), counted);
    EXPECT_EQ(io->getNumOfRecordOverruns(), 0);

    {
        std::lock_guard lock(writer->mutex);
        ASSERT_GE(writer->pieces.size(), 2u);
        // The last piece is left out: it is whatever remained at the disarm and may be of any
        // size. At least two pieces are required above so that this loop compares something.
        for (size_t i = 0; i + 1 < writer->pieces.size(); ++i)
            EXPECT_GT(writer->pieces[i], AudioIO::writerPieceSize) << "piece " << i;
        // The writer is new in each attempt, so the set holds the threads of a single arm: exactly
        // one, and not the thread that called arm and disarm.
        EXPECT_EQ(writer->threads.size(), 1u);
        EXPECT_EQ(writer->threads.count(std::this_thread::get_id()), 0u);
        EXPECT_FALSE(writer->overlapped);
    }
    // Lets go of the test's hold on the store's writer before readStore commits the store.
    writer.reset();

    const auto recorded = readStore();
    ASSERT_EQ(recorded.size(), 2u);
    // Two seconds at 48 kHz are about 96000 frames; the bound leaves room for a recording that
    // starts or ends slightly off.
    ASSERT_GT(recorded[0].size(), 90000u);
    EXPECT_EQ(int64_t(recorded[0].size()), counted);
    // The start is taken from the first sample itself, with the probe's current frame less the
    // recorded length as a rough guide. The check that follows is thus about continuity and not
    // about when the recording began.
    const int64_t first = rampFrame(recorded[0][0], probe->getFrame() - int64_t(recorded[0].size()));
    expectRampFrom(recorded, 0, first, xruns);

    // Two seconds give about 375 blocks of 256 frames, so 100 is a loose lower bound. The loud
    // blocks show that the analyzer saw the fed signal and not just silence.
    EXPECT_GT(input.blocks.load(), 100);
    EXPECT_GT(input.loudBlocks.load(), 100);
    ASSERT_FALSE(input.formats.empty());
    EXPECT_EQ(input.formats.back(), stereo);
    // The analyzer is a local of this test while the engine lives on until TearDown, so it is
    // taken off before it goes out of scope.
    io->removeAnalyzer(&input);
}

TEST_F(RecordingOnJack, DelayedStartStillStopsAfterTheDuration)
{
    const AudioFormat stereo(2, 48000.0);
    io->timerStartMode = 1;
    // 0.5 s are 24000 frames at 48 kHz, the distance from the call at which the first recorded
    // frame is expected below. The stop duration of 0.3 s gives 14400 frames and counts from the
    // start of the recording, not from the call.
    io->timerStartDelay = 0.5;
    io->timerStopMode = 1;
    io->timerStopDuration = 0.3;
    int64_t called = 0;
    int xruns = 0;
    for (int attempt = 1;; ++attempt)
    {
        auto writer = newStore(stereo);
        ASSERT_TRUE(io->arm(stereo, writer, stereo, &client)) << io->getLastError();
        ASSERT_NO_FATAL_FAILURE(connectInputs());
        if (attempt == 1)
        {
            feedRamp();
            runFor(50);
        }
        // The log keeps the states of earlier attempts, so the comparison below starts at this
        // index.
        const size_t told = log.snapshot().size();
        const int before = probe->getXruns();
        called = probe->getFrame();
        io->timerRecord();
        EXPECT_EQ(io->getRecordingState(), RecordingState::Waiting);
        ASSERT_TRUE(waitFor([&] { return io->getRecordingState() == RecordingState::Recording; }, 3000));
        ASSERT_TRUE(waitFor([&] { return io->getRecordingState() == RecordingState::Idle; }, 3000));
        // The engine's state can be seen as Idle before the listener has been told, so the log is
        // given time to receive its three entries.
        ASSERT_TRUE(waitFor([&] { return log.snapshot().size() >= told + 3; }, 2000));
        const auto states = log.snapshot();
        EXPECT_EQ(std::vector<RecordingState>(states.begin() + long(told), states.end()),
                  (std::vector<RecordingState>{RecordingState::Waiting, RecordingState::Recording,
                                               RecordingState::Idle}));
        EXPECT_NEAR(io->getRecordingElapsedTime(), 0.3, 1e-9);
        ASSERT_TRUE(io->disarm(&client));
        xruns = probe->getXruns() - before;
        if (xruns == 0 || attempt == attempts)
            break;
    }

    const auto recorded = readStore();
    ASSERT_EQ(recorded.size(), 2u);
    ASSERT_EQ(recorded[0].size(), 14400u); // exactly the stop duration
    const int64_t first = rampFrame(recorded[0][0], called + 24000);
    // Without xruns the start may be off by at most one period, 256 frames or about 5.3 ms; each
    // xrun allows one period more.
    EXPECT_LE(std::llabs(first - (called + 24000)), period * (1 + xruns))
        << "started " << first - called << " frames after the call";
    expectRampFrom(recorded, 0, first, xruns);
}

TEST_F(RecordingOnJack, LevelTriggerKeepsTheOnsetAndSilenceStops)
{
    const AudioFormat stereo(2, 48000.0);
    struct Edges
    {
        // With both edges at the largest value no frame reaches the onset, so the generator gives
        // silence until the test sets them.
        std::atomic<int64_t> onset{INT64_MAX};
        std::atomic<int64_t> offset{INT64_MAX};
    };
    // Shared with the generator, which captures the pointer by value: the probe belongs to the
    // fixture and may still call it after this test body has ended.
    auto edges = std::make_shared<Edges>();
    std::atomic<int64_t>& onset = edges->onset;
    std::atomic<int64_t>& offset = edges->offset;
    probe->setGenerator([edges](int64_t frame, float* left, float* right, int n) {
        for (int i = 0; i < n; ++i)
        {
            const int64_t f = frame + i;
            const bool on = f >= edges->onset.load() && f < edges->offset.load();
            left[i] = on ? rampValue(f) : 0.0f;
            right[i] = on ? -rampValue(f) : 0.0f;
        }
    });
    probe->setFeeding(true);

    io->timerStartMode = 2;
    io->timerThreshold = -48.0f;
    io->timerStopMode = 2;
    // 0.25 s are 12000 frames, the length of silence expected at the end of the recording.
    io->timerSilenceDuration = 0.25;
    int64_t on = 0;
    int xruns = 0;
    for (int attempt = 1;; ++attempt)
    {
        auto writer = newStore(stereo);
        ASSERT_TRUE(io->arm(stereo, writer, stereo, &client)) << io->getLastError();
        ASSERT_NO_FATAL_FAILURE(connectInputs());
        const int before = probe->getXruns();
        io->timerRecord();
        // Silence alone must not set off the trigger, so the engine has to be still waiting after
        // 200 ms of it.
        runFor(200);
        EXPECT_EQ(io->getRecordingState(), RecordingState::Waiting);
        // About a quarter of a second ahead, which gives the test time to store both edges before
        // the probe reaches them.
        on = probe->getFrame() + 12000 + 77; // not on a block boundary
        offset = on + 24000;
        onset = on;
        ASSERT_TRUE(waitFor([&] { return io->getRecordingState() == RecordingState::Recording; }, 3000));
        ASSERT_TRUE(waitFor([&] { return io->getRecordingState() == RecordingState::Idle; }, 3000));
        ASSERT_TRUE(io->disarm(&client));
        xruns = probe->getXruns() - before;
        if (xruns == 0 || attempt == attempts)
            break;
    }

    const auto recorded = readStore();
    ASSERT_EQ(recorded.size(), 2u);
    // Silence is exactly 0 and the ramp is at least 0.25, so the first left sample above 0 is
    // where the burst begins. A negative index means that no such sample was recorded.
    const int64_t j = firstAbove(recorded[0].data(), int64_t(recorded[0].size()), 0.0f);
    ASSERT_GE(j, 0);
    EXPECT_LT(j, period) << "the recording began more than a block before the onset";
    // Finding some ramp value at j is not enough: it must be the value of frame on, otherwise the
    // first samples of the burst were cut off.
    EXPECT_EQ(rampFrame(recorded[0][size_t(j)], on), on) << "the onset itself was lost";
    for (int64_t k = 0; k < j; ++k)
        ASSERT_EQ(recorded[0][size_t(k)], 0.0f);
    int64_t end = -1;
    for (int c = 0; c < 2; ++c)
    {
        const float sign = c == 0 ? 1.0f : -1.0f;
        // Compares the 24000 frames of the burst from j on, with the sign flipped for the right
        // channel as the generator does. Gaps are tolerated up to the number of xruns.
        const StreamMatch match = matchStream(
            recorded[size_t(c)].data(), int64_t(recorded[size_t(c)].size()), j,
            [&](int64_t k) { return sign * rampValue(on + k); }, 24000);
        ASSERT_TRUE(match.ok) << "channel " << c << ": " << match.why;
        EXPECT_LE(match.jumps, xruns);
        end = match.end;
    }
    const int64_t tail = int64_t(recorded[0].size()) - end;
    // What follows the burst is the silence that led to the stop. Without xruns it must measure
    // from 12000 to 12512 frames, that is the set duration plus at most two periods; each xrun
    // widens both ends by one period.
    EXPECT_GE(tail, 12000 - period * xruns);
    EXPECT_LE(tail, 12000 + period * (2 + xruns));
}

TEST_F(RecordingOnJack, ARecordingBelongsToItsClientAndAFailedArmChangesNothing)
{
    const AudioFormat stereo(2, 48000.0);
    auto writer = newStore(stereo);
    ASSERT_TRUE(io->arm(stereo, writer, stereo, &client)) << io->getLastError();

    // Has the same value as client but another address, so the refusals below show that identity
    // goes by address.
    const int other = 0;
    auto intruder = std::make_shared<MemoryWriter>();
    EXPECT_FALSE(io->arm(stereo, intruder, stereo, &other));
    EXPECT_FALSE(io->getLastError().empty());
    EXPECT_FALSE(io->disarm(&other));
    EXPECT_EQ(io->getWriter(), writer);

    // A source at another rate than the input: arming again is refused, and
    // the armed writer, the formats and the running device stay.
    TempFolder files;
    const std::string wav = files.file("a44.wav");
    ASSERT_TRUE(writeWav(wav, 44100.0, fadedTones(44100.0, 0.2)));
    // Connecting the source succeeds while armed and moves the output to 44100 Hz. The next arm
    // asks for 48000 Hz on both sides and therefore has to fail.
    ASSERT_TRUE(io->connectSource(openWav(wav))) << io->getLastError();
    auto* device = manager->getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(io->arm(stereo, std::make_shared<MemoryWriter>(), stereo, &client));
    EXPECT_EQ(io->getLastError(), "Input sample rate doesn't match output sample rate.");
    EXPECT_EQ(io->getWriter(), writer);
    EXPECT_EQ(io->getInputFormat(), stereo);
    EXPECT_EQ(io->getOutputFormat().sampleRate, 44100.0);
    // The same device pointer, still playing, shows that the refused arm neither closed nor
    // re-opened the device.
    EXPECT_EQ(manager->getCurrentAudioDevice(), device);
    EXPECT_TRUE(device->isPlaying());

    // ... and it still records.
    ASSERT_NO_FATAL_FAILURE(connectInputs());
    feedRamp();
    runFor(50);
    io->startRecording();
    runFor(500);
    io->stopRecording();
    ASSERT_TRUE(io->disarm(&client));
    // Half a second is about 24000 frames. Only the amount is checked here, so xruns don't matter
    // and no retry is needed.
    EXPECT_GT(writer->written(), 10000);
    EXPECT_FALSE(io->isArmed());
}

TEST_F(RecordingOnJack, ConvertsToTheRecordingRateLikeSox)
{
    // Twice the device rate: every device frame falls on a recorded sample,
    // so the recording and sox's output of the fed tones line up exactly.
    const AudioFormat recordingFormat(2, 96000.0);
    const AudioFormat playbackFormat(2, 48000.0);
    const auto tones = std::make_shared<const std::vector<std::vector<float>>>(fadedTones(48000.0, 1.5));
    // Shared with the generator for the same reason as the tones: the probe can call it after the
    // test body is gone. Until it is set, k is far below zero and silence is fed.
    auto start = std::make_shared<std::atomic<int64_t>>(INT64_MAX);
    std::atomic<int64_t>& startFrame = *start;
    probe->setGenerator([tones, start](int64_t frame, float* left, float* right, int n) {
        const auto& fed = *tones;
        for (int i = 0; i < n; ++i)
        {
            const int64_t k = frame + i - start->load();
            const bool inside = k >= 0 && k < int64_t(fed[0].size());
            left[i] = inside ? fed[0][size_t(k)] : 0.0f;
            right[i] = inside ? fed[1][size_t(k)] : 0.0f;
        }
    });
    probe->setFeeding(true);
    int64_t counted = 0;
    int xruns = 0;
    for (int attempt = 1;; ++attempt)
    {
        auto writer = newStore(recordingFormat);
        ASSERT_TRUE(io->arm(recordingFormat, writer, playbackFormat, &client)) << io->getLastError();
        EXPECT_EQ(io->getDeviceSampleRate(), 48000.0);
        EXPECT_TRUE(io->isConvertingInputRate());
        ASSERT_NO_FATAL_FAILURE(connectInputs());
        const int before = probe->getXruns();
        io->setRecordedSampleCount(0);
        io->startRecording();
        runFor(100);
        // The tones begin 2400 frames, 50 ms, after this moment. The 2000 ms that follow hold this
        // lead and the 1.5 s of tones, so the recording includes silence on both sides of them.
        startFrame = probe->getFrame() + 2400;
        runFor(2000);
        io->stopRecording();
        runFor(50);
        counted = io->getRecordedSampleCount();
        ASSERT_TRUE(io->disarm(&client));
        xruns = probe->getXruns() - before;
        if (xruns == 0 || attempt == attempts)
            break;
    }

    const auto recorded = readStore();
    ASSERT_EQ(recorded.size(), 2u);
    // The count is in samples at the recording rate, 96000 Hz, and not in device frames; the
    // conversion may leave it one sample apart from the store.
    EXPECT_LE(std::llabs(int64_t(recorded[0].size()) - counted), 1);

    const std::string wav = folder.file("fed.wav");
    ASSERT_TRUE(writeWav(wav, 48000.0, *tones));
    const auto reference = soxResample(wav, folder.file("fed.raw"), 2, 96000.0);
    // 1.5 s at 96 kHz are 144000 samples, so a clearly shorter reference can't serve for the
    // comparison.
    ASSERT_GT(reference[0].size(), 140000u) << "sox did not run";
    for (int c = 0; c < 2; ++c)
    {
        const float* data = recorded[size_t(c)].data();
        const int64_t length = int64_t(recorded[size_t(c)].size());
        ASSERT_GE(bestOffset(reference[size_t(c)], data, length), 0);
        const PiecewiseSnr snr = piecewiseSnr(reference[size_t(c)], data, length, 4800);

        // 60 dB means that the difference from sox's output has about a thousandth of the signal's
        // amplitude. Two resamplers don't agree bit for bit, so an exact comparison is not
        // possible here.
        EXPECT_GT(snr.snr, 60.0) << "channel " << c << ", " << snr.jumps << " jumps, " << xruns << " xruns";
        EXPECT_LE(snr.jumps, xruns) << "channel " << c;
    }
}

TEST_F(RecordingOnJack, DisarmWritesTheRestAndStoppingWhenIdleTellsNobody)
{
    const AudioFormat stereo(2, 48000.0);
    int64_t counted = 0;
    int xruns = 0;
    for (int attempt = 1;; ++attempt)
    {
        auto writer = newStore(stereo);
        ASSERT_TRUE(io->arm(stereo, writer, stereo, &client)) << io->getLastError();
        ASSERT_NO_FATAL_FAILURE(connectInputs());
        if (attempt == 1)
        {
            feedRamp();
            runFor(50);
        }
        const int before = probe->getXruns();
        io->setRecordedSampleCount(0);
        io->startRecording();
        runFor(300); // well below one piece
        io->stopRecording();
        // Taken after the first stop, so the equality below covers the second stop alone.
        const size_t told = log.snapshot().size();
        io->stopRecording(); // already idle
        EXPECT_EQ(log.snapshot().size(), told);
        runFor(50);
        // Stopping doesn't flush: 300 ms, about 14400 frames, are too few for a piece, so the
        // writer has received nothing until the disarm hands over the whole rest.
        EXPECT_EQ(writer->written(), 0);
        counted = io->getRecordedSampleCount();
        EXPECT_GT(counted, 10000);
        ASSERT_TRUE(io->disarm(&client));
        EXPECT_EQ(writer->written(), counted);
        EXPECT_EQ(io->getInputFormat().getNumOfChannels(), 0);
        {
            // The rest must come from the writer thread even though the disarm waits for it; the
            // caller's thread must not appear among the writing ones.
            std::lock_guard lock(writer->mutex);
            EXPECT_EQ(writer->threads.count(std::this_thread::get_id()), 0u) << "disarm wrote on the caller's thread";
        }
        xruns = probe->getXruns() - before;
        if (xruns == 0 || attempt == attempts)
            break;
    }
    const auto recorded = readStore();
    ASSERT_EQ(int64_t(recorded[0].size()), counted);
    expectRampFrom(recorded, 0, rampFrame(recorded[0][0], probe->getFrame() - counted), xruns);
}

// A block that passed the recording checks when the stop or disarm came is
// counted (and written) before the call returns, or not at all: the count
// read on return is final and the writer holds all of it.
TEST_F(RecordingOnJack, NoBlockIsCountedOnceStopOrDisarmReturns)
{
    const AudioFormat stereo(2, 48000.0);
    for (const bool disarming : {false, true})
    {
        SCOPED_TRACE(disarming ? "disarm" : "stop");
        auto writer = newStore(stereo);
        ASSERT_TRUE(io->arm(stereo, writer, stereo, &client)) << io->getLastError();
        ASSERT_NO_FATAL_FAILURE(connectInputs());
        feedRamp();
        io->setRecordedSampleCount(0);
        io->startRecording();
        runFor(50);

        // The gate is reset before primed is set, as the device thread may enter the step at once
        // from then on. Reset afterwards, its entered flag could be wiped and the wait below would
        // run out.
        stepGate.entered = false;
        stepGate.released = false;
        io->recordingStepTestHook = &holdRecordingStep;
        stepGate.primed = true;
        ASSERT_TRUE(waitFor([] { return stepGate.entered.load(); }, 5000)) << "no block reached the step";
        // The call is made while the device thread is held inside the step. The disarm round does
        // without a stop beforehand, so it has to end a running recording by itself.
        if (disarming)
            ASSERT_TRUE(io->disarm(&client));
        else
            io->stopRecording();
        // Both figures are read before the gate is released. If the call came back without
        // settling the held block, that block would be counted later and the two counts would
        // differ.
        const int64_t counted = io->getRecordedSampleCount();
        const int64_t written = writer->written();
        stepGate.released = true;
        // Gives the held block and some nine periods after it time to pass before the count is
        // read again.
        runFor(50);
        io->recordingStepTestHook = nullptr;

        EXPECT_GT(counted, 0);
        EXPECT_EQ(io->getRecordedSampleCount(), counted) << "a block was counted after the call returned";
        if (disarming)
        {
            // After a disarm the writer must already hold everything. After a mere stop samples
            // may still wait for a full piece, so the other branch disarms first and compares
            // then.
            EXPECT_EQ(written, counted);
            io->stopRecording();
        }
        else
        {
            ASSERT_TRUE(io->disarm(&client));
            EXPECT_EQ(writer->written(), counted);
        }
    }
}
} // namespace
