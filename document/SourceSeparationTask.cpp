/*
 * Pulls a source through a separation processor in fixed blocks and hands the chosen stems to
 * their writers, pairing stems and writers by index. The constructors settle the formats; run then
 * loads the models, checks its inputs and loops until the expected length has been written. Within
 * the loop a block is read, resampled if the rates differ, separated, stripped of latency and
 * written. Once the source is used up, silence is fed to push out the tail, up to a limit that
 * ends the task with a failure.
 */
#include "document/SourceSeparationTask.h"

#include "core/Localization.h"
#include "core/audio/LatencyFollower.h"
#include "core/vector/VectorOps.h"
#include "dsp/restoration/SourceSeparation.h"

#include <algorithm>
#include <cmath>

namespace velk::editing
{
using audio::Signal32;

namespace
{
long long roundedHalfAway(double v)
{
    return static_cast<long long>(v >= 0.0 ? v + 0.5 : v - 0.5);
}
} // namespace

SourceSeparationTask::SourceSeparationTask(std::shared_ptr<audio::BaseAudioReader> r, double rate,
                                           const files::File& folder, std::vector<int32_t> chosen,
                                           std::vector<std::shared_ptr<audio::BaseAudioWriter>> w)
    : SourceSeparationTask(std::move(r), rate, folder, std::move(chosen), std::move(w), nullptr, nullptr)
{
    // The delegated constructor has already set separationFormat but had no processor to give it
    // to; the function below does that once the models are loaded. It captures this and is kept in
    // this task's own member.
    auto neural = std::make_shared<audio::SourceSeparation>();
    separation = neural;
    loadModels = [neural, this](const files::File& f) {
        if (!neural->loadModelFiles(f))
            return false;
        // The models decide which sizes can run: the format comes after them.
        const bool usable = neural->setFormat(separationFormat, separationFormat);
        // Runs whatever setFormat answered; only that answer decides whether run goes on.
        neural->updateBlockSize();
        return usable;
    };
}

SourceSeparationTask::SourceSeparationTask(std::shared_ptr<audio::BaseAudioReader> r, double rate,
                                           const files::File& folder, std::vector<int32_t> chosen,
                                           std::vector<std::shared_ptr<audio::BaseAudioWriter>> w,
                                           std::shared_ptr<audio::BaseAudioProcessor> processor,
                                           std::function<bool(const files::File&)> load)
    : separation(std::move(processor)), loadModels(std::move(load)), modelFolder(folder), stems(std::move(chosen)),
      reader(std::move(r)), writers(std::move(w))
{
    // A null reader is let through with a default format; run rejects it before reading.
    const audio::AudioFormat in = reader != nullptr ? reader->getFormat() : audio::AudioFormat();
    separationFormat = in;
    // A rate of 0 or less keeps the source's rate, and then nothing is resampled.
    separationFormat.sampleRate = rate > 0.0 ? rate : in.sampleRate;
    resample = in.sampleRate != separationFormat.sampleRate;
    if (resample)
        resampler.setFormat(in, separationFormat);
    if (separation != nullptr)
        separation->setFormat(separationFormat, separationFormat);
}

SourceSeparationTask::~SourceSeparationTask() = default;

std::vector<int> SourceSeparationTask::remainderSet(const std::vector<int32_t>& chosen)
{
    // Output 4 comes first and is always present, so run can start its sum with it. Chosen stems 0
    // and 3 give 4, 1, 2; choosing 0 to 3 leaves 4 alone.
    std::vector<int> r { 4 };
    for (int s = 0; s < 4; ++s)
        if (std::find(chosen.begin(), chosen.end(), s) == chosen.end())
            r.push_back(s);
    return r;
}

void SourceSeparationTask::fail(const std::string& message)
{
    notifyTaskFailed(localization::translate(message));
}

void SourceSeparationTask::run()
{
    notifyTaskStarted(localization::translate("Separating stems"));
    if (separation == nullptr || !loadModels || !loadModels(modelFolder))
    {
        fail("Unable to load model files.");
        return;
    }
    // Stem numbers index the separation's outputs and writers are called without a further null
    // check, so both are settled before the loop.
    if (reader == nullptr || writers.size() != stems.size() ||
        std::any_of(stems.begin(), stems.end(), [](int32_t s) { return s < 0 || s >= stemCount; }) ||
        std::any_of(writers.begin(), writers.end(), [](const auto& w) { return w == nullptr; }))
    {
        fail("Unable to separate the stems.");
        return;
    }
    const long long sourceLength = reader->getNumOfSourceSamples();
    long long total = sourceLength;
    // The length is counted at the separation's rate: 441000 samples at 44100 become 480000 at
    // 48000.
    if (resample)
        total = roundedHalfAway(double(total) * separationFormat.sampleRate / reader->getFormat().sampleRate);
    if (total < 1)
    {
        notifyTaskCompleted();
        return;
    }
    const std::vector<int> rest = remainderSet(stems);
    const int channels = std::max(reader->getFormat().getNumOfChannels(), 1);
    // The stems start late by the separation's latency: it is dropped
    // (followed block by block, as the apply does), and silence is fed after
    // the source until every stem is complete.
    audio::LatencyFollower latency(separation->getProcessingInfo().outputLatency);
    // Limit on what is fed, so a processor that stops delivering cannot keep the loop going:
    // 100000 source samples with 5000 to drop allow 100000 + 10000 + 262144 = 372144.
    long long maximumFed = sourceLength + 2 * latency.pendingDrop() + 4LL * blockLength;
    long long fed = 0, produced = 0;
    Signal32 block(channels, blockLength);
    std::vector<Signal32> outputs;
    while (produced < total)
    {
        if (fed < sourceLength)
            reader->read(block);
        else
            block = Signal32(channels, blockLength, 0.0f);
        fed += blockLength;
        const Signal32 x = resample ? resampler.process(block, false) : block;
        // A new block for the next read, which must not write over samples x may still refer to.
        block = Signal32(channels, blockLength);
        outputs.clear();
        if (x.getNumOfSamples() > 0)
        {
            separation->process({ x }, outputs, false);
            maximumFed += 2 * latency.follow(separation->getProcessingInfo().outputLatency);
        }
        // Output 0 is the remix; without it an output's index is its stem number.
        if (!outputs.empty())
            outputs.erase(outputs.begin());
        const int length = outputs.size() == size_t(stemCount) ? outputs[0].getNumOfSamples() : 0;
        // Silence for what a shrinking latency skipped goes before the output.
        const int silent = length > 0 ? int(std::min<long long>({ latency.owedSilence(), total - produced, 1LL << 30 })) : 0;
        latency.silenceGiven(silent);
        const int from = int(latency.dropFrom(length));
        // The output left after the drop, limited to what is still missing, plus the silence:
        // 65536 samples with 5000 dropped and 50000 missing give 50000.
        const int count = int(std::min<long long>(length - from, total - produced - silent)) + silent;
        if (count > 0)
        {
            auto part = [&](const Signal32& s) {
                Signal32 out(s.getNumOfChannels(), count, 0.0f);
                for (int c = 0; c < s.getNumOfChannels(); ++c)
                    vec::move(s.getReadPointer(c) + from, out.getWritePointer(c) + silent, count - silent);
                return out;
            };
            for (size_t i = 0; i < stems.size(); ++i)
            {
                if (stems[i] != 4)
                {
                    writers[i]->write(part(outputs[size_t(stems[i])]));
                    continue;
                }
                Signal32 sum = part(outputs[size_t(rest[0])]);
                for (size_t k = 1; k < rest.size(); ++k)
                {
                    const Signal32 more = part(outputs[size_t(rest[k])]);
                    for (int c = 0; c < std::min(sum.getNumOfChannels(), more.getNumOfChannels()); ++c)
                        vec::addInPlace(more.getReadPointer(c), sum.getWritePointer(c), count);
                }
                writers[i]->write(sum);
            }
            if (std::any_of(writers.begin(), writers.end(), [](const auto& w) { return w->hasWriteFailed(); }))
            {
                fail("Error occurred while encoding audio.");
                return;
            }
            produced += count;
        }
        notifyTaskStatusUpdate(float(double(produced) * 100.0 / double(total)));
        // Cancellation is looked at once per block, after the write, so a cancel during the last
        // block still ends the task as cancelled.
        if (isCancelled())
        {
            notifyTaskCancelled();
            return;
        }
        if (produced < total && fed >= maximumFed)
        {
            fail("The separation did not deliver all of its audio.");
            return;
        }
    }
    notifyTaskCompleted();
}
} // namespace velk::editing
