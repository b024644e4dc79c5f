/*
 * Presents a shared audio clip to editor and viewer code with no drawing or playback behind it:
 * the overview image is empty and the playback reader is null. The clip answers for anchors,
 * changes and audio format, and a cursor move passes through the base before it reaches a callback
 * that a test can set.
 */
#pragma once

// A wave editor stand-in for the viewer tests and their test windows: an
// editor base that holds a clip and reports cursor moves.

#include "meters/ClipHolder.h"
#include "multitrack/views/base/BaseEditor.h"

#include <functional>
#include <memory>

namespace velk::metertest
{
class ClipTestEditor : public BaseEditor, public ClipHolder
{
public:
    explicit ClipTestEditor(std::shared_ptr<audio::AudioClip> c) : BaseEditor(nullptr), clip(std::move(c))
    {
        // The length is a fixed 2^40, about 1.1e12, whatever the clip holds.
        setContentLength(1LL << 40);
    }
    juce::Image getOverviewVisualization(int, int) override { return {}; }
    std::shared_ptr<audio::BaseAudioReader> createAudioPlaybackReader(PlaybackMode, std::shared_ptr<audio::BaseAudioProcessor>,
                                                                      bool, long long) override
    {
        return nullptr;
    }
    std::shared_ptr<audio::AudioClip> getAudioClip() const override { return clip; }
    int probeUIState(const juce::Point<int>&, const juce::ModifierKeys&) override { return NoGesture; }
    void onBeginSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
    void onUpdateSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
    void onEndSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
    // This pointer and the change manager's point into the clip, which must not be null and must
    // outlive their use.
    AnchorSupport* getAnchorSupport() override { return clip.get(); }
    ChangeManager* getChangeManager() override { return clip.get(); }
    audio::AudioFormat getAudioFormat() override { return clip->getAudioFormat(); }
    void cursorPositionChanged() override
    {
        // The base runs first, so the callback reads the position after the base has handled the
        // move.
        BaseEditor::cursorPositionChanged();
        if (onCursorMoved)
            onCursorMoved(getCursorPosition());
    }

    std::function<void(long long)> onCursorMoved;

private:
    std::shared_ptr<audio::AudioClip> clip;
};
} // namespace velk::metertest
