/*
 * Renders a processor over a range of a clip into a temporary store and then swaps the result in
 * as one clip change. ApplyProcessorTask::run() checks the request, lets processors that need it
 * analyse the range first, renders, commits the store and only then edits the clip, so a failure
 * or cancellation up to that point leaves the clip's audio as it was. renderClipRange() and
 * replaceClipRange() offer the rendering and the swap as separate steps. Failures reach the
 * listeners through the task's notifications, and a helper that returns false has already sent
 * one.
 */
#include "document/ApplyProcessorTask.h"

#include "core/Localization.h"
#include "core/audio/AudioFormatConversion.h"
#include "core/audio/CompositeAudioProcessor.h"
#include "core/audio/LatencyFollower.h"
#include "core/audio/NumberFormat.h"
#include "document/AudioClip.h"
#include "document/ClipCommand.h"
#include "document/EmptyAudioSource.h"
#include "document/TemporaryAudio.h"
#include "dsp/restoration/FilteringProcessor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace velk::editing
{
using audio::AudioFormat;
using audio::BaseAudioProcessor;
using audio::ProcessingInfo;
using audio::Signal32;

namespace
{
long long roundHalfAway(double v)
{
    // The cast cuts towards zero, so the half is added away from zero: 2.5 gives 3 and -2.5 gives
    // -3. Rendered lengths and anchor positions both use this rounding and therefore agree.
    return static_cast<long long>(v >= 0.0 ? v + 0.5 : v - 0.5);
}

// The first `count` frames of the block, or its last frames from `from` on.
Signal32 framesOf(const Signal32& block, int from, int count)
{
    // The range is not checked: from + count must not exceed the samples of the block. The result
    // is a copy, so the source block stays whole.
    Signal32 out(block.getNumOfChannels(), count);
    for (int c = 0; c < block.getNumOfChannels(); ++c)
        std::copy(block.getReadPointer(c) + from, block.getReadPointer(c) + from + count, out.getWritePointer(c));
    return out;
}

// One processor to consider for the analysis passes. active is false for a member that is bypassed
// or silenced by another member's solo.
struct ChainMember
{
    std::shared_ptr<BaseAudioProcessor> processor;
    bool active;
};

// The members of a chain with their audible state, or the processor alone.
std::vector<ChainMember> chainMembers(const std::shared_ptr<BaseAudioProcessor>& processor)
{
    std::vector<ChainMember> members;
    if (auto* chain = dynamic_cast<audio::CompositeAudioProcessor*>(processor.get()))
    {
        // Held while the chain is listed so that members, bypass states and the solo are read as
        // one consistent picture. The shared pointers keep the members alive after the lock is
        // released.
        const std::lock_guard<std::recursive_mutex> lock(chain->getProcessingLock());
        // A negative index means that nothing is soloed. With index 1 in a chain of three, only
        // member 1 is active, and not even that one if it is bypassed.
        const int solo = chain->getSoloIndex();
        for (int i = 0; i < chain->getNumOfProcessors(); ++i)
        {
            auto member = chain->getProcessor(i);
            if (member != nullptr)
                members.push_back({ member, !chain->isBypassed(i) && (solo < 0 || solo == i) });
        }
    }
    else if (processor != nullptr)
        members.push_back({ processor, true });
    return members;
}
} // namespace

// Kept untranslated; it goes through localization::translate where a failure is reported.
const char* const temporaryFileMessage =
    "Unable to write to temporary file. Please check your temporary file folder setting in the Preferences (Edit menu)";

// Works on the integer part of the value, limited to 1 .. 2^30. p ends as the first power not
// below n and is compared with the one under it; a tie goes down: 7 gives 8, 5 gives 4, and 6,
// which is 2 away from both, gives 4.
int powerOfTwoNearest(double value)
{
    const long long n = std::max(1LL, (long long) std::clamp(value, 1.0, double(1 << 30)));
    long long p = 1;
    while (p < n)
        p *= 2;
    return int(p - n < std::llabs(p / 2 - n) || p < 2 ? p : p / 2);
}

int powerOfTwoAtLeast(double value)
{
    // The integer part is limited to 1 .. 2^20, so zero and negative values give 1 and anything
    // larger gives 2^20: callers cannot rely on "at least" beyond that cap. 48000 gives 65536.
    const long long limit = std::max<long long>(static_cast<long long>(std::min(value, double(1 << 20))), 1);
    long long b = 1;
    while (b < limit)
        b *= 2;
    return static_cast<int>(b);
}

// Returns null when the store supplies no writer, which callers must check. Because writes are
// finished in the background, hasWriteFailed() alone does not prove success; the outcome of the
// store's commit has to be checked as well.
std::shared_ptr<audio::BaseAudioWriter> openStoreWriter(audio::TemporaryAudio& store)
{
    auto writer = store.createAudioWriter();
    // The file writes overlap the reading and processing of the next blocks;
    // a failed one still fails the store's commit. The disk writes start as
    // each block is written, so the commit's sync finds little left to do.
    if (auto* own = dynamic_cast<audio::TemporaryAudio::AudioWriter*>(writer.get()))
    {
        own->setWriteBehind(true);
        own->setEarlyWriteback(true);
        own->setUncachedWrites(true);
    }
    return writer;
}

// Gives either a store together with its writer or an empty result, never a store alone. The
// format is set before the writer is opened.
NewStore createStore(audio::AudioClip& clip, const AudioFormat& format)
{
    auto manager = clip.getSegmentManager();
    NewStore result;
    result.store = manager != nullptr ? manager->create(manager, audio::NumberFormat::Float32) : nullptr;
    if (result.store == nullptr)
        return {};
    result.store->setFormat(format);
    result.writer = openStoreWriter(*result.store);
    if (result.writer == nullptr)
        return {};
    return result;
}

// Returns an empty string on success and an untranslated message otherwise. segments is indexed by
// clip channel and needs an entry for each selected one, all of the same length, or the channels
// drift apart behind the range.
std::string replaceClipRange(audio::AudioClip& clip, const std::string& name, const PropertyContainer& record,
                             const AudioFormat& format, const ChannelSelection& channels, long long start,
                             long long end, const std::vector<audio::AudioSegment>& segments, bool smoothSeams,
                             const std::function<void()>& anchors)
{
    // The segments were rendered for the format the clip had then; with another rate or layout
    // they would play wrongly or land in the wrong channels, so nothing is touched.
    if (!(clip.getAudioFormat() == format))
        return "The clip's sample rate or channel layout changed while the task ran.";
    // From here on a change is open, and each way out has to commit it or roll it back.
    if (!clip.initChange(true, name, record))
        return "Unable to set the commit lock on clip content";
    try
    {
        // Covers the deletion and the insertions together, so others who take this mutex never see
        // the clip with the range missing. It is released when the try block is left, before the
        // rollback or the commit.
        const std::lock_guard<std::recursive_mutex> lock(clip.getMutex());
        clip.deleteTimeRange(channels, { start, end }, false);
        long long length = 0;
        for (int c = 0; c < clip.getNumOfChannels() && c < static_cast<int>(segments.size()); ++c)
            if (channels.isChannelSelected(c))
            {
                clip.insertSegment(clip.getSingleChannelSelection(c), start, segments[static_cast<size_t>(c)], false);
                length = segments[static_cast<size_t>(c)].getLength();
            }
        if (smoothSeams)
        {
            // The two seams are where the new audio begins and where it ends. The second uses the
            // inserted length, not end, because the replacement may be longer or shorter than the
            // range.
            clip.spliceRuzeder(start, channels);
            clip.spliceRuzeder(start + length, channels);
        }
        // Runs inside the open change, so an exception from it rolls the audio back too.
        if (anchors)
            anchors();
    }
    catch (const std::exception&)
    {
        clip.rollbackChange();
        return "Unable to commit changes to target";
    }
    // A depth below 1 means that no change is open any more, and then there is nothing to commit.
    if (clip.getChangeDepth() < 1 || !clip.commitChange())
        return "Unable to commit changes to target";
    return {};
}

namespace
{
// The render loop of the range tasks: reads blocks, processes them, drops
// the output latency, writes exactly `total` frames and bounds a processor
// that holds its output back. False once a failure or the cancellation has
// been reported through the task.
//
// The output latency is read again after every block and followed (see
// LatencyFollower): the output after a change lines up with the input as
// the output before it did.
bool renderStream(BaseTask& task, audio::BaseAudioReader& reader, BaseAudioProcessor& processor,
                  audio::BaseAudioWriter& writer, const ProcessingInfo& info, long long total, int blockSize,
                  int inputChannels, int outputChannels, const std::function<void(double, bool)>& progress)
{
    // A generator's output length does not depend on its input, so the feed limit below counts
    // input and output one to one for it.
    const bool generator = info.processingType == ProcessingInfo::Generator;
    audio::LatencyFollower latency(info.outputLatency);
    // The block latency last seen. Only growth beyond it extends the feed limit; when it shrinks,
    // the limit stays as it is.
    int32_t heldBack = std::max<int32_t>(info.blockLatency, 0);
    // Input needed for the announced output, with a wide margin; beyond it a
    // processor that still holds back its output is reported, not waited for.
    const double ratio = generator ? 1.0 : std::max(info.lengthRatio, 1e-9);
    // For 48000 frames at a length ratio of 0.5, without latency and with 4096-frame blocks, 96000
    // input frames are needed and 262144 are added as margin, so the loop gives up after about
    // 358144.
    long long maxFed = static_cast<long long>(double(std::max(total, 0LL) + latency.pendingDrop()) / ratio)
                       + std::max<int32_t>(info.blockLatency, 0) + 64LL * blockSize;
    Signal32 block(inputChannels, blockSize);
    Signal32 silence;
    long long done = 0, fed = 0;
    while (done < total)
    {
        // The input is not cut at the end of the range: reading goes on behind it until enough
        // output has come, since a processor with latency delivers its last frames late.
        reader.read(block);
        fed += blockSize;
        Signal32 out = processor.process(block, false);
        const long long n = out.getNumOfSamples();
        // An empty block is a normal answer from a processor that is still collecting input, so
        // its channel count is not judged.
        if (n > 0 && out.getNumOfChannels() != outputChannels)
        {
            task.notifyTaskFailed(
                localization::translate("The effect delivered another number of channels than it announced."));
            return false;
        }
        const ProcessingInfo current = processor.getProcessingInfo();
        // The info is read after process() because a processor may change its latency while
        // working. The follower's answer raises the limit by the input the change calls for.
        maxFed += latency.follow(current.outputLatency);
        // Output held back for a grown block latency comes later, not never.
        if (const int32_t now = std::max<int32_t>(current.blockLatency, 0); now != heldBack)
        {
            maxFed += std::max<long long>(static_cast<long long>(now) - heldBack, 0);
            heldBack = now;
        }
        // Silence owed after a latency change goes out before the block just processed, which
        // keeps that block at its place in time. Each portion is at most one block, so it fits the
        // buffer and an int.
        while (latency.owedSilence() > 0 && done < total)
        {
            const int count = static_cast<int>(std::min<long long>({ latency.owedSilence(), total - done, blockSize }));
            // Allocated on first need and at full block length, so later portions reuse it
            // whatever their size.
            if (silence.getNumOfSamples() < count)
                silence = Signal32(outputChannels, blockSize, 0.0f);
            writer.write(count < silence.getNumOfSamples() ? framesOf(silence, 0, count) : silence);
            if (writer.hasWriteFailed())
            {
                task.notifyTaskFailed(localization::translate(temporaryFileMessage));
                return false;
            }
            latency.silenceGiven(count);
            done += count;
            progress(double(done) / double(total), done >= total);
        }
        // The silence may have filled the rest of the range; the processed block then has no room
        // left.
        if (done >= total)
            break;
        // Frames before from are leading latency. If from is 488 in a 512-frame block, 24 frames
        // are written; if it equals n, the whole block is dropped.
        if (const int from = static_cast<int>(latency.dropFrom(n)); from < n)
        {
            const int count = static_cast<int>(std::min<long long>(n - from, total - done));
            // The copy is made only when something has to be cut off; a block that is kept
            // entirely is written as it is.
            if (from > 0 || count < n)
                out = framesOf(out, from, count);
            writer.write(out);
            if (writer.hasWriteFailed())
            {
                task.notifyTaskFailed(localization::translate(temporaryFileMessage));
                return false;
            }
            done += count;
            progress(double(done) / double(total), done >= total);
        }
        // Checked after the write, so a cancellation that arrives during the last block still
        // counts and the result is not used.
        if (task.isCancelled())
        {
            task.notifyTaskCancelled();
            return false;
        }
        // Bounds the loop for a processor that keeps returning too little; without it the task
        // would never end.
        if (done < total && fed >= maxFed)
        {
            task.notifyTaskFailed(localization::translate("The effect did not deliver all of its audio."));
            return false;
        }
    }
    return true;
}
} // namespace

// The clip is only read here. The processor must already be set to the clip's format, since the
// output has to have the clip's channel count. True with empty segments is possible: it means the
// rendered length is 0, not that something failed.
bool renderClipRange(BaseTask& task, audio::AudioClip& clip, BaseAudioProcessor& processor, long long start,
                     long long end, int blockSize, std::vector<audio::AudioSegment>& segments)
{
    segments.clear();
    const AudioFormat format = clip.getAudioFormat();
    auto manager = clip.getSegmentManager();
    NewStore target = createStore(clip, format);
    auto store = target.store;
    auto writer = target.writer;
    auto reader = clip.createAudioReader(0);
    if (!target || reader == nullptr)
    {
        task.notifyTaskFailed(localization::translate(temporaryFileMessage));
        return false;
    }
    processor.setProcessingPosition(start);
    reader->setPosition(start);
    const ProcessingInfo info = processor.getProcessingInfo();
    // The length written follows from the announced ratio, not from what the processor happens to
    // return: 48000 frames at 1.5 give 72000.
    const long long total = roundHalfAway(double(end - start) * info.lengthRatio);
    const int channels = format.getNumOfChannels();
    if (!renderStream(task, *reader, processor, *writer, info, total, blockSize, channels, channels,
                      [&task](double fraction, bool) { task.notifyTaskStatusUpdate(float(fraction * 100.0)); }))
        return false;
    writer.reset();
    if (total > 0)
    {
        segments = manager->commit(store);
        // A good commit yields one segment per channel. Any other count is treated as a failed
        // write, which also catches writes that failed in the background after the loop had ended.
        if (static_cast<int>(segments.size()) != channels)
        {
            task.notifyTaskFailed(localization::translate(temporaryFileMessage));
            return false;
        }
    }
    return true;
}

// Limits how often listeners are called. The first report and a final one pass whatever the
// interval, so the display starts at once and reaches its end value. The steady clock keeps
// changes of the system time from blocking reports.
void BasePreAnalysisTask::reportProgress(float percent, bool final)
{
    const auto now = std::chrono::steady_clock::now();
    if (!final && m_reported && now - m_lastReport < std::chrono::milliseconds(minimumReportIntervalMs))
        return;
    m_reported = true;
    m_lastReport = now;
    notifyTaskStatusUpdate(percent);
}

// Gives each active member that needs analysis its own run over the whole range, in chain order.
// In a chain A, B, C, D where B and D analyse, the first pass sends A's output to B and the second
// sends the output of A, B and C to D, so B is analysed before it has to process. False means
// cancelled and already reported; passes tells the caller how to divide the progress.
bool BasePreAnalysisTask::performPreAnalysis(const std::shared_ptr<audio::BaseAudioReader>& reader, long long start,
                                             long long end, const std::shared_ptr<BaseAudioProcessor>& processor,
                                             audio::AudioFormatConversion* conversion, int& passes)
{
    passes = 0;
    if (reader == nullptr || processor == nullptr)
        return true;
    const std::vector<ChainMember> members = chainMembers(processor);
    AudioFormat format = conversion != nullptr ? conversion->getOutputFormat() : reader->getFormat();
    if (format.getNumOfChannels() == 0)
        format = processor->getInputFormat();
    const int channels = format.getNumOfChannels();

    std::vector<size_t> analysisMembers;
    // Bypassed and unsoloed members are left out, as they do not take part in the sound.
    for (size_t k = 0; k < members.size(); ++k)
        if (members[k].active && members[k].processor->getProcessingInfo().processingType == ProcessingInfo::AnalysisFirst)
            analysisMembers.push_back(k);
    passes = static_cast<int>(analysisMembers.size());
    if (passes == 0 || channels == 0)
        return true;

    const int size = std::max(blockSize, 1);
    for (int p = 0; p < passes; ++p)
    {
        const size_t k = analysisMembers[static_cast<size_t>(p)];
        std::vector<std::shared_ptr<BaseAudioProcessor>> prefix;
        double prefixRatio = 1.0;
        // Everything audible in front of the analysed member has to process the audio first, as
        // that member will later receive it in that state. The members are reset so that nothing
        // from an earlier pass leaks in.
        for (size_t i = 0; i < k; ++i)
            if (members[i].active)
            {
                auto& member = members[i].processor;
                member->setFormat(format, format);
                member->reset();
                prefixRatio *= member->getProcessingInfo().lengthRatio;
                prefix.push_back(member);
            }
        auto& analysed = members[k].processor;
        analysed->setFormat(format, format);
        analysed->reset();
        double r = 1.0;
        if (conversion != nullptr)
        {
            conversion->reset();
            r = conversion->getProcessingInfo().lengthRatio;
        }
        // Counted in frames as the analysed member receives them: 441000 frames converted from
        // 44100 to 48000 Hz become 480000, and a preceding member with ratio 0.5 makes that
        // 240000.
        const long long length = roundHalfAway(r * double(end - start) * prefixRatio);
        // Bound on the input fed, for members that never deliver what they announced.
        const double gain = std::max(r * prefixRatio, 1e-9);
        const long long maxFed = static_cast<long long>(double(std::max(length, 0LL)) / gain) + 64LL * size;

        Signal32 block(channels, size);
        // Each pass starts over at the beginning of the range.
        reader->setPosition(start);
        long long done = 0;
        long long fed = 0;
        bool lastSent = false;
        while (done < length)
        {
            reader->read(block);
            fed += size;
            Signal32 y = conversion != nullptr ? conversion->process(block, false) : block;
            for (auto& member : prefix)
                y = member->process(y, false);
            long long n = y.getNumOfSamples();
            // Decided before the block is cut, because analyze() needs to know with the data that
            // it is the last. With 8192 of 10000 frames done, a block of 4096 is cut to 1808 and
            // marked last; reaching the feed limit marks the block too.
            const bool last = length <= done + n || fed >= maxFed;
            if (done + n > length)
            {
                y = framesOf(y, 0, static_cast<int>(length - done));
                n = length - done;
            }
            analysed->analyze(y, last);
            lastSent = last;
            done += n;
            // The passes and the later rendering get equal shares of the bar: with 2 passes, the
            // middle of the second one (p = 1) shows 100 / 3 * 1.5 = 50 percent.
            reportProgress(float(100.0 / (passes + 1) * (double(done) / double(length) + p)), done >= length);
            if (isCancelled())
            {
                notifyTaskCancelled();
                return false;
            }
            if (fed >= maxFed)
                break;
        }
        // Happens for a length of 0, when the loop never runs. The empty block still gives the
        // processor its closing call.
        if (!lastSent)
            analysed->analyze(Signal32(channels, 0), true);
    }
    return true;
}

// The selection is stored with its harmonics applied, and start and end come from that version, so
// they can differ from the selection passed in. Size is raised to at least 1 because the render
// loop would make no headway with empty blocks.
ApplyProcessorTask::ApplyProcessorTask(const std::string& taskName, audio::AudioClip* audioClip,
                                       const Selection& taskSelection, std::shared_ptr<BaseAudioProcessor> effect,
                                       int32_t size, float dry, float processed)
    : name(taskName),
      clip(audioClip),
      selection(taskSelection.applyHarmonics(audioClip != nullptr ? audioClip->getLength() : 0)),
      processor(std::move(effect)),
      dryGain(dry),
      processedGain(processed)
{
    blockSize = std::max<int32_t>(size, 1);
    start = selection.timeRange.start;
    end = selection.timeRange.end;
}

ApplyProcessorTask::~ApplyProcessorTask() = default;

std::string refusedFormatMessage(const std::string& effectName)
{
    std::string message = localization::translate("#EFFECT# cannot process this clip's format.");
    // The name is filled in after translating, so a translation may put the placeholder (8
    // characters) anywhere; without one, the text stays as it is.
    if (const size_t at = message.find("#EFFECT#"); at != std::string::npos)
        message.replace(at, 8, effectName);
    return message;
}

// Takes untranslated text. A message that is already translated, such as that of
// refusedFormatMessage(), goes to notifyTaskFailed() directly.
void ApplyProcessorTask::fail(const std::string& message)
{
    notifyTaskFailed(localization::translate(message));
}

void ApplyProcessorTask::run()
{
    notifyTaskStarted(name);
    if (isCancelled())
    {
        notifyTaskCancelled();
        return;
    }
    if (clip == nullptr)
    {
        fail("Unable to set the commit lock on clip content");
        return;
    }
    const AudioFormat clipFormat = clip->getAudioFormat();
    const int channels = clipFormat.getNumOfChannels();
    // A band has been turned into a region by applyHarmonics at construction.
    const bool spectral = selection.hasFilterShape();
    // A time-frequency region works without an effect: the region filter then applies the gains
    // alone.
    if (processor == nullptr && !spectral)
    {
        fail("There is no effect to apply.");
        return;
    }
    // An empty range is let through, because a generator can insert at a single position.
    if (channels == 0 || end < start || start < 0)
    {
        fail("Nothing is selected.");
        return;
    }

    auto manager = clip->getSegmentManager();
    auto store = manager != nullptr ? manager->create(manager, audio::NumberFormat::Float32) : nullptr;
    if (store == nullptr)
    {
        fail(temporaryFileMessage);
        return;
    }

    AudioFormat outputFormat = clipFormat;
    if (processor != nullptr)
    {
        // A processor that refused the clip's format, or refuses it now,
        // would hand the audio back unprocessed. One that holds the clip's
        // format is not asked again (a hosted plug-in would be prepared anew
        // on the message thread); a conversion keeps its own output.
        bool accepted = !formatRefused;
        const AudioFormat held = processor->getOutputFormat();
        if (accepted && !(processor->getInputFormat() == clipFormat && held.getNumOfChannels() > 0 &&
                          held.sampleRate > 0.0))
            accepted = processor->setFormat(clipFormat, clipFormat);
        outputFormat = processor->getOutputFormat();
        // Written as a negated comparison so that a NaN rate is refused like zero or a negative
        // one.
        if (!accepted || outputFormat.getNumOfChannels() == 0 || !(outputFormat.sampleRate > 0.0))
        {
            notifyTaskFailed(refusedFormatMessage(processor->getName()));
            return;
        }
    }

    // Inside a region the processor works on the masked part of the audio
    // through the region filter; the filter's output is aligned with its input.
    std::shared_ptr<BaseAudioProcessor> working = processor;
    std::shared_ptr<audio::FilteringProcessor> filter;
    if (spectral)
    {
        filter = std::make_shared<audio::FilteringProcessor>();
        filter->setFilterGeometry(selection.getFilterShape());
        filter->setRegionProcessor(processor);
        if (!filter->setFormat(clipFormat, clipFormat))
        {
            fail("Time-frequency selections cannot be processed at this sample rate.");
            return;
        }
        if (processor != nullptr)
        {
            // The inside part is mixed back sample by sample with the rest, so
            // the processor must keep the clip's format and length.
            const ProcessingInfo inner = processor->getProcessingInfo();
            // The ratio is compared exactly on purpose: even a tiny deviation would make the
            // processed part slide against the untouched rest.
            if (!(processor->getOutputFormat() == clipFormat) || inner.processingType == ProcessingInfo::Generator ||
                inner.lengthRatio != 1.0)
            {
                fail("This effect cannot be applied to a time-frequency selection: it changes the format or the "
                     "length of the audio.");
                return;
            }
        }
        filter->setParameterValue(audio::FilteringProcessor::DryGainIndex, dryGain, nullptr, true);
        filter->setParameterValue(audio::FilteringProcessor::ProcessedGainIndex, processedGain, nullptr, true);
        filter->setParameterValue(audio::FilteringProcessor::FrequencyScaleIndex,
                                  static_cast<float>(static_cast<int32_t>(selection.getFrequencyScale())), nullptr,
                                  true);
        working = filter;
        // From here on the filter stands for the effect, and its output is in the clip's format.
        outputFormat = clipFormat;
    }
    const ChannelSelection chosen = selection.getChannelSelection();
    const long long clipLength = clip->getLength();
    bool allChannels = true;
    for (int c = 0; c < channels; ++c)
        allChannels = allChannels && chosen.isChannelSelected(c);
    info = working->getProcessingInfo();
    const bool generator = info.processingType == ProcessingInfo::Generator;
    // Only a replacement of every channel over the full length may change the clip's rate or
    // replace its format outright. A generator never qualifies, since it adds to the audio instead
    // of replacing it.
    const bool wholeClip = !generator && start <= 0 && end >= clipLength && allChannels;
    // Another rate would reinterpret the audio outside the selection.
    if (outputFormat.sampleRate != clipFormat.sampleRate && !wholeClip)
    {
        fail("An effect that changes the sample rate can only be applied to the whole clip.");
        return;
    }
    if (processor != nullptr)
        processor->setEstimatedBlockSize(blockSize);
    if (filter != nullptr)
        filter->setEstimatedBlockSize(blockSize);
    store->setFormat(outputFormat);
    auto writer = openStoreWriter(*store);
    auto reader = clip->createAudioReader(0);
    if (writer == nullptr || reader == nullptr)
    {
        fail(temporaryFileMessage);
        return;
    }
    working->setProcessingPosition(start);

    int passes = 0;
    if (processor != nullptr)
    {
        const AudioFormat inputFormat = processor->getInputFormat();
        // False means the cancellation has been reported, so returning is enough.
        if (!performPreAnalysis(reader, start, end, processor, nullptr, passes))
            return;
        // The passes prepare their members for the analysis format; render in
        // the formats the processor was given.
        if (passes > 0)
            processor->setFormat(inputFormat, outputFormat);
        processor->reset();
    }
    // The filter's reset also restarts its region processor and the count of
    // that processor's leading samples to drop.
    if (filter != nullptr)
        filter->reset();
    // Repeated because the analysis passes and the resets came after the first call; the render
    // has to begin at the range's own position.
    working->setProcessingPosition(start);

    reader->setPosition(start);
    // A generator states its length itself. For the others the ratio decides, with the same
    // rounding as remapAnchors().
    const long long total = generator ? info.generatedLength : roundHalfAway(double(end - start) * info.lengthRatio);
    const int outputChannels = outputFormat.getNumOfChannels();
    if (!renderStream(*this, *reader, *working, *writer, info, total, blockSize, channels, outputChannels,
                      [this, passes](double fraction, bool final) {
                          // Continues where the analysis passes stopped: after one pass the
                          // rendering covers 50 to 100 percent, without passes 0 to 100.
                          reportProgress(float((fraction + passes) * 100.0 / (passes + 1)), final);
                      }))
        return;
    writer.reset();
    reader.reset();

    // Copied before any edit, because remapAnchors() calculates from the original positions and
    // deleting or inserting audio may move the clip's own anchors.
    savedAnchors.setAnchorList({});
    AnchorSupport::copyAnchors(*clip, savedAnchors, 0);
    // A length of 0 is valid and simply has no segments to insert, so only a positive length makes
    // a missing segment an error.
    const std::vector<audio::AudioSegment> segments = total > 0 ? manager->commit(store) : std::vector<audio::AudioSegment>();
    if (total > 0 && static_cast<int>(segments.size()) != outputChannels)
    {
        fail(temporaryFileMessage);
        return;
    }

    // The clip is edited only after this succeeds. Every later failure ends the change too, by
    // rolling it back or by a commit that did not go through.
    if (!clip->initChange(true, name,
                          audio::AudioClipCommandInfo::create(audio::AudioClipCommandId::ApplyProcessor, selection,
                                                              processor)))
    {
        fail("Unable to set the commit lock on clip content");
        return;
    }
    try
    {
        // Values of another type than expected are ignored.
        // A clip without a tempo gets none from the default that the host
        // information handed the processor, only from a processor that
        // changed it: saved files would carry invented tempo data.
        const Variant tempo = processor != nullptr ? processor->getVariant(0) : Variant();
        if (tempo.isType<float>()
            && (clip->hasProperty(audio::AudioClip::TempoProperty)
                || tempo.get<float>() != clip->getProperty<float>(audio::AudioClip::TempoProperty, 120.0f)))
            clip->setProperty(audio::AudioClip::TempoProperty, Variant(tempo.get<float>()), true);
        const Variant depth = processor != nullptr ? processor->getVariant(5) : Variant();
        if (depth.isType<int32_t>())
        {
            // 8 bits select 0, 12 and 16 select 2, 20 and 24 select 3. Any other depth, such as
            // 32, gives -1 and leaves the clip's number format alone.
            const int32_t bits = depth.get<int32_t>();
            const int format = bits == 8 ? 0 : (bits == 12 || bits == 16) ? 2 : (bits == 20 || bits == 24) ? 3 : -1;
            if (format >= 0)
                clip->setProperty(audio::AudioClip::NumberFormatProperty,
                                  Variant(static_cast<audio::NumberFormat>(format)), true);
        }

        // Held for all edits up to the anchors and released on leaving the try block, so neither
        // the rollback nor the commit runs under this lock.
        const std::lock_guard<std::recursive_mutex> lock(clip->getMutex());
        if (!(outputFormat == clipFormat))
        {
            // With the whole clip replaced, no old audio is left that the new format could
            // misrepresent. In the other cases the layout can only grow; when the effect delivers
            // fewer channels, the clip keeps its own.
            if (wholeClip)
                clip->setFormat(outputFormat);
            else if (outputChannels > channels)
            {
                // New channels are added behind the existing ones and filled
                // with silence outside the selection, so they stay aligned.
                std::vector<audio::SpeakerId> speakers = clipFormat.speakers;
                for (int c = channels; c < outputChannels; ++c)
                    speakers.push_back(outputFormat.speakers[static_cast<size_t>(c)]);
                clip->setFormat(AudioFormat(speakers, clipFormat.sampleRate));
                // For a mono clip with a stereo effect and a selection from 48000 on, the new
                // channel first gets 48000 silent frames, so that its part of the result starts at
                // the same place as in channel 0.
                if (start > 0)
                    for (int c = channels; c < outputChannels; ++c)
                        clip->insertSegment(
                            clip->getSingleChannelSelection(c), 0,
                            audio::AudioSegment(0, start, 0,
                                                std::make_shared<audio::EmptyAudioSource>(start, clip->getAudioFormat())),
                            false);
            }
        }
        // Read again because setFormat() above may have changed the number of channels.
        const int clipChannels = clip->getNumOfChannels();
        // A generator inserts its audio at start and keeps what was there, which moves back by
        // total.
        if (!generator)
            clip->deleteTimeRange(chosen, { start, end }, true);
        for (int c = 0; c < clipChannels; ++c)
        {
            const ChannelSelection one = clip->getSingleChannelSelection(c);
            // A selected channel takes its rendered segment if there is one. A stereo selection
            // with a mono effect puts the output into channel 0 and equal silence into channel 1.
            // When a generator runs, unselected channels get silence as well, so they move back by
            // the same amount.
            const bool selected = chosen.isChannelSelected(c);
            if (selected && c < outputChannels && total > 0)
                clip->insertSegment(one, start, segments[static_cast<size_t>(c)], false);
            else if (total > 0 && ((selected && c >= outputChannels) || (generator && !selected)))
                // No output for this channel: silence keeps the channels aligned.
                clip->insertSegment(
                    one, start,
                    audio::AudioSegment(0, total, 0,
                                        std::make_shared<audio::EmptyAudioSource>(total, clip->getAudioFormat())),
                    false);
        }
        // Taken after the insertions, so it includes any change of length. Channels that were
        // added are then filled up to it; have is the end of a channel's audio, found by adding up
        // its segments.
        const long long newLength = clip->getLength();
        for (int c = channels; c < clipChannels && !wholeClip; ++c)
        {
            const long long have = clip->getSegmentList(c).empty() ? 0 : [&] {
                long long sum = 0;
                for (const auto& s : clip->getSegmentList(c))
                    sum += s.getLength();
                return sum;
            }();
            if (have < newLength)
                clip->insertSegment(clip->getSingleChannelSelection(c), have,
                                    audio::AudioSegment(0, newLength - have, 0,
                                                        std::make_shared<audio::EmptyAudioSource>(
                                                            newLength - have, clip->getAudioFormat())),
                                    false);
        }
        if (clip->smoothSplices)
        {
            // Both joins are smoothed, at the start of the new audio and at its end, which lies at
            // start + total and not at the old end.
            clip->spliceRuzeder(start, chosen);
            clip->spliceRuzeder(start + total, chosen);
        }
        // The stored selection follows the result, so it covers the new audio even when its length
        // differs from the old range.
        Selection result(selection);
        result.hasTimeRange = true;
        result.timeRange = { start, start + total };
        clip->setProperty(audio::AudioClip::SelectionProperty, Variant(result), true);
        // Comes after all edits, since it replaces the anchor list as a whole, including whatever
        // the edits made of it.
        remapAnchors(total);
    }
    catch (const std::exception&)
    {
        // Undoes the format, audio, property and anchor edits together; the clip's mutex has
        // already been released here.
        clip->rollbackChange();
        fail("Unable to commit changes to target");
        return;
    }
    if (clip->getChangeDepth() < 1 || !clip->commitChange())
    {
        fail("Unable to commit changes to target");
        return;
    }
    notifyTaskCompleted();
}

// Moves the saved anchors to where their audio now lies and sets them as the clip's list. It
// relies on info, start and end as run() used them for rendering, so it has to be called within
// the open change.
void ApplyProcessorTask::remapAnchors(long long total)
{
    const bool generator = info.processingType == ProcessingInfo::Generator;
    const double ratio = info.lengthRatio;
    // Maps an old position to a new one. With range 1000 .. 3000 and ratio 0.5, 500 stays, 2000
    // becomes 1500, and 4000 becomes 3000, as everything behind the range moves by the 1000 frames
    // lost. The end itself, 3000, takes the last case and lands on 2000, exactly where the new
    // audio ends.
    auto m = [&](long long x) -> long long {
        // An anchor right at the insertion point moves along with the audio behind it.
        if (generator)
            return x >= start ? x + total : x;
        if (x <= start)
            return x;
        if (x < end)
            return start + roundHalfAway(double(x - start) * ratio);
        return x - roundHalfAway(double(end - start) * (1.0 - ratio));
    };
    AnchorList remapped;
    for (const auto& anchor : savedAnchors.getAnchorList())
    {
        long long p = anchor->getPosition();
        long long l = anchor->getLength();
        // A length below 1 marks a single point, which has no end to map.
        if (l < 1)
            p = m(p);
        else
        {
            long long e = p + l;
            p = std::min(m(p), e);
            e = m(e);
            l = std::max(e - p, 0LL);
        }
        // A moved copy is added, so the saved anchors themselves keep their old positions.
        remapped.push_back(anchor->cloneAt(p, l));
    }
    clip->setAnchorList(remapped);
}
} // namespace velk::editing
