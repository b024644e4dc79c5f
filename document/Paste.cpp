// Pasting the clipboard's clip into a clip: direct splices, and the special
// paste task for conversions, regions and mixing.

#include "core/Localization.h"
#include "core/audio/AudioFormatConversion.h"
#include "document/AudioClip.h"
#include "document/ClipEdits.h"
#include "document/SpecialPasteTask.h"
#include "dsp/restoration/FilteringProcessor.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
namespace
{
// Rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
long long roundHalfAway(double v)
{
    return static_cast<long long>(v >= 0.0 ? v + 0.5 : v - 0.5);
}

bool spectral(const Selection& selection)
{
    return selection.hasFrequencyRange || selection.hasFilterShape();
}

// Returns null when the filter refuses the format. The two gains choose what is kept: paste uses
// dry 0 and processed 1 for the pasted material, and the reverse for the audio it covers, so the
// two complement each other.
std::shared_ptr<FilteringProcessor> makeFilter(const Selection& selection, const AudioFormat& format, float dry,
                                               float processed)
{
    auto filter = std::make_shared<FilteringProcessor>();
    filter->setFilterGeometry(selection.getFilterShape());
    if (!filter->setFormat(format, format))
        return {};
    filter->setParameterValue(FilteringProcessor::DryGainIndex, dry, nullptr, true);
    filter->setParameterValue(FilteringProcessor::ProcessedGainIndex, processed, nullptr, true);
    filter->setParameterValue(FilteringProcessor::FrequencyScaleIndex,
                              static_cast<float>(static_cast<int32_t>(selection.getFrequencyScale())), nullptr, true);
    return filter;
}
} // namespace

// Takes one of two routes. When the clipboard's segments fit as they are, they are spliced in and
// the change is committed before returning null. Otherwise a task is started and returned, and the
// change stays open until the task's post function commits it or its failure function rolls it
// back. Null is also returned when nothing could be pasted.
std::shared_ptr<editing::SpecialPasteTask> AudioClip::paste(const Selection& selection, long long position,
                                                            const Clipboard& clipboard, PasteMode mode,
                                                            bool recordUndo)
{
    const Variant content = clipboard.getContent();
    if (!content.isType<AudioClip>())
        return {};
    const SegmentedAudio source(content.getReference<AudioClip>());
    const AudioFormat sourceFormat = source.getAudioFormat();
    if (sourceFormat.sampleRate <= 0.0 || sourceFormat.getNumOfChannels() == 0)
        return {};
    if (getNumOfChannels() == 0 || getAudioFormat().sampleRate <= 0.0)
        setFormat(sourceFormat);
    const AudioFormat format = getAudioFormat();

    // Target frames per clipboard frame: 1000 frames at 96000 Hz pasted into a 48000 Hz clip have
    // a ratio of 0.5 and become 500.
    const double ratio = format.sampleRate / sourceFormat.sampleRate;
    const long long pasteLength = roundHalfAway(double(source.getLength()) * ratio);
    const Selection stored = source.hasProperty(SelectionProperty) ? source.getProperty<Selection>(SelectionProperty)
                                                                   : Selection();
    // A non-empty time selection takes precedence over the given position, and the paste point is
    // never negative.
    const long long p = std::max(0LL, selection.timeRange.end > selection.timeRange.start ? selection.timeRange.start
                                                                                          : position);
    const bool region = spectral(stored);
    // A spectral selection stored with the clipboard is moved to p and scaled to this clip's rate.
    // Its channels are then replaced, because the destination's selection decides where the audio
    // goes.
    Selection target = region ? stored.getTransformed(p, static_cast<float>(ratio)) : Selection(selection);
    target.setChannelSelection(selection.getChannelSelection());
    const ChannelSelection channels = target.getChannelSelection();

    const long long selectedLength = std::max(0LL, target.timeRange.end - target.timeRange.start);
    // Insert replaces the selected range by the whole clipboard, so the length may change; the
    // other modes exchange equal amounts. With 1000 frames selected and 600 to paste, Insert
    // deletes 1000 and inserts 600, while the others use 600 for both. Without a selected range
    // the others get 0.
    const long long insertLength = mode == PasteMode::Insert ? pasteLength : std::min(selectedLength, pasteLength);
    const long long deleteLength = mode == PasteMode::Insert ? selectedLength : insertLength;
    static const char* const names[] = { "Paste", "Overwrite paste", "Mix paste" };
    const std::string name = localization::translate(names[std::clamp(static_cast<int>(mode), 0, 2)]);

    int selectedCount = 0;
    bool allChannels = true;
    for (int c = 0; c < getNumOfChannels(); ++c)
    {
        selectedCount += channels.isChannelSelected(c) ? 1 : 0;
        allChannels = allChannels && channels.isChannelSelected(c);
    }
    // Segments can be spliced unchanged only if each selected channel has a source channel of its
    // own, the rates agree, and neither filtering nor mixing is needed.
    const bool direct = selectedCount == sourceFormat.getNumOfChannels() && sourceFormat.sampleRate == format.sampleRate
                        && !region && mode != PasteMode::Mix;

    // Through a converter the clipboard's own frames that cover insertLength
    // at the target rate, with a little right-hand context for the filter.
    long long materialFrames = insertLength;
    // For 1000 target frames at a ratio of 0.5 this takes 2000 + 64 clipboard frames, capped at
    // the clipboard's length.
    if (ratio != 1.0)
        materialFrames = std::min(source.getLength(),
                                  static_cast<long long>(std::ceil(double(insertLength) / ratio)) + 64);
    SegmentedAudio material = source.extractTimeRange({ 0, materialFrames });
    // Has to be taken before deleteTimeRange below removes these frames from the clip.
    SegmentedAudio covered = extractTimeRange({ p, p + insertLength });

    Selection result;
    if (region)
        result = target;
    else
    {
        result.hasTimeRange = true;
        // An ordinary paste leaves an empty range just behind the new audio; a region paste
        // selects the region instead.
        result.timeRange = { p + insertLength, p + insertLength };
        result.setChannelSelection(selection.getChannelSelection());
    }

    // Regions are filtered at the target's rate; a rate the filters refuse
    // pastes nothing.
    Selection taskSelection;
    std::shared_ptr<FilteringProcessor> materialFilter, coveredFilter;
    if (region)
    {
        taskSelection =
            result.forceTimeFrequencyGeometry(material.getLength(), static_cast<float>(format.sampleRate / 2.0));
        materialFilter = makeFilter(taskSelection, format, 0.0f, 1.0f);
        // Mix needs no filter for the covered audio, so only the other modes treat a missing one
        // as a refusal.
        if (mode != PasteMode::Mix)
            coveredFilter = makeFilter(taskSelection, format, 1.0f, 0.0f);
        if (materialFilter == nullptr || (mode != PasteMode::Mix && coveredFilter == nullptr))
            return {};
    }

    // What a failed or cancelled task restores (segment lists share sources).
    const Variant snapshot = getContentAsVariant();
    // The filters were checked before this point, so a refusal leaves no change open and no audio
    // deleted.
    initChange(recordUndo, name);
    deleteTimeRange(channels, { p, p + deleteLength }, true);

    if (direct)
    {
        {
            const std::lock_guard<std::recursive_mutex> lock(getMutex());
            if (insertLength > 0)
            {
                // k counts clipboard channels and advances only on selected clip channels: with
                // channels 1 and 3 selected, they receive clipboard channels 0 and 1. The test
                // against last keeps k within the material.
                int k = 0;
                const int last = material.getNumOfChannels() - 1;
                for (int c = 0; c < getNumOfChannels(); ++c)
                {
                    if (!channels.isChannelSelected(c))
                        continue;
                    // Each segment goes in where the previous one ended, which keeps their order
                    // and leaves no gaps.
                    long long at = p;
                    for (const AudioSegment& segment : material.getSegmentList(k))
                    {
                        insertSegment(getSingleChannelSelection(c), at, segment, false);
                        at += segment.getLength();
                    }
                    if (k < last)
                        ++k;
                }
                // Anchors belong to the clip as a whole, so they follow only when every channel
                // moves. Existing ones are shifted first; copying first would shift the new ones
                // as well.
                if (allChannels)
                {
                    updateAnchorsAfterInsert(p, material.getLength());
                    AnchorSupport::copyAnchors(material, *this, p, { 0, material.getLength() });
                }
            }
        }
        // The seams are smoothed inside the change, so listeners and the
        // recovery record see them.
        if (smoothSplices)
        {
            spliceRuzeder(p, channels);
            // Smoothing the first seam keeps the length, so the second seam is still at p +
            // insertLength.
            spliceRuzeder(p + insertLength, channels);
        }
        commitChange();
        notifyNewSelection(result, true);
        return {};
    }

    editing::SpecialPasteTask::Setup setup;
    setup.mode = mode;
    setup.position = p;
    setup.target = this;
    setup.length = insertLength;
    setup.covered = covered;
    setup.material = material;
    // With equal formats the conversion member is left as the setup created it.
    if (!(material.getAudioFormat() == covered.getAudioFormat()))
    {
        setup.conversion = editing::makeOfflineConversion(material.getAudioFormat(), covered.getAudioFormat());
    }
    setup.selection = region ? taskSelection : result;
    setup.materialFilter = materialFilter;
    setup.coveredFilter = coveredFilter;
    // Set last, because the selection assigned above may carry other channels than the ones being
    // pasted into.
    setup.selection.setChannelSelection(channels);

    auto task = std::make_shared<editing::SpecialPasteTask>(std::move(setup));
    const bool smooth = smoothSplices;
    // The positions and the smoothing setting are captured by value, so the function uses those of
    // this paste even after it has returned and the setting has changed.
    task->setPostTaskFunction([this, p, insertLength, channels, smooth] {
        if (smooth)
        {
            spliceRuzeder(p, channels);
            spliceRuzeder(p + insertLength, channels);
        }
        commitChange();
    });
    // The old content is put back while the change is still open, and only then is the change
    // rolled back.
    task->setFailureFunction([this, snapshot] {
        setContentFromVariant(snapshot);
        rollbackChange();
    });
    // Both functions must be in place before the start, since the open change is ended only
    // through them.
    startTask(task);
    notifyNewSelection(result, true);
    return task;
}
} // namespace velk::audio
