/*
 * Renders a paste into temporary storage and inserts the outcome into the selected channels of the
 * target clip. run creates the store, stacks converting and filtering readers over the two
 * sources, then copies or sums them block by block. The clip receives segments only after the
 * whole length has been rendered and committed, so the failure and cancel exits come before any
 * insertion. Those exits only notify: running the failure function is left to whoever handles the
 * task.
 */
#include "document/SpecialPasteTask.h"

#include "core/Localization.h"
#include "core/audio/AudioFormatConversion.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/AudioProcessingReader.h"
#include "document/TemporaryAudio.h"
#include "dsp/restoration/FilteringProcessor.h"

#include <algorithm>

namespace velk::editing
{
using audio::BaseAudioReader;
using audio::Signal32;

std::shared_ptr<audio::AudioFormatConversion> makeOfflineConversion(const audio::AudioFormat& input,
                                                                    const audio::AudioFormat& output)
{
    auto conversion = std::make_shared<audio::AudioFormatConversion>();
    // Set before setFormat, so that the converter has its quality settings when it gets the
    // formats.
    conversion->setParameterValue(audio::SampleRateConversion::FilterLength, 20.0f, nullptr, false);
    conversion->setParameterValue(audio::SampleRateConversion::CutOffScaling, 99.0f, nullptr, false);
    conversion->setParameterValue(audio::SampleRateConversion::UpSamplingFactor, 1024.0f, nullptr, false);
    conversion->setParameterValue(audio::SampleRateConversion::LinearInterpolation, 1.0f, nullptr, false);
    conversion->setFormat(input, output);
    return conversion;
}

SpecialPasteTask::SpecialPasteTask(Setup setup) : m_setup(std::move(setup)) {}

SpecialPasteTask::~SpecialPasteTask() = default;

void SpecialPasteTask::setFailureFunction(std::function<void()> function)
{
    const std::lock_guard<std::recursive_mutex> lock(getMutex());
    m_failureFunction = std::move(function);
}

std::function<void()> SpecialPasteTask::getFailureFunction() const
{
    // Returns a copy taken under the lock, so the caller can run it without holding the mutex.
    const std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_failureFunction;
}

void SpecialPasteTask::fail(const char* message)
{
    notifyTaskFailed(localization::translate(message));
}

void SpecialPasteTask::run()
{
    static const char* const names[] = { "Paste", "Overwrite paste", "Mix paste" };
    // The clamp only guards the index into names; the choice between summing and replacing below
    // uses the mode as given.
    const int mode = std::clamp(static_cast<int>(m_setup.mode), 0, 2);
    notifyTaskStarted(localization::translate(names[mode]));

    audio::AudioClip* target = m_setup.target;
    const audio::AudioFormat format = m_setup.covered.getAudioFormat();
    // Without a target the store stays empty and takes the same failure exit as one that could not
    // be created.
    NewStore output = target != nullptr ? createStore(*target, format) : NewStore();
    if (!output)
    {
        fail(temporaryFileMessage);
        return;
    }
    auto manager = target->getSegmentManager();
    auto store = output.store;
    auto writer = output.writer;

    // Both readers deliver silence past their clip's end, so the converter's
    // and the filters' tails come out by reading on.
    std::shared_ptr<BaseAudioReader> coveredReader = m_setup.covered.createAudioReader(0);
    if (m_setup.coveredFilter != nullptr)
        coveredReader = std::make_shared<audio::AudioProcessingReader>(coveredReader, m_setup.coveredFilter);
    std::shared_ptr<BaseAudioReader> materialReader = m_setup.material.createAudioReader(0);
    if (m_setup.conversion != nullptr)
        materialReader = std::make_shared<audio::AudioProcessingReader>(materialReader, m_setup.conversion);
    // Wrapped around the conversion, so the filter receives converted audio.
    if (m_setup.materialFilter != nullptr)
        materialReader = std::make_shared<audio::AudioProcessingReader>(materialReader, m_setup.materialFilter);
    // The readers count from the start of their own clips, the filters from the target's: a paste
    // at 48000 reads from 0 but filters from 48000.
    coveredReader->setPosition(0);
    materialReader->setPosition(0);
    // The regions lie in the target's time line.
    for (auto* filter : { m_setup.coveredFilter.get(), m_setup.materialFilter.get() })
        if (filter != nullptr)
            filter->setProcessingPosition(m_setup.position);

    const int c = format.getNumOfChannels();
    // Both blocks have c channels and are summed channel by channel, so the material must match
    // once converted.
    if (c == 0 || materialReader->getFormat().getNumOfChannels() != c)
    {
        fail("The clipboard audio cannot be converted to the clip's format.");
        return;
    }
    const int b = powerOfTwoAtLeast(format.sampleRate);
    const long long total = std::max(m_setup.length, 0LL);
    // The output of a covered filter reaches the result only by summing, so its presence turns
    // summing on whatever the mode.
    const bool mix = m_setup.mode == audio::PasteMode::Mix || m_setup.coveredFilter != nullptr;
    Signal32 coveredBlock, materialBlock;
    for (long long done = 0; done < total;)
    {
        const int n = static_cast<int>(std::min<long long>(total - done, b));
        // Blocks are replaced only when the size changes, on the first pass and for a shorter last
        // one.
        if (materialBlock.getNumOfSamples() != n)
        {
            coveredBlock = Signal32(c, n);
            materialBlock = Signal32(c, n);
        }
        coveredReader->read(coveredBlock);
        materialReader->read(materialBlock);
        if (mix)
        {
            // The samples are changed in place below, which must not reach another holder of them.
            materialBlock.ensureUnique();
            for (int ch = 0; ch < c; ++ch)
            {
                float* out = materialBlock.getWritePointer(ch);
                const float* add = coveredBlock.getReadPointer(ch);
                for (int k = 0; k < n; ++k)
                    out[k] += add[k];
            }
        }
        writer->write(materialBlock);
        if (store->hasFailed())
        {
            fail(temporaryFileMessage);
            return;
        }
        notifyTaskStatusUpdate(float(double(done) * 100.0 / double(total)));
        done += n;
        if (isCancelled())
        {
            notifyTaskCancelled();
            return;
        }
    }
    writer.reset();

    std::vector<audio::AudioSegment> segments;
    if (total > 0)
    {
        segments = manager->commit(store);
        // One segment per channel is expected, as the loop below indexes segments by channel.
        if (static_cast<int>(segments.size()) != c)
        {
            fail(temporaryFileMessage);
            return;
        }
    }
    const ChannelSelection channels = m_setup.selection.getChannelSelection();
    bool all = true;
    for (int i = 0; i < c; ++i)
        all = all && channels.isChannelSelected(i);
    bool first = true;
    for (int i = 0; i < c && total > 0; ++i)
        if (channels.isChannelSelected(i))
        {
            // The last argument is true at most once, for the first insertion when every channel
            // is selected.
            target->insertSegment(target->getSingleChannelSelection(i), m_setup.position,
                                  segments[static_cast<size_t>(i)], all && first);
            first = false;
        }
    notifyTaskCompleted();
}
} // namespace velk::editing
