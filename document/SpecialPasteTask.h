#pragma once

// Renders the pastes that cannot splice segments: clipboard audio of another
// rate or channel layout, a time-frequency paste and a mix paste. Covered
// audio and material are read side by side, converted and filtered, summed
// where the paste mixes, written to new temporary audio and inserted into the
// target clip. The paste opened the change and deleted the covered range; it
// closes the change through the completion function (the post-task function)
// or undoes everything through the failure function.

#include "core/BaseTask.h"
#include "document/SegmentedAudio.h"
#include "document/Selection.h"

#include <functional>
#include <memory>

namespace velk::audio
{
class AudioClip;
class AudioFormatConversion;
class FilteringProcessor;
enum class PasteMode : int32_t;
} // namespace velk::audio

namespace velk::editing
{
// A converter between two formats with the resampler set for offline
// quality (20 ms filter, 99 % cut-off, 1024 phases, interpolated).
std::shared_ptr<audio::AudioFormatConversion> makeOfflineConversion(const audio::AudioFormat& input,
                                                                    const audio::AudioFormat& output);

class SpecialPasteTask : public BaseTask
{
public:
    struct Setup
    {
        audio::PasteMode mode;
        Selection selection; // its channels receive the result
        long long position = 0;
        audio::AudioClip* target = nullptr;
        audio::SegmentedAudio covered;  // the target's audio the paste covers
        audio::SegmentedAudio material; // the clipboard audio
        // Frames to render at the target's rate.
        long long length = 0;
        std::shared_ptr<audio::AudioFormatConversion> conversion;
        std::shared_ptr<audio::FilteringProcessor> materialFilter;
        std::shared_ptr<audio::FilteringProcessor> coveredFilter;
    };

    explicit SpecialPasteTask(Setup setup);
    ~SpecialPasteTask() override;

    void run() override;

    // Run by whoever handles the task's failure or cancellation, on the
    // message thread: restores the clip and closes the paste's change.
    void setFailureFunction(std::function<void()> function);
    std::function<void()> getFailureFunction() const;

    const Setup& getSetup() const noexcept { return m_setup; }

private:
    void fail(const char* message);

    Setup m_setup;
    std::function<void()> m_failureFunction;
};
} // namespace velk::editing
