/*
 * Moves audio block by block between a reader and a writer in three tasks. ExportAudioTask copies
 * a range unchanged and closes the encoder, ImportAudioTask writes into a temporary store and then
 * inserts the committed segments into a clip, and CopyAudioTask converts the format on the way if
 * needed. In all three, run reports the start, then status after each block, and ends with one
 * notice of completion, failure or cancellation. Write errors are polled after each write.
 */
#include "document/TransferTasks.h"

#include "core/Localization.h"
#include "core/PropertyContainer.h"
#include "core/audio/AudioFormatConversion.h"
#include "core/audio/SignalQueue.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/SpecialPasteTask.h"
#include "document/TemporaryAudio.h"
#include "formats/BaseAudioEncoder.h"

#include <algorithm>
#include <cmath>

namespace velk::editing
{
using audio::Signal32;

namespace
{
const char* const encodingMessage = "Error occurred while encoding audio.";

long long roundHalfAway(double v)
{
    return static_cast<long long>(v >= 0.0 ? v + 0.5 : v - 0.5);
}

} // namespace

ExportAudioTask::ExportAudioTask(const std::string& taskName, std::shared_ptr<audio::BaseAudioWriter> target,
                                 std::shared_ptr<audio::BaseAudioReader> source, long long from, long long to,
                                 Listener* listener)
    : BaseTask(listener), name(taskName), writer(std::move(target)), reader(std::move(source)), start(from), end(to)
{
}

// Samples pass through without conversion, so the writer has to expect the reader's format. An
// empty range skips the loop but still closes the encoder and completes.
void ExportAudioTask::run()
{
    notifyTaskStarted(name);
    if (writer == nullptr || reader == nullptr)
    {
        notifyTaskFailed(localization::translate(encodingMessage));
        return;
    }
    const int channels = reader->getFormat().getNumOfChannels();
    reader->setPosition(start);
    Signal32 block;
    for (long long d = start; d < end;)
    {
        const int n = static_cast<int>(std::min<long long>(end - d, blockLength));
        // The block is made anew only when its size changes, which happens for the first block and
        // for a shorter last one.
        if (block.getNumOfSamples() != n)
            block = Signal32(channels, n);
        reader->read(block);
        writer->write(block);
        if (writer->hasWriteFailed())
        {
            notifyTaskFailed(localization::translate(encodingMessage));
            return;
        }
        d += n;
        notifyTaskStatusUpdate(float(double(d - start) * 100.0 / double(end - start)));
        if (isCancelled())
        {
            notifyTaskCancelled();
            return;
        }
    }
    // An encoder has to be closed before its file counts as written, and closing can fail although
    // each write succeeded. Other writers need no such step here. A failed or cancelled export
    // returns earlier and leaves the encoder unclosed.
    if (auto* encoder = dynamic_cast<files::BaseAudioEncoder*>(writer.get()))
        if (!encoder->closeEncoder())
        {
            notifyTaskFailed(localization::translate(encodingMessage));
            return;
        }
    notifyTaskCompleted();
}

// Adds nothing unless reportWarnings is set and the writer is an encoder.
void ExportAudioTask::getEncoderWarnings(std::list<std::string>& warnings)
{
    if (!reportWarnings)
        return;
    if (auto* encoder = dynamic_cast<files::BaseAudioEncoder*>(writer.get()))
        encoder->getWarnings(warnings);
}

ImportAudioTask::ImportAudioTask(const std::string& taskName, std::shared_ptr<audio::BaseAudioReader> source,
                                 long long from, long long to, std::shared_ptr<audio::AudioClip> target,
                                 long long at, std::shared_ptr<AnchorSupport> sourceAnchors, Listener* listener)
    : BaseTask(listener),
      name(taskName),
      reader(std::move(source)),
      start(from),
      end(to),
      clip(std::move(target)),
      position(at),
      anchors(std::move(sourceAnchors))
{
    if (reader != nullptr)
        format = reader->getFormat();
    // Settled once, at construction: run needs it for the format check and for opening the change.
    // An empty clip takes over the source's format here, before run is called.
    clipHadContent = clip != nullptr && clip->getLength() > 0;
    if (clip != nullptr && !clipHadContent)
        clip->setFormat(format);
}

void ImportAudioTask::fail(const char* message)
{
    notifyTaskFailed(localization::translate(message));
}

void ImportAudioTask::run()
{
    notifyTaskStarted(name);
    // The channel test also catches a source that reports no channels, for which there would be
    // nothing to store.
    if (clip == nullptr || reader == nullptr || format.getNumOfChannels() == 0)
    {
        fail("Unable to set the commit lock on target");
        return;
    }
    // Import does not convert, so a clip with content must match the source's format exactly. An
    // empty clip has already adopted it.
    if (clipHadContent && !(clip->getAudioFormat() == format))
    {
        fail("The audio to import has another sample rate or channel layout than the clip.");
        return;
    }
    auto manager = clip->getSegmentManager();
    NewStore target = createStore(*clip, format);
    if (!target)
    {
        fail(temporaryFileMessage);
        return;
    }
    auto store = target.store;
    auto writer = target.writer;
    // The file writes overlap the reading and converting of the next blocks.
    if (auto* storeWriter = dynamic_cast<audio::TemporaryAudio::AudioWriter*>(writer.get()))
        storeWriter->setWriteBehind(true);
    Signal32 block;
    for (long long d = start; d < end;)
    {
        const int n = static_cast<int>(std::min<long long>(end - d, blockLength));
        if (block.getNumOfSamples() != n)
            block = Signal32(format.getNumOfChannels(), n);
        reader->read(block);
        writer->write(block);
        if (writer->hasWriteFailed())
        {
            fail(temporaryFileMessage);
            return;
        }
        d += n;
        notifyTaskStatusUpdate(float(double(d - start) * 100.0 / double(end - start)));
        if (isCancelled())
        {
            notifyTaskCancelled();
            return;
        }
    }
    writer.reset();
    // An empty range commits nothing, yet the task goes on: properties and anchors are still
    // brought over.
    const std::vector<audio::AudioSegment> segments =
        end > start ? manager->commit(store) : std::vector<audio::AudioSegment>();
    // commit reports failure by returning no segments; success gives one for each channel.
    if (end > start && static_cast<int>(segments.size()) != format.getNumOfChannels())
    {
        fail(temporaryFileMessage);
        return;
    }

    // The change is opened only after the audio has been committed to the store. A read, write or
    // cancel that ends the task earlier therefore leaves the clip's audio and anchors as they
    // were.
    if (!clip->initChange(clipHadContent, localization::translate("Import audio")))
    {
        fail("Unable to set the commit lock on target");
        return;
    }
    // Each channel gets its own segment at the same position, so the channels stay aligned.
    for (size_t c = 0; c < segments.size(); ++c)
        clip->insertSegment(clip->getSingleChannelSelection(int(c)), position, segments[c], c == 0);
    // A reader that carries no properties simply adds none.
    if (const auto* properties = dynamic_cast<const PropertyContainer*>(reader.get()))
        for (const auto& [id, value] : properties->getValues())
            clip->setProperty(id, value, true);
    if (anchors != nullptr)
        AnchorSupport::copyAnchors(*anchors, *clip, position);
    // A depth below 1 means that no change is open any more, so there is nothing to commit.
    if (clip->getChangeDepth() < 1 || !clip->commitChange())
    {
        fail("Unable to commit changes to target");
        return;
    }
    notifyTaskCompleted();
}

CopyAudioTask::CopyAudioTask(const std::string& taskName, std::shared_ptr<audio::BaseAudioReader> source,
                             std::shared_ptr<audio::BaseAudioWriter> target, const audio::AudioFormat& format,
                             Listener* listener)
    : BaseTask(listener), reader(std::move(source)), writer(std::move(target)), targetFormat(format)
{
    // The name is kept as the status text, from which run reads it back.
    setStatusText(taskName);
    if (reader == nullptr)
        return;
    total = reader->getNumOfSourceSamples();
    const audio::AudioFormat from = reader->getFormat();
    // Equal formats leave the converter empty, and run then passes blocks straight through.
    if (!(from == targetFormat))
        converter = makeOfflineConversion(from, targetFormat);
}

CopyAudioTask::~CopyAudioTask() = default;

void CopyAudioTask::run()
{
    notifyTaskStarted(getStatusText());
    if (reader == nullptr || writer == nullptr)
    {
        notifyTaskFailed(localization::translate(encodingMessage));
        return;
    }
    const audio::AudioFormat from = reader->getFormat();
    const int channels = from.getNumOfChannels();
    const int b = powerOfTwoAtLeast(from.sampleRate);
    // Frames the writer must receive; the converter's tail comes out by
    // feeding silence after the source.
    const long long wanted = converter == nullptr
                                 ? total - start
                                 : roundHalfAway(double(total - start) * targetFormat.sampleRate / from.sampleRate);
    // A converter that stops delivering is not fed for ever.
    const long long maximumFed = (total - start) + 64LL * b;
    reader->setPosition(start);
    audio::SignalQueue32 pending;
    long long written = 0;
    long long fed = 0;
    Signal32 block;
    for (long long d = start; written < wanted;)
    {
        // The last source block is cut to what is left; after it, full blocks of silence push out
        // the converter's tail.
        const int n = static_cast<int>(d < total ? std::min<long long>(total - d, b) : b);
        if (block.getNumOfSamples() != n)
            block = Signal32(channels, n);
        if (d < total)
            reader->read(block);
        else
            block = Signal32(channels, n, 0.0f);
        fed += n;
        if (converter == nullptr)
        {
            writer->write(block);
            written += n;
        }
        else
        {
            const Signal32 out = converter->process(block, false);
            if (out.getNumOfSamples() > 0)
                pending.add(out);
            // The converter's output need not match the input block in size, so it is queued and
            // taken as it comes. The limit cuts off the surplus that the silence produces: with
            // 844 samples still wanted and 2000 queued, 844 are written.
            const long long take = std::min<long long>(pending.getNumOfSamples(), wanted - written);
            if (take > 0)
            {
                Signal32 part(targetFormat.getNumOfChannels(), int(take));
                pending.get(part);
                writer->write(part);
                written += take;
            }
        }
        if (writer->hasWriteFailed())
        {
            notifyTaskFailed(localization::translate(encodingMessage));
            return;
        }
        // Measured at the start of the block just handled, so it runs one block behind. The
        // minimum holds it at 100 while silence is fed.
        notifyTaskStatusUpdate(float(double(std::min(d, total) - start) * 100.0 / double(std::max(total - start, 1LL))));
        d += n;
        if (isCancelled())
        {
            notifyTaskCancelled();
            return;
        }
        // Reached only with a converter: without one, written and fed grow together and the loop
        // ends with the source.
        if (written < wanted && fed >= maximumFed)
        {
            notifyTaskFailed(localization::translate("The sample rate converter did not deliver all of its audio."));
            return;
        }
    }
    // Unlike the export, the copy does not close its writer; an encoder passed in here is left for
    // its owner to close.
    notifyTaskCompleted();
}
} // namespace velk::editing
