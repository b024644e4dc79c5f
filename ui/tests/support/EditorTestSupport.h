/*
 * Provides an editor backed by a clip, with simple answers to the hooks of BaseEditor, and helpers
 * that make mouse events for a component. The editor takes its length, format and playback data
 * from the clip, and records overview requests and playback modes in public fields that a test can
 * read. The mouse helpers call a component's handlers directly, so neither hit-testing nor the
 * desktop's event queue takes part.
 */
#pragma once

// A small editor over a real clip document for the tests of the widgets
// that follow an editor, and synthesised mouse events for them.

#include "document/AudioProcessingReader.h"
#include "document/tests/support/ClipTestSupport.h"
#include "multitrack/views/base/BaseEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velk::uitest
{
class ClipViewEditor : public BaseEditor
{
public:
    explicit ClipViewEditor(std::shared_ptr<audio::AudioClip> c, audio::AudioIO* io = nullptr)
        : BaseEditor(io), clip(std::move(c))
    {
        // Uses the member, since the parameter has been moved from by now. The clip must not be
        // null.
        setContentLength(clip->getLength());
    }
    // A mask of the document's peak level per column.
    juce::Image getOverviewVisualization(int width, int height) override
    {
        // Counted per call, so a test can tell whether a widget asked for a new image or reused
        // one.
        ++overviewRequests;
        juce::Image image(juce::Image::SingleChannel, std::max(width, 1), std::max(height, 1), true);
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        // The band has a fixed shape: it covers the middle half, for instance rows 12 to 35 of an
        // image 48 high.
        g.fillRect(0, height / 4, width, height / 2);
        return image;
    }
    std::shared_ptr<audio::BaseAudioReader> createAudioPlaybackReader(PlaybackMode mode,
                                                                      std::shared_ptr<audio::BaseAudioProcessor>,
                                                                      bool, long long start) override
    {
        // Modes are kept in call order, so a test can check which ones were requested.
        modes.push_back(int(mode));
        // A new reader over the clip per call, moved to the start position before it is returned.
        // The processor and the flag passed in are not used.
        auto reader = std::make_shared<audio::AudioProcessingReader>(clip->createAudioReader(0), nullptr);
        reader->setPosition(start);
        return reader;
    }
    uint64_t getPlaybackChannelMask() const override { return channelMask; }
    long long getTimeOffset() const override { return timeOffset; }
    int probeUIState(const juce::Point<int>&, const juce::ModifierKeys&) override { return NoGesture; }
    void onBeginSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
    void onUpdateSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
    void onEndSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
    // The clip serves as both anchor support and change manager. Both pointers are borrowed and
    // stay valid just as long as the clip does.
    AnchorSupport* getAnchorSupport() override { return clip.get(); }
    ChangeManager* getChangeManager() override { return clip.get(); }
    audio::AudioFormat getAudioFormat() override { return clip->getAudioFormat(); }

    std::shared_ptr<audio::AudioClip> clip;
    std::vector<int> modes;
    // Plain fields returned by the getters above; a test can change them between calls.
    uint64_t channelMask = audio::ChannelMaskRamp::allChannels;
    long long timeOffset = 0;
    int overviewRequests = 0;
};

// A mouse event on the component at (x, y), pressed at (downX, downY).
inline juce::MouseEvent mouseAt(juce::Component& c, int x, int y, int downX = -1, int downY = -1, int clicks = 1,
                                juce::ModifierKeys mods = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier))
{
    // A negative downX means the press was at the event's own point, and downY is then ignored.
    // mouseAt(c, 10, 5) gives a press at (10, 5).
    if (downX < 0)
    {
        downX = x;
        downY = y;
    }
    const auto now = juce::Time::getCurrentTime();
    // Coordinates are local to the component. The last argument marks the event as dragged when it
    // differs from the press point: (30, 5) pressed at (10, 5) counts, (10, 5) does not. Press and
    // event share one time, so the press has no duration.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), juce::Point<float>(float(x), float(y)),
                            mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                            juce::Point<float>(float(downX), float(downY)), now, clicks, x != downX || y != downY);
}

// Press at (x0, y0), drag through the points, release at the last one.
inline void gesture(juce::Component& c, int x0, int y0, const std::vector<juce::Point<int>>& path)
{
    // x0 must not be negative, or the drag events would take their own position as the press
    // point.
    c.mouseDown(mouseAt(c, x0, y0));
    juce::Point<int> last(x0, y0);
    for (auto p : path)
    {
        c.mouseDrag(mouseAt(c, p.x, p.y, x0, y0));
        last = p;
    }
    // With an empty path this is a plain click at the press point. A path that returns to its
    // start also ends in a release not marked as dragged, although drag events came before it.
    c.mouseUp(mouseAt(c, last.x, last.y, x0, y0));
}
} // namespace velk::uitest
