// Stem separation as a task, over a fixed test separation: stems aligned
// with the source and exactly as long, "Other" as the remainder of the
// chosen stems, resampling on the way in, and the models that are missing.

#include "core/tests/support/TemporaryFolder.h"
#include "document/SourceSeparationTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"

#include <gtest/gtest.h>

#include <deque>

using namespace velk;
using namespace velk::cliptest;
using editing::SourceSeparationTask;

namespace
{
// The shares add up to 1, so all five stems together give back the input, which the remainder
// checks rely on. They all differ, so a stem taken from the wrong set shows up as a wrong level.
constexpr float shares[5] = { 0.1f, 0.15f, 0.2f, 0.25f, 0.3f };

// Delays by 4096 samples, reports it, and gives stem s the share s of the
// input (set 0 the input itself).
class ShareSeparation : public audio::BaseAudioProcessor
{
public:
    // Has to match the length of the delay line below: the task can line up the stems only by the
    // latency reported here.
    audio::ProcessingInfo getProcessingInfo() const override
    {
        audio::ProcessingInfo info;
        info.outputLatency = 4096;
        return info;
    }
    using BaseAudioProcessor::process;
    Signal32 process(const Signal32& input, bool) override { return input; }
    // Returns as many samples as it is given, so the last 4096 of the input are still in the delay
    // line when the input ends. They come out only if more audio is fed in afterwards.
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool) override
    {
        const Signal32& in = inputs[0];
        const int channels = in.getNumOfChannels(), n = in.getNumOfSamples();
        // The delay line lives on between blocks and begins with 4096 zeros per channel. It is
        // rebuilt only when the channel count changes, which drops whatever it held.
        if (delayLine.size() != size_t(channels))
            delayLine.assign(size_t(channels), std::deque<float>(4096, 0.0f));
        Signal32 delayed(channels, n);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < n; ++k)
            {
                // Pushing before reading the front makes the delay exactly 4096: the first call
                // puts out a zero from the filling, and input sample 0 appears at output sample
                // 4096.
                delayLine[size_t(c)].push_back(in.getReadPointer(c)[k]);
                delayed.getWritePointer(c)[k] = delayLine[size_t(c)].front();
                delayLine[size_t(c)].pop_front();
            }
        outputs.assign(1, delayed);
        // Appended after the delayed input, so stem s ends up in set s + 1 and there are six sets
        // in all.
        for (float share : shares)
        {
            Signal32 s(channels, n);
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < n; ++k)
                    s.getWritePointer(c)[k] = share * delayed.getReadPointer(c)[k];
            outputs.push_back(s);
        }
    }
    std::string getName() const override { return "Shares"; }
    UUID getUniqueIdentifier() const override { return *UUID::fromString("6a1d2e30-0004-4c00-8000-000000000004"); }

private:
    std::vector<std::deque<float>> delayLine;
};

// Hands back six empty sets for every block, however much it is fed.
class SilentSeparation : public ShareSeparation
{
public:
    // The sets have the right number and channel count but no samples, so the task sees a
    // well-formed answer that never moves it forward. The inherited latency of 4096 is still
    // reported.
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool) override
    {
        outputs.assign(6, Signal32(inputs[0].getNumOfChannels(), 0));
    }
};

// Gives its shares of a shifting delay's output, reporting that delay's
// latency: the separation's latency changes in the middle of the stream.
class ShiftingShares : public ShareSeparation
{
public:
    ShiftingShares(int from, int to, long long at) : delay(from, to, at) {}
    audio::ProcessingInfo getProcessingInfo() const override { return delay.getProcessingInfo(); }
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool) override
    {
        // The sizes below are taken from the delayed block and not from the input, so the shares
        // fit whatever length the delay returns.
        const Signal32 delayed = delay.process(inputs[0], false);
        outputs.assign(1, delayed);
        for (float share : shares)
        {
            Signal32 s(delayed.getNumOfChannels(), delayed.getNumOfSamples());
            for (int c = 0; c < delayed.getNumOfChannels(); ++c)
                for (int k = 0; k < delayed.getNumOfSamples(); ++k)
                    s.getWritePointer(c)[k] = share * delayed.getReadPointer(c)[k];
            outputs.push_back(s);
        }
    }
    // Public so that the test can read where the change took place after the run.
    ShiftingDelay delay;
};

// Keeps what it is given; with a limit, reports a failed write once more
// than that many frames arrived (as a full disk would).
class Collector : public audio::BaseAudioWriter
{
public:
    long long limit = -1;
    // Frames are counted on the first channel, and nothing written yet counts as 0. The comparison
    // is strict: with a limit of 50000, exactly 50000 frames still pass. A negative limit never
    // fails.
    bool hasWriteFailed() const override { return limit >= 0 && (rows.empty() ? 0 : (long long) rows[0].size()) > limit; }
    void write(const Signal32& s) override
    {
        // The first block fixes the number of rows, so later blocks must not bring more channels.
        if (rows.empty())
            rows.assign(size_t(s.getNumOfChannels()), {});
        for (int c = 0; c < s.getNumOfChannels(); ++c)
            rows[size_t(c)].insert(rows[size_t(c)].end(), s.getReadPointer(c), s.getReadPointer(c) + s.getNumOfSamples());
    }
    std::vector<std::vector<float>> rows;
};

// Counts reads of the reader it wraps.
class CountingReader : public audio::BaseAudioReader
{
public:
    // Format and length are copied into the base class fields once, at construction, so that the
    // wrapper describes itself like the reader inside it.
    explicit CountingReader(std::shared_ptr<audio::BaseAudioReader> r) : inner(std::move(r))
    {
        m_format = inner->getFormat();
        m_numOfSourceSamples = inner->getNumOfSourceSamples();
    }
    bool canSeek() const override { return true; }
    bool setPosition(long long p) override { return inner->setPosition(p); }
    long long getPosition() const override { return inner->getPosition(); }
    int read(Signal32& block) override
    {
        // Counted before the inner call, so a read that delivers nothing counts too. Seeking is
        // not counted.
        ++reads;
        return inner->read(block);
    }
    std::shared_ptr<audio::BaseAudioReader> inner;
    int reads = 0;
};

// What a run leaves behind. The collectors and the reader are shared with the task, so they can be
// inspected once it is gone; the stems stand in the order in which they were requested.
struct Separated
{
    std::string outcome;
    std::vector<std::shared_ptr<Collector>> stems;
    std::shared_ptr<CountingReader> reader;
    bool resampled = false;
};

// Runs one whole separation on the calling thread and returns what it left. The defaults describe
// a run that succeeds; each failing test changes only the argument it is about.
Separated separate(const Signal32& audio, double rate, double separationRate, std::vector<int32_t> stems, bool loads = true,
                   std::shared_ptr<audio::BaseAudioProcessor> separation = std::make_shared<ShareSeparation>(),
                   long long writerLimit = -1)
{
    Separated r;
    auto clip = makeClip(audio, rate);
    r.reader = std::make_shared<CountingReader>(clip->createAudioReader(0));
    std::vector<std::shared_ptr<audio::BaseAudioWriter>> writers;
    for (size_t i = 0; i < stems.size(); ++i)
    {
        r.stems.push_back(std::make_shared<Collector>());
        // Only the last writer gets the limit, so the others keep accepting audio and the task has
        // to notice a failure that is not in its first writer.
        r.stems.back()->limit = i + 1 == stems.size() ? writerLimit : -1;
        writers.push_back(r.stems.back());
    }
    // The callback replaces the loading of models and merely returns the chosen answer, so the
    // folder name does not need to exist.
    SourceSeparationTask task(r.reader, separationRate, files::File("/models"), stems, writers,
                              separation, [loads](const files::File&) { return loads; });
    TaskLog log;
    task.addListener(&log);
    task.run();
    // The last event is the outcome: "completed", or "failed:" followed by the reason.
    r.outcome = log.events.back();
    r.resampled = task.isResampling();
    return r;
}
} // namespace

TEST(SeparationTask, VocalsAndOtherAddUpToTheInputAligned)
{
    const int n = 150000;
    const Signal32 input = testSignal(2, n, 4);
    const Separated r = separate(input, 44100.0, 44100.0, { 0, 4 });
    ASSERT_EQ(r.outcome, "completed");
    // Stem 4 comes first, followed by the stems that were not chosen. With 0 and 4 requested,
    // "Other" is therefore 0.3 + 0.15 + 0.2 + 0.25 = 0.9 of the input, and the vocals hold the
    // remaining 0.1.
    EXPECT_EQ(SourceSeparationTask::remainderSet({ 0, 4 }), (std::vector<int> { 4, 1, 2, 3 }));
    for (int c = 0; c < 2; ++c)
    {
        // The exact length shows that the latency neither adds silence in front nor cuts off the
        // tail. Comparing sample k with input sample k then shows that nothing is shifted.
        ASSERT_EQ(r.stems[0]->rows[size_t(c)].size(), size_t(n));
        ASSERT_EQ(r.stems[1]->rows[size_t(c)].size(), size_t(n));
        for (int k = 0; k < n; ++k)
        {
            const float x = input.getReadPointer(c)[k];
            ASSERT_NEAR(r.stems[0]->rows[size_t(c)][size_t(k)], shares[0] * x, 1e-6f) << k;
            ASSERT_NEAR(r.stems[0]->rows[size_t(c)][size_t(k)] + r.stems[1]->rows[size_t(c)][size_t(k)], x, 1e-6f) << k;
        }
    }
}

TEST(SeparationTask, AllStemsAndResampling)
{
    const Signal32 input = testSignal(1, 100000, 8);
    // With all five requested nothing is left over, so stem 4 holds just its own share of 0.3. The
    // descending order checks that results follow the request and not the stem numbers.
    const Separated all = separate(input, 44100.0, 44100.0, { 4, 3, 2, 1, 0 });
    ASSERT_EQ(all.outcome, "completed");
    for (int k = 0; k < 100000; k += 17)
    {
        EXPECT_NEAR(all.stems[0]->rows[0][size_t(k)], shares[4] * input.getReadPointer(0)[k], 1e-6f) << "Other alone";
        EXPECT_NEAR(all.stems[1]->rows[0][size_t(k)], shares[3] * input.getReadPointer(0)[k], 1e-6f);
    }

    const Separated resampled = separate(testSignal(1, 480000, 2), 48000.0, 44100.0, { 0, 2 });
    ASSERT_EQ(resampled.outcome, "completed");
    EXPECT_TRUE(resampled.resampled);
    // Ten seconds at 48000 are 480000 samples, and at 44100 they are 441000: the stems stay at the
    // rate of the separation. Only lengths are compared, because resampling alters the sample
    // values.
    EXPECT_EQ(resampled.stems[0]->rows[0].size(), 441000u);
    EXPECT_EQ(resampled.stems[1]->rows[0].size(), 441000u);
}

// The stems stay aligned with the source across a change of the
// separation's latency, in both directions.
TEST(SeparationTask, ALatencyChangeIsFollowed)
{
    // The task's blocks are long: the change comes with the second.
    const int n = 3 * SourceSeparationTask::blockLength;
    const Signal32 input = testSignal(2, n, 4);
    struct Shift
    {
        int from, to;
    };
    // A growing latency and a shrinking one are both needed, as the first makes output arrive
    // later than expected and the second earlier.
    for (const Shift c : {Shift{4096, 6000}, Shift{6000, 2048}})
    {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        auto separation = std::make_shared<ShiftingShares>(c.from, c.to, 1000);
        const Separated r = separate(input, 44100.0, 44100.0, { 0, 4 }, true, separation);
        ASSERT_EQ(r.outcome, "completed");
        // The expectation is built around the position where the delay really changed, which need
        // not be the 1000 asked for. The check that follows keeps the test from passing when no
        // change occurred.
        const long long at = separation->delay.changedAt;
        ASSERT_GT(at, 0) << "the change happened";
        const Signal32 expected = shiftedExpectation(input, c.from, c.to, at);
        for (int c2 = 0; c2 < 2; ++c2)
        {
            ASSERT_EQ(r.stems[0]->rows[size_t(c2)].size(), size_t(n));
            ASSERT_EQ(r.stems[1]->rows[size_t(c2)].size(), size_t(n));
            for (int k = 0; k < n; ++k)
            {
                const float x = expected.getReadPointer(c2)[k];
                ASSERT_NEAR(r.stems[0]->rows[size_t(c2)][size_t(k)], shares[0] * x, 1e-6f) << k;
                // The remainder is checked against x - 0.1x on its own, so an error in one stem
                // cannot be hidden by an opposite error in the other.
                ASSERT_NEAR(r.stems[1]->rows[size_t(c2)][size_t(k)], x - shares[0] * x, 1e-6f) << k;
            }
        }
    }
}

TEST(SeparationTask, MissingModelsEndBeforeAnythingIsRead)
{
    // The false makes the model callback report failure. The read count of 0 then shows that
    // loading comes before any audio is fetched.
    const Separated r = separate(testSignal(1, 1000, 1), 44100.0, 44100.0, { 0 }, false);
    EXPECT_EQ(r.outcome, "failed:Unable to load model files.");
    EXPECT_EQ(r.reader->reads, 0);
}

// A writer that fails and a separation that never delivers end the task with
// their reason, soon after it happens, never as completed.
TEST(SeparationTask, FailuresEndTheTask)
{
    struct Case
    {
        const char* name;
        std::shared_ptr<audio::BaseAudioProcessor> separation;
        long long writerLimit;
        std::string outcome;
    };
    const int n = 200000;
    const Case cases[] = {
        { "the last writer fails", std::make_shared<ShareSeparation>(), 50000,
          "failed:Error occurred while encoding audio." },
        { "no output ever", std::make_shared<SilentSeparation>(), -1,
          "failed:The separation did not deliver all of its audio." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Stem 4 is last in the request, so the limit falls on its collector, which is stems[1]
        // below.
        const Separated r = separate(testSignal(2, n, 5), 44100.0, 44100.0, { 1, 4 }, true, c.separation, c.writerLimit);
        EXPECT_EQ(r.outcome, c.outcome);
        // The guard matters: when the separation delivers nothing, a collector may have no rows at
        // all, and rows[0] would not exist.
        if (c.writerLimit >= 0)
        {
            EXPECT_LT(r.stems[1]->rows[0].size(), size_t(n)) << "the task stopped at the failure";
            // Bounds how late the failure may be noticed: the task has to look at its writers
            // while it works, not only after all the input has been read.
            EXPECT_LE(r.reader->reads, 2);
        }
    }
}

// The neural separation waits for its trained models (not part of this
// build): with the real separation the task ends where its models are
// missing, before reading.
TEST(SeparationTask, NeuralSeparationWaitsForItsModels)
{
    velk::testsupport::TemporaryFolder folder("velk-separation");
    // Stops here if the folder could not be created, since the outcome below is meant to come from
    // an existing folder that holds no models.
    ASSERT_TRUE(folder.valid());
    auto clip = makeClip(testSignal(2, 1000, 1), 44100.0);
    auto reader = std::make_shared<CountingReader>(clip->createAudioReader(0));
    auto writer = std::make_shared<Collector>();
    // Leaves out the last two arguments, so the task uses its own separation and its own model
    // loading instead of the substitutes passed in the other tests.
    SourceSeparationTask task(reader, 44100.0, files::File(folder.path().string()), { 0 }, { writer });
    TaskLog log;
    task.addListener(&log);
    task.run();
    EXPECT_EQ(log.events.back(), "failed:Unable to load model files.");
    EXPECT_EQ(reader->reads, 0);
}
