// The clip's direct edits: copy, cut, delete, crop, mute and adding anchors.

#include "document/ClipEdits.h"

#include "core/Localization.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/EmptyAudioSource.h"

#include <string>

namespace velk::audio
{
namespace
{
std::string tr(const char* text)
{
    return localization::translate(text);
}
} // namespace

bool AudioClip::isSpectral(const Selection& selection) const
{
    // Either a frequency range or a filter shape is enough. Mute and removal hand such selections
    // to a task instead of editing segments directly.
    return selection.hasFrequencyRange || selection.hasFilterShape();
}

void AudioClip::startSpectralEdit(const char* name, const Selection& selection)
{
    // The task gets no processor, and its last argument is 0 where applyProcessor passes 1.
    startTask(std::make_shared<editing::ApplyProcessorTask>(tr(name), this, selection, nullptr, spectralBlockSize,
                                                            1.0f, 0.0f));
}

void AudioClip::copy(const Selection& selection, Clipboard& clipboard)
{
    const SegmentedAudio range = extractTimeRange(selection.timeRange);
    AudioClip part(range.extractChannels(selection.getChannelSelection()));
    part.setProperty(SelectionProperty, Variant(selection.getTransformed(0, 1.0f)), true);
    AudioClip held;
    held = part;
    clipboard.setContent(Variant(std::move(held)));
}

// Shared by delete and cut. A spectral selection leaves through the task; otherwise the edit sits
// between initChange and commitChange, and a false initChange ends it before any audio is removed.
void AudioClip::removeSelection(const char* name, AudioClipCommandId id, const Selection& selection, bool recordUndo)
{
    if (isSpectral(selection))
    {
        startSpectralEdit(name, selection);
        return;
    }
    const ChannelSelection channels = selection.getChannelSelection();
    const long long b = selection.timeRange.start;
    if (!initChange(recordUndo, tr(name), AudioClipCommandInfo::create(id, selection, nullptr)))
        return;
    deleteTimeRange(channels, selection.timeRange, true);
    // Removal leaves one joint, at the old start: taking out 100 to 200 brings the audio from 200
    // to 100.
    if (smoothSplices)
        spliceRuzeder(b, channels);
    notifyNewSelection(Selection::fromTimeRange(b, b), false);
    commitChange();
}

void AudioClip::deleteSelection(const Selection& selection)
{
    removeSelection("Delete", AudioClipCommandId::Delete, selection, true);
}

void AudioClip::cut(const Selection& selection, Clipboard& clipboard, bool recordUndo)
{
    // The copy comes first because the removal takes away the audio it reads.
    copy(selection, clipboard);
    removeSelection("Cut", AudioClipCommandId::Cut, selection, recordUndo);
}

void AudioClip::crop(const Selection& selection)
{
    const ChannelSelection channels = selection.getChannelSelection();
    const long long b = selection.timeRange.start;
    const long long e = selection.timeRange.end;
    if (!initChange(true, tr("Crop"), AudioClipCommandInfo::create(AudioClipCommandId::Crop, selection, nullptr)))
        return;
    // The tail goes first, while b and e still fit the clip. With b = 100, e = 300 and length
    // 1000, removing 300 to 1000 and then 0 to 100 leaves 200 samples, matching the new selection
    // 0 to 200; the other order would shift e.
    deleteTimeRange(channels, { e, getLength() }, true);
    deleteTimeRange(channels, { 0, b }, true);
    notifyNewSelection(Selection::fromTimeRange(0, e - b), false);
    commitChange();
}

void AudioClip::mute(const Selection& selection)
{
    if (isSpectral(selection))
    {
        startSpectralEdit("Mute", selection);
        return;
    }
    const ChannelSelection channels = selection.getChannelSelection();
    const long long b = selection.timeRange.start;
    const long long e = selection.timeRange.end;
    // Clones are taken before the edit and put back after it: the silence is as long as the audio
    // it replaces, so anchors keep their places.
    AnchorList kept;
    for (const auto& anchor : getAnchorList())
        kept.push_back(anchor->clone());
    if (!initChange(true, tr("Mute"), AudioClipCommandInfo::create(AudioClipCommandId::Mute, selection, nullptr)))
        return;
    // An empty range or a clip without channels skips the edit, but the change is still committed.
    if (e > b && getNumOfChannels() > 0)
    {
        deleteTimeRange(channels, { b, e }, true);
        // The silent segment covers the whole of its own source.
        insertSegment(channels, b,
                      AudioSegment(0, e - b, 0, std::make_shared<EmptyAudioSource>(e - b, getAudioFormat())), false);
        if (smoothSplices)
        {
            spliceRuzeder(b, channels);
            spliceRuzeder(e, channels);
        }
        setAnchorList(kept);
    }
    commitChange();
}

void AudioClip::addAnchor(std::shared_ptr<Anchor> anchor, bool flag)
{
    (void) flag;
    if (anchor == nullptr)
        return;
    const int type = static_cast<int>(anchor->getType());
    static const char* const words[] = { "Label", "Region marker", "Sampler loop", "Track split" };
    const std::string word = type >= 0 && type < 4 ? words[type] : "";
    std::string name = tr("Add #ANCHORTYPE#");
    // 12 is the length of the placeholder. Searching from the start again ends because none of the
    // words contains it.
    for (size_t at; (at = name.find("#ANCHORTYPE#")) != std::string::npos;)
        name.replace(at, 12, word);
    if (!initChange(true, name))
        return;
    // An anchor that already has property 0 keeps it. The count is taken before adding, so with
    // two labels present the next becomes "Label 3".
    if (!anchor->hasProperty(0))
    {
        const size_t n = getAnchorList({ anchor->getType() }).size();
        anchor->setProperty(0, Variant(word + " " + std::to_string(n + 1)), true);
    }
    AnchorSupport::addAnchor(anchor);
    commitChange();
}

bool AudioClip::containsCaptions() const
{
    // One set property in the id run from CaseNumberProperty to ClientProperty is enough; failing
    // that, one Caption anchor.
    for (int id = CaseNumberProperty; id <= ClientProperty; ++id)
        if (hasProperty(id))
            return true;
    return !getAnchorList({ AnchorType::Caption }).empty();
}
} // namespace velk::audio
