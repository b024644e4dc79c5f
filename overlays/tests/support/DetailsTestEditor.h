/*
 * Stands in for the clip editor so that the details panels can be run against real renderers
 * without the whole application. Changes of selection, cursor and time range come in through the
 * base editor's virtual hooks, which call the base first and then pass the event to this editor's
 * own listeners. View changes also end in updateVisualization, which counts the request and draws
 * only when drawSpectrogram is set. The free functions work from the other side, reaching a
 * panel's fields by component name.
 */
#pragma once

// An editor of the clip editor's shape for the details panels' tests and
// gallery: view modes over a real spectrogram and waveform renderer, the
// selection and view histories, rescaleSelection on time and frequency
// ranges, and the notifications the panels listen to. Renders synchronously
// when asked to draw. Also: finding a panel's children by name and typing
// into its fields.

#include "multitrack/views/base/tests/support/GestureEditor.h"
#include "overlays/ClipDetailsPanel.h"
#include "overlays/SpectrogramVisualizer.h"
#include "overlays/WaveformVisualizer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velk::detailstest
{
// A child of that component name and type; throws when there is none.
template <typename T>
T& child(juce::Component& parent, const juce::String& name)
{
    // Looks at direct children only. A child with the right name but another type is passed over,
    // and the search goes on.
    for (auto* c : parent.getChildren())
        if (c->getName() == name)
            if (auto* t = dynamic_cast<T*>(c))
                return *t;
    throw std::runtime_error("no child " + name.toStdString());
}

// The text of a named label or text field.
inline juce::String text(juce::Component& parent, const char* name)
{
    // An unknown name already throws in this lookup; a child that is neither a label nor a text
    // field throws in the one below.
    if (auto* l = dynamic_cast<juce::Label*>(&child<juce::Component>(parent, name)))
        return l->getText();
    return child<juce::TextEditor>(parent, name).getText();
}

// Types the text into the field as the user would and presses Return.
inline void typeAndReturn(juce::Component& panel, const char* field, const juce::String& value)
{
    auto& f = child<juce::TextEditor>(panel, field);
    // Sets the text without a change message, so the panel reacts to the Return call alone. That
    // call goes straight to the panel, which must be a TextEditor::Listener, or the cast throws
    // std::bad_cast.
    f.setText(value, false);
    dynamic_cast<juce::TextEditor::Listener&>(panel).textEditorReturnKeyPressed(f);
}

// The selection with the time and/or frequency range replaced (no filter
// shape to scale).
inline Selection rescaled(Selection s, bool time, types::Range<long long> timeRange, bool frequency,
                          types::Range<float> frequencyRange)
{
    // A range whose flag is off keeps its old value and its old has-flag, so rescaling the time
    // alone leaves a frequency range in place.
    if (time)
    {
        s.timeRange = timeRange;
        s.hasTimeRange = true;
    }
    if (frequency)
    {
        s.frequencyRange = frequencyRange;
        s.hasFrequencyRange = true;
    }
    return s;
}

// Both lists are stacks with the entry to be retrieved next at the back.
template <typename T>
struct History
{
    std::vector<T> previous, next;
    bool hasPrevious() const { return !previous.empty(); }
    bool hasNext() const { return !next.empty(); }
};

// Keeps its own listener list beside the one of BaseEditor. The using declarations below are
// needed because the overloads declared here would otherwise hide the base's.
class DetailsEditor : public editortest::GestureEditor
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void viewChanged(DetailsEditor*) {}
        virtual void selectionChanged(DetailsEditor*, const Selection&, const Selection&) {}
        virtual void cursorPositionChanged(DetailsEditor*) {}
        virtual void contentChanged(DetailsEditor*) {}
        virtual void viewModeChanged(DetailsEditor*) {}
    };

    // The arguments of one rescaleSelection call, kept so that a test can see what a panel asked
    // for.
    struct Rescale
    {
        bool time = false;
        TimeRange timeRange{0, 0};
        bool frequency = false;
        types::Range<float> frequencyRange{0.0f, 0.0f};
    };

    explicit DetailsEditor(std::shared_ptr<audio::AudioClip> c) : GestureEditor(std::move(c))
    {
        spectrogram.setSourceContent(clip);
        waveform.setSourceContent(clip);
    }

    using BaseEditor::addListener;
    using BaseEditor::removeListener;
    // Adding a listener twice has no effect, so it is told of an event once. The pointer is not
    // owned: a listener must remove itself before it is destroyed.
    void addListener(Listener* l)
    {
        if (std::find(clipListeners.begin(), clipListeners.end(), l) == clipListeners.end())
            clipListeners.push_back(l);
    }
    void removeListener(Listener* l) { std::erase(clipListeners, l); }

    std::shared_ptr<audio::AudioClip> getClip() { return clip; }

    void rescaleSelection(bool time, TimeRange timeRange, bool frequency, types::Range<float> frequencyRange)
    {
        // Logged before the selection is set, so a listener told of the new selection already
        // finds the entry.
        rescales.push_back({time, timeRange, frequency, frequencyRange});
        setSelection(rescaled(selection, time, timeRange, frequency, frequencyRange));
    }

    void storeSelectionToHistory(const Selection& s) override
    {
        selections.previous.push_back(s);
        // A newly stored selection starts a new branch, so the entries to step forward to are
        // dropped.
        selections.next.clear();
    }
    void storeViewToHistory(TimeRange r) override
    {
        views.previous.push_back(r);
        views.next.clear();
    }
    // Going back and going forward are the same step with the two lists swapped.
    void retrievePreviousSelection() { step(selections.previous, selections.next); }
    void retrieveNextSelection() { step(selections.next, selections.previous); }
    void retrievePreviousView() { stepView(views.previous, views.next); }
    void retrieveNextView() { stepView(views.next, views.previous); }
    const History<Selection>& getSelectionHistory() const { return selections; }
    const History<TimeRange>& getViewHistory() const { return views; }

    void setViewMode(int mode)
    {
        // Mode 1 is the spectrogram; other values mean the waveform. Rendering comes before
        // telling, so listeners find the image of the new mode.
        viewMode = mode;
        updateVisualization();
        tell([this](Listener& l) { l.viewModeChanged(this); });
    }
    int getViewMode() const { return viewMode; }
    audio::BaseAudioVisualizer& getCurrentVisualizer()
    {
        return viewMode == 1 ? static_cast<audio::BaseAudioVisualizer&>(spectrogram) : waveform;
    }
    audio::SpectrogramVisualizer& getSpectrogramVisualizer() { return spectrogram; }
    // Lanes of equal height over the whole editor, one per channel.
    juce::Rectangle<int> getChannelRect(int channel) const
    {
        // At least one lane is assumed, which keeps the division valid for a clip without
        // channels.
        const int n = std::max(1, clip->getAudioFormat().getNumOfChannels());
        const int h = getHeight() / n;
        return {0, std::clamp(channel, 0, n - 1) * h, getWidth(), h};
    }
    int toChannelIndex(int y) const
    {
        const int n = std::max(1, clip->getAudioFormat().getNumOfChannels());
        // At least 1, so an editor with fewer rows than channels does not divide by zero.
        const int h = std::max(1, getHeight() / n);
        // Rows outside the lanes count as channel 0. With 2 channels and a height of 225, lanes
        // are 112 high: row 223 gives 1, the left-over row 224 gives 0.
        return y < 0 || y >= n * h ? 0 : y / h;
    }
    void setVerticalViewRange(types::Range<float> range)
    {
        // Changes the renderer of the current mode only; the other keeps its range.
        getCurrentVisualizer().setVerticalRange(range);
        tell([this](Listener& l) { l.viewChanged(this); });
        updateVisualization();
    }
    void updateVisualization()
    {
        // Counts requests, including those that draw nothing because drawing is off, the mode is
        // not 1 or the editor has no size.
        ++renders;
        if (drawSpectrogram && viewMode == 1 && getWidth() > 0 && getHeight() > 0)
        {
            graphics::BitmapImage bitmap(getWidth(), getHeight(), graphics::ARGB32);
            // One lane over the full height, whatever the number of channels.
            spectrogram.updateVisualization(&bitmap, viewRange, {getHeight()});
            image = audio::BaseAudioVisualizer::toImage(bitmap, juce::Colours::white);
            repaint();
        }
    }

    // The content changed (a new format or properties).
    void announceContent() { tell([this](Listener& l) { l.contentChanged(this); }); }

    void selectionChanged(const Selection& previous, const Selection& current) override
    {
        BaseEditor::selectionChanged(previous, current);
        tell([&](Listener& l) { l.selectionChanged(this, previous, current); });
    }
    void cursorPositionChanged() override
    {
        BaseEditor::cursorPositionChanged();
        tell([this](Listener& l) { l.cursorPositionChanged(this); });
    }
    void timeRangeChanged(const TimeRange& previous, const TimeRange& current) override
    {
        BaseEditor::timeRangeChanged(previous, current);
        // Listeners are told before the redraw, so this change's render is not yet in the count
        // they read.
        tell([this](Listener& l) { l.viewChanged(this); });
        updateVisualization();
    }
    void resized() override
    {
        BaseEditor::resized();
        setViewBounds(getLocalBounds());
    }
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::black);
        // The image survives a switch to the waveform, so the mode must be tested too.
        if (viewMode == 1 && image.isValid())
            g.drawImageAt(image, 0, 0);
        paintOverlays(g);
    }

    audio::SpectrogramVisualizer spectrogram;
    audio::WaveformVisualizer waveform;
    std::vector<Rescale> rescales;
    int expandedChannel = -1;
    int retouchStrength = 100;
    int retouchMethod = 0;
    int renders = 0;
    bool drawSpectrogram = false;
    juce::Image image;

private:
    template <typename F>
    void tell(F&& f)
    {
        // Walks a copy, so a listener may add or remove listeners while being told.
        for (auto* l : std::vector<Listener*>(clipListeners))
            f(*l);
    }
    void step(std::vector<Selection>& from, std::vector<Selection>& to)
    {
        if (from.empty())
            return;
        // The current selection moves to the other list first, which makes the step reversible.
        // With A, B in from and C selected, B becomes the selection, A stays and C goes to the
        // other list.
        to.push_back(selection);
        // Copied before pop_back, which would leave a reference to the last entry dangling.
        const Selection s = from.back();
        from.pop_back();
        setSelection(s);
    }
    void stepView(std::vector<TimeRange>& from, std::vector<TimeRange>& to)
    {
        // With nothing to go to, the view and both lists stay as they are.
        if (from.empty())
            return;
        to.push_back(viewRange);
        const TimeRange r = from.back();
        from.pop_back();
        setViewTimeRange(r);
    }

    std::vector<Listener*> clipListeners;
    History<Selection> selections;
    History<TimeRange> views;
    int viewMode = 0;
};

using Adapter = DetailsPanelEditorAdapter<DetailsEditor>;
} // namespace velk::detailstest
