// Applying a gain through the background apply task.
//
// - One hour of 48 kHz stereo (a generated source: no sample data is held in
//   memory) rendered through the task into temporary audio and spliced back,
//   reported as a multiple of real time. The peak resident memory growth is
//   reported for a one-minute and a one-hour selection, to show it does not
//   grow with the selection.
#include <benchmark/benchmark.h>

#include "ClipTaskWaiter.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/tests/support/SeekableTestReader.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"

#include <chrono>
#include <cmath>
#include <sys/resource.h>

namespace
{
using namespace velk;
using audio::Signal32;

// Samples are worked out from the position as they are read, so an hour-long clip takes no more
// memory here than a short one and adds nothing to the measured growth.
class GeneratedSource : public editing::BaseMediaSource
{
public:
    GeneratedSource(long long length, double rate) : m_length(length), m_format(2, rate) {}
    class Reader : public velk::testsupport::SeekableTestReader
    {
    public:
        explicit Reader(const GeneratedSource* s) : m_source(s) { m_format = s->m_format; }
        // The value depends only on channel and absolute position, so a stretch reads the same
        // however it is cut into blocks.
        int read(Signal32& block) override
        {
            for (int c = 0; c < block.getNumOfChannels(); ++c)
            {
                float* out = block.getWritePointer(c);
                // The remainder 0 to 2000 maps to -0.4 to 0.4. Channel 1 at frame 600: 600 * 4 =
                // 2400, remainder 399, value 0.1596 - 0.4 = -0.2404.
                for (int k = 0; k < block.getNumOfSamples(); ++k)
                    out[k] = float(((m_position + k) * (c + 3)) % 2001) * 0.0004f - 0.4f;
            }
            m_position += block.getNumOfSamples();
            return block.getNumOfSamples();
        }

    private:
        const GeneratedSource* m_source;
    };
    std::shared_ptr<audio::BaseAudioReader> createAudioReader(int) override { return std::make_shared<Reader>(this); }
    audio::AudioFormat getAudioFormat() const override { return m_format; }
    long long getLength() const override { return m_length; }

private:
    long long m_length;
    audio::AudioFormat m_format;
};

class Gain : public audio::BaseAudioProcessor
{
public:
    // Keeps nothing between calls, so the result does not depend on the block size, and the cheap
    // arithmetic leaves the task's own work to dominate the time.
    Signal32 process(const Signal32& input, bool) override
    {
        Signal32 out(input.getNumOfChannels(), input.getNumOfSamples());
        for (int c = 0; c < input.getNumOfChannels(); ++c)
        {
            const float* in = input.getReadPointer(c);
            float* o = out.getWritePointer(c);
            for (int k = 0; k < input.getNumOfSamples(); ++k)
                o[k] = in[k] * 0.5f;
        }
        return out;
    }
    std::string getName() const override { return "Gain"; }
};

// The high-water mark of the whole process, in kilobytes on Linux. It never falls, so a difference
// of two calls shows only growth beyond every earlier peak.
long peakResidentKb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The argument is the selection's length in seconds: 60 gives 2,880,000 frames, 3600 gives
// 172,800,000.
void applyGain(benchmark::State& state)
{
    const double rate = 48000.0;
    const long long length = static_cast<long long>(state.range(0) * rate);
    double seconds = 0.0;
    long before = 0, after = 0;
    for (auto _ : state)
    {
        auto clip = std::make_shared<audio::AudioClip>();
        auto source = std::make_shared<GeneratedSource>(length, rate);
        clip->setFormat(source->getAudioFormat());
        for (int c = 0; c < 2; ++c)
            clip->insertSegment(clip->getSingleChannelSelection(c), 0, audio::AudioSegment(0, length, c, source), false);
        auto gain = std::make_shared<Gain>();
        gain->setFormat(clip->getAudioFormat(), clip->getAudioFormat());
        velk::bench::ClipTaskWaiter waiter;
        // Added before the task starts, so that its end cannot be missed.
        clip->addListener(&waiter);
        before = peakResidentKb();
        const auto begin = std::chrono::steady_clock::now();
        clip->startTask(std::make_shared<editing::ApplyProcessorTask>("Gain", clip.get(),
                                                                      Selection::fromTimeRange(0, length), gain, 2048,
                                                                      1.0f, 1.0f));
        // SkipWithError marks the run as failed but does not leave the loop body, so the listener
        // is still removed below.
        if (!waiter.wait())
            state.SkipWithError("task failed");
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        after = peakResidentKb();
        // The waiter is destroyed before the clip at the end of this pass, so the clip must not
        // keep a pointer to it.
        clip->removeListener(&waiter);
    }
    // An hour done in 4 seconds gives 3600 / 4 = 900.
    state.counters["realtime_x"] = double(state.range(0)) / seconds;
    state.counters["rss_growth_MB"] = double(after - before) / 1024.0;
}
// The minute runs before the hour: the other way round, the hour's peak could hide the minute's
// growth. Wall time is used because this thread mostly waits for the task.
BENCHMARK(applyGain)->Arg(60)->Arg(3600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
} // namespace
