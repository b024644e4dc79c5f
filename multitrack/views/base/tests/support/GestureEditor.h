/*
 * Turns simulated mouse input into a text log that a test can compare line by line. The free
 * functions build mouse events and pass them straight to the component's handlers, without the
 * desktop's event queue; the base editor then calls back into the overrides, which append to one
 * shared list in call order. The kind of gesture is answered from a field, so a test sets that
 * field before the press. The list and the view counter grow until the test resets them.
 */
#pragma once

// A small editor derived from the editor base for its tests: it records the
// gesture calls it receives, plays a clip document and snaps to the clip's
// anchors. Mouse events are made with the press position, buttons and
// modifiers given.

#include "document/tests/support/ClipTestSupport.h"
#include "multitrack/views/base/BaseEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace velk::editortest
{
class GestureEditor : public BaseEditor
{
public:
    explicit GestureEditor(std::shared_ptr<audio::AudioClip> c, audio::AudioIO* io = nullptr)
        : BaseEditor(io), clip(std::move(c))
    {
        // Reads the member because the parameter c has already been moved from and is null here;
        // the clip passed in must not be null.
        setContentLength(clip->getLength());
    }

    int probeUIState(const juce::Point<int>&, const juce::ModifierKeys&) override
    {
        // Logged without the point, so the entry is the bare word "probe" whatever the press
        // position.
        calls.push_back("probe");
        return nextGesture;
    }
    void onBeginSelection(const juce::Point<int>& p, const juce::ModifierKeys&) override { log("beginSelection", p); }
    void onUpdateSelection(const juce::Point<int>& p, const juce::ModifierKeys&) override { log("updateSelection", p); }
    void onEndSelection(const juce::Point<int>& p, const juce::ModifierKeys&) override { log("endSelection", p); }
    void onBeginZoom(const juce::Point<int>& p, const juce::ModifierKeys&) override { log("beginZoom", p); }
    void onUpdateZoom(const juce::Point<int>& p, const juce::ModifierKeys&) override { log("updateZoom", p); }
    void onEndZoom(const juce::Point<int>& p, const juce::ModifierKeys&) override { log("endZoom", p); }
    void onUpdateDragDropSelection(const juce::Point<int>& p, const juce::ModifierKeys&) override
    {
        log("updateDragDrop", p);
    }
    void onDragDropEdit(const Selection& dragged, long long position, const juce::ModifierKeys&) override
    {
        // Dragged start, dragged end, then the drop position, in samples: dropping 500 to 2000 at
        // 3000 logs "dragDropEdit 500 2000 3000".
        calls.push_back("dragDropEdit " + std::to_string(dragged.timeRange.start) + " "
                        + std::to_string(dragged.timeRange.end) + " " + std::to_string(position));
    }
    void showContextMenu(const juce::Point<int>& screen) override
    {
        calls.push_back("contextMenu " + std::to_string(screen.x) + " " + std::to_string(screen.y));
    }
    void storeSelectionToHistory(const Selection&) override { calls.push_back("storeSelection"); }
    // Counted apart from the calls, so storing a view doesn't disturb exact comparisons of the
    // list.
    void storeViewToHistory(TimeRange) override { ++viewsStored; }
    juce::Image getOverviewVisualization(int width, int height) override
    {
        // At least one pixel each way, since JUCE images need a positive size; the last argument
        // clears the pixels.
        return juce::Image(juce::Image::SingleChannel, std::max(width, 1), std::max(height, 1), true);
    }
    std::shared_ptr<audio::BaseAudioReader> createAudioPlaybackReader(PlaybackMode,
                                                                      std::shared_ptr<audio::BaseAudioProcessor>, bool,
                                                                      long long start) override
    {
        auto reader = clip->createAudioReader(0);
        reader->setPosition(start);
        return reader;
    }
    // A plain pointer into the clip, which this editor keeps alive through its shared pointer.
    AnchorSupport* getAnchorSupport() override { return clip.get(); }
    ChangeManager* getChangeManager() override { return clip.get(); }
    audio::AudioFormat getAudioFormat() override { return clip->getAudioFormat(); }
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::black);
        paintOverlays(g);
    }

    // Calls whose name starts with the text.
    int count(const std::string& prefix) const
    {
        int n = 0;
        // Searching backwards from index 0 can match only at the start, so "endSelection" counts
        // "endSelection 220 50".
        for (const auto& c : calls)
            n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    std::shared_ptr<audio::AudioClip> clip;
    int nextGesture = NoGesture;
    std::vector<std::string> calls;
    int viewsStored = 0;

private:
    void log(const char* name, juce::Point<int> p)
    {
        calls.push_back(std::string(name) + " " + std::to_string(p.x) + " " + std::to_string(p.y));
    }
};

// A mouse event on the component at (x, y), pressed at (downX, downY).
inline juce::MouseEvent eventAt(juce::Component& c, float x, float y, juce::ModifierKeys mods, float downX,
                                float downY)
{
    const auto now = juce::Time::getCurrentTime();
    // One click, with the press and event times equal; the last argument marks the mouse as
    // dragged once the position differs from the press.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, now, {downX, downY}, now, 1, x != downX || y != downY);
}

inline juce::ModifierKeys left(int extra = 0)
{
    return juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | extra);
}

// Press at (x0, y0) with the buttons and modifiers, drag through the points
// and release at the last one.
inline void gesture(juce::Component& c, juce::ModifierKeys mods, juce::Point<int> from,
                    const std::vector<juce::Point<int>>& path)
{
    const float x0 = float(from.x), y0 = float(from.y);
    c.mouseDown(eventAt(c, x0, y0, mods, x0, y0));
    juce::Point<int> last = from;
    for (auto p : path)
    {
        // Each drag keeps the original press point, so distances are measured from there, not from
        // the previous point.
        c.mouseDrag(eventAt(c, float(p.x), float(p.y), mods, x0, y0));
        last = p;
    }
    // With an empty path this releases at the press point, giving a plain click without drags.
    c.mouseUp(eventAt(c, float(last.x), float(last.y), mods, x0, y0));
}
} // namespace velk::editortest
