/*
 * Runs a whole file conversion in one call of run: decoder, format conversion, optional processor,
 * encoder. The output length is fixed before the first block is written, and the loop trims, pads
 * and keeps feeding until exactly that many samples are out. Failures met once the encoder exists
 * mostly go through fail, which drops it before the listeners are told. The processor works behind
 * the conversion, so it sees the target's rate and channel layout.
 */
#include "document/TranscodeAudioTask.h"

#include "core/Anchor.h"
#include "core/Localization.h"
#include "core/audio/LatencyFollower.h"
#include "core/audio/ProcessorFactory.h"
#include "core/audio/SignalQueue.h"
#include "formats/BaseAudioDecoder.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/MediaFileFormatManager.h"

#include <algorithm>
#include <cmath>

namespace velk::editing
{
using audio::Signal32;

namespace
{
constexpr float offlinePhases = 2048.0f;

// The cast truncates towards zero, so the half is added with the value's own sign: 2.5 gives 3 and
// -2.5 gives -3.
long long roundedHalfAway(double v)
{
    return static_cast<long long>(v >= 0.0 ? v + 0.5 : v - 0.5);
}
} // namespace

TranscodeAudioTask::TranscodeAudioTask(const std::string& taskName, BaseTask::Listener* listener,
                                       const files::MediaFileFormatManager* manager,
                                       std::shared_ptr<files::BaseMediaFileFormat> fileFormat,
                                       audio::ProcessorFactory* factory, const files::File& source,
                                       const files::File& target, std::shared_ptr<audio::BaseAudioProcessor> processor,
                                       const audio::AudioFormat& format, bool keepSourceChannels,
                                       bool keepSourceRate)
    : name(taskName), formatManager(manager), targetFileFormat(std::move(fileFormat)), processorFactory(factory),
      sourceFile(source), targetFile(target), chain(std::move(processor)), targetFormat(format),
      keepChannels(keepSourceChannels), keepSampleRate(keepSourceRate)
{
    if (listener != nullptr)
        addListener(listener);
}

TranscodeAudioTask::~TranscodeAudioTask() = default;

// Takes the untranslated message. It does not end run, so each caller returns right after it.
void TranscodeAudioTask::fail(const std::string& message)
{
    // An encoder that is dropped unfinished removes its temporary file and
    // leaves the old target as it was.
    encoder.reset();
    notifyTaskFailed(localization::translate(message));
}

void TranscodeAudioTask::run()
{
    notifyTaskStarted(name);
    if (formatManager == nullptr || targetFileFormat == nullptr)
    {
        fail("Unable to create new file.");
        return;
    }
    std::string error;
    auto anchors = std::make_shared<AnchorSupport>();
    auto decoder = formatManager->createAudioDecoderFromFile(sourceFile, error, anchors);
    if (decoder == nullptr)
    {
        // The decoder's own text is passed on as it is, without translation; there is no encoder
        // to drop yet.
        notifyTaskFailed(error);
        return;
    }
    encoder = targetFileFormat->createAudioEncoder();
    if (encoder == nullptr)
    {
        fail("Unable to create new file.");
        return;
    }
    // Properties that the encoder already has win over those of the source.
    for (int id = 4096; id <= 4191; ++id)
        if (decoder->hasProperty(id) && !encoder->hasProperty(id))
            encoder->setProperty(id, decoder->getVariant(id), false);

    sourceFormat = decoder->getFormat();
    audio::AudioFormat format = sourceFormat;
    if (!keepChannels)
        format.createDefaultChannelMapping(targetFormat.getNumOfChannels());
    // A target rate of 0 keeps the source's rate even when keepSampleRate is off.
    if (!keepSampleRate && targetFormat.sampleRate > 0.0)
        format.sampleRate = targetFormat.sampleRate;
    if (!encoder->createFile(targetFile, format))
    {
        fail("Unable to create new file.");
        return;
    }
    // The anchors still hold source positions here; the same objects are rescaled below, before
    // the first write.
    encoder->setAnchorSupport(anchors);

    // About 40 ms of source audio before the rounding: 44100 / 25 = 1764 samples.
    blockSize = powerOfTwoNearest(double((long long) (sourceFormat.sampleRate / 25.0)));
    std::shared_ptr<audio::BaseAudioProcessor> processor;
    if (chain != nullptr)
    {
        // The work is done on a duplicate, so the caller's chain is not run itself. A chain
        // without a factory to copy it is a failure.
        processor = processorFactory != nullptr ? processorFactory->duplicateProcessor(chain) : nullptr;
        if (processor == nullptr)
        {
            fail("Unable to copy the processing chain.");
            return;
        }
    }
    // Files are converted offline: a finer table of filter phases than the
    // real-time default keeps the conversion error far below -60 dB (the
    // nearest of 64 phases is off by up to 1/128 sample).
    conversion.setParameterValue(audio::SampleRateConversion::UpSamplingFactor, offlinePhases, nullptr, false);
    if (!conversion.setFormat(sourceFormat, format))
    {
        fail("Unable to convert to the target format.");
        return;
    }
    if (processor != nullptr && !processor->setFormat(format, format))
    {
        fail("Processing chain doesn't accept target format.");
        return;
    }

    const long long sourceLength = decoder->getNumOfSourceSamples();
    // Source rates of 0 or less give 1, which avoids a division by zero. From 44100 to 48000 Hz,
    // 441000 samples become 480000.
    const double ratio = format.sampleRate == sourceFormat.sampleRate || sourceFormat.sampleRate <= 0.0
                             ? 1.0
                             : format.sampleRate / sourceFormat.sampleRate;
    long long total = roundedHalfAway(double(sourceLength) * ratio);
    audio::LatencyFollower latency;
    int passes = 0;
    if (processor != nullptr)
    {
        const double x = double(total) * processor->getProcessingInfo().lengthRatio;
        if (!performPreAnalysis(decoder, 0, sourceLength, processor, &conversion, passes))
            return;
        // The analysis was handed both objects, so they are reset before the encoding pass starts
        // again at the source's beginning. The latency is read only now, after the analysis.
        processor->reset();
        conversion.reset();
        latency.restart(processor->getProcessingInfo().outputLatency);
        total = roundedHalfAway(x);
    }

    // Markers keep their times: positions scale with the length.
    if (total != sourceLength && sourceLength > 0)
    {
        const double scale = double(total) / double(sourceLength);
        // Start and end are both scaled as positions and the length is taken from their
        // difference, so regions that touch still touch after rounding. With 441000 samples
        // becoming 480000, a marker at 44100 moves to 48000. The clamp keeps markers inside the
        // new file.
        auto scaled = [&](long long position) { return std::clamp(roundedHalfAway(double(position) * scale), 0LL, total); };
        for (const auto& anchor : anchors->getAnchorList())
        {
            const long long start = scaled(anchor->getPosition());
            const long long end = scaled(anchor->getEnd());
            anchor->setPosition(start);
            anchor->setLength(std::max(0LL, end - start));
        }
    }

    const int channels = std::max(sourceFormat.getNumOfChannels(), 1);
    Signal32 buffer(channels, blockSize);
    decoder->setPosition(0);
    long long written = 0, fed = 0;
    // A chain or converter that holds its output back is fed silence past the
    // source's end, but not for ever.
    long long maximumFed = sourceLength + latency.pendingDrop() + 64LL * blockSize;
    while (written < total)
    {
        if (fed < sourceLength)
            decoder->read(buffer);
        else
            buffer = Signal32(channels, blockSize, 0.0f);
        fed += blockSize;
        Signal32 block = conversion.process(buffer, false);
        if (processor != nullptr && block.getNumOfSamples() > 0)
        {
            block = processor->process(block, false);
            // The latency is followed block by block, as the apply does.
            maximumFed += latency.follow(processor->getProcessingInfo().outputLatency);
        }
        buffer = Signal32(channels, blockSize);
        // Silence that the latency follower owes goes out before the current block and counts
        // towards the total, so it can never make the file longer than planned.
        if (const long long owed = std::min<long long>(latency.owedSilence(), total - written); owed > 0)
        {
            encoder->write(Signal32(format.getNumOfChannels(), int(owed), 0.0f));
            if (encoder->hasWriteFailed())
            {
                fail("Error occurred while encoding audio.");
                return;
            }
            latency.silenceGiven(owed);
            written += owed;
        }
        int length = block.getNumOfSamples();
        // The front of the block is latency to be dropped, and its end is cut at the planned
        // length. With 1000 samples to drop from a block of 2048, 1048 are written, or 500 if only
        // 500 are still wanted. A block that is dropped whole writes nothing and the loop feeds
        // on.
        const int from = int(latency.dropFrom(length));
        length = int(std::min<long long>(length - from, total - written));
        if (length > 0)
        {
            Signal32 part = block;
            if (from > 0 || length < block.getNumOfSamples())
            {
                part = Signal32(block.getNumOfChannels(), length);
                for (int c = 0; c < block.getNumOfChannels(); ++c)
                    std::copy(block.getReadPointer(c) + from, block.getReadPointer(c) + from + length,
                              part.getWritePointer(c));
            }
            encoder->write(part);
            if (encoder->hasWriteFailed())
            {
                fail("Error occurred while encoding audio.");
                return;
            }
            written += length;
        }
        // Each analysis pass takes an equal share of the progress. After one pass, with half the
        // output written, this is 100 / 2 * (1 + 0.5) = 75.
        reportProgress(float(100.0 / (passes + 1) * (passes + double(written) / double(std::max(total, 1LL)))),
                       written >= total);
        // Checked after the last block as well, so a late cancel still discards the finished
        // audio. The encoder goes first, so its temporary file is removed before listeners hear of
        // the cancel.
        if (isCancelled())
        {
            encoder.reset();
            notifyTaskCancelled();
            return;
        }
        // Tested after the block was written, so output that arrives with the last permitted input
        // still counts.
        if (written < total && fed >= maximumFed)
        {
            fail("The effect did not deliver all of its audio.");
            return;
        }
    }
    if (!encoder->closeEncoder())
    {
        fail("Error occurred while encoding audio.");
        return;
    }
    // Fetched between closing and dropping the encoder, and before the completion notice, since
    // listeners may ask for the warnings then.
    encoder->getWarnings(encoderWarnings);
    encoder.reset();
    notifyTaskCompleted();
}
} // namespace velk::editing
