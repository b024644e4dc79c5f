#pragma once

// The plug-in's version of one host audio source: an editable clip that
// starts as a copy of the source's samples, and the clip editor's view state
// for it.

#include "PlugIns/TessivaARA/ARAInterfaces.h"
#include "core/Anchor.h"
#include "document/AudioClip.h"
#include "document/Selection.h"

#include <memory>
#include <vector>

namespace velk::ara
{
using audio::Signal32;

// New audio for a clip, made off the clip: the clip changes only when
// replaceClipContent is called with it.
struct ClipContent
{
    audio::AudioFormat format;
    std::vector<audio::AudioSegment> segments; // one per channel; empty for 0 frames
    AnchorList anchors;
};

// Writes blocks into a new store of the clip's temporary storage.
class ClipContentWriter
{
public:
    // False from ok() when the store could not be made.
    ClipContentWriter(audio::AudioClip& clip, const audio::AudioFormat& format);
    bool ok() const noexcept { return writer != nullptr; }
    void write(const Signal32& block)
    {
        writer->write(block);
        frames += block.getNumOfSamples();
    }
    // The finished content; false when a write failed.
    bool finish(ClipContent& content);

private:
    audio::AudioClip& clip;
    audio::AudioFormat format;
    std::shared_ptr<audio::TemporaryAudio> store;
    std::shared_ptr<audio::BaseAudioWriter> writer;
    long long frames = 0;
};

// Replaces the clip's format, audio and anchors in one change that records
// no undo state; the clip object stays the same.
void replaceClipContent(audio::AudioClip& clip, const ClipContent& content);

class TessivaARAAudioModification : public AudioModification, public AudioSourceListener
{
public:
    // Fills the clip as the document controller does for a new modification.
    TessivaARAAudioModification(AudioSource& source, std::string persistentId, const void* hostReference,
                                const TessivaARAAudioModification* toClone);
    ~TessivaARAAudioModification() override;

    // Reads every sample of the source into the clip, in place. A block the
    // host fails to deliver (or every block, when no reader can be made) is
    // silence.
    void loadSource(AudioSource& source);
    void didEnableAudioSourceSamplesAccess(AudioSource* source, bool enable) override;
    void setSelection(const Selection& newSelection) { selection = newSelection; }

    std::shared_ptr<audio::AudioClip> clip;
    int viewMode = 0;
    long long visibleRangeStart = 0;
    long long visibleRangeEnd = 0;
    float verticalRangeMin = -1.0f;
    float verticalRangeMax = 1.0f;
    int tool = 0;
    Selection selection;
};
} // namespace velk::ara
