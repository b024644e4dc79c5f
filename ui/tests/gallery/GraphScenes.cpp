/*
 * Builds ready-made scenes around the curve editor, the equalizer and the surround panner, picked
 * by name. A scene fills its widget with fixed contents, registers itself as the listener and
 * turns the callbacks into lines on standard output, so the effect of mouse input can be followed
 * as text. The equalizer scene also plays the model: it stores changed bands and band modes back
 * into the editor and passes new axis ranges on to it. The panner scene stores back channel states
 * and just logs pan and divergence.
 */
#include "GraphScenes.h"

#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/graphs/SurroundPanComponent.h"

#include <iostream>

namespace velk::gallery
{
namespace
{
// std::endl flushes after the line, so a process reading the output through a pipe sees a report
// at once and not when a buffer fills.
void say(const juce::String& line)
{
    std::cout << line << std::endl;
}

// Fixed decimals keep the text stable: a handle at (0.25, 0.5) prints as "0.250 0.500".
juce::String point(const CurveEditor::Handle& h)
{
    return juce::String(h.x, 3) + " " + juce::String(h.y, 3);
}

// A curve editor filling the scene: three selectable handles over a curve;
// the listener's callbacks are printed.
class CurvesScene : public juce::Component, private CurveEditor::Listener
{
public:
    CurvesScene()
    {
        addAndMakeVisible(editor);
        editor.selectionEnabled = true;
        editor.crosshairEnabled = true;
        editor.xGrid = {0.25f, 0.5f, 0.75f};
        editor.yGrid = {0.25f, 0.5f, 0.75f};
        const float xs[] = {0.25f, 0.5f, 0.75f};
        for (int i = 0; i < 3; ++i)
        {
            CurveEditor::Handle h;
            h.x = xs[i];
            h.y = 0.5f;
            h.size = 12.0f;
            h.selectable = true;
            h.colour = juce::Colours::black;
            // Ids run from 1 to 3 and are the numbers shown in the log lines: id 2 is the handle
            // that starts at x = 0.5.
            editor.handles.set(i + 1, h);
        }
        Curve curve;
        // Nine points rise in a straight line from (0.1, 0.2) to (0.9, 0.6). At x = 0.5 the line
        // is at 0.4 while the handles start at y = 0.5, so none of them starts on it.
        for (int i = 0; i <= 8; ++i)
            curve.points.add({0.1f + 0.1f * float(i), 0.2f + 0.05f * float(i)});
        curve.lineColour = juce::Colours::orange;
        editor.setCurve(1, curve);
        // Registered after the setup, so adding the handles and the curve prints nothing.
        editor.addListener(this);
    }
    void resized() override { editor.setBounds(getLocalBounds()); }

private:
    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override { say("drag started " + juce::String(id)); }
    void handleDragEnded(CurveEditor* e, int id, CurveEditor::Handle& h) override
    {
        say("drag ended " + juce::String(id) + " " + point(h));
        // Read from the editor once the drag is over, so the log shows where the handle landed and
        // also which ids are selected by then.
        say("selected " + selection(*e));
    }
    static juce::String selection(CurveEditor& e)
    {
        juce::StringArray ids;
        for (int id : e.getSelectedHandleIds())
            ids.add(juce::String(id));
        // Sorting makes the line independent of the order in which the editor returns the ids. It
        // compares text, which matches number order for the single-digit ids used here; 10 would
        // come before 2.
        ids.sort(false);
        return ids.joinIntoString(",");
    }
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& h) override
    {
        say("position changed " + juce::String(id) + " " + point(h));
    }
    void handleFocusChanged(CurveEditor*, int id) override { say("focus changed " + juce::String(id)); }
    void backGroundClick(CurveEditor* e, juce::Point<float>, juce::ModifierKeys) override
    {
        say("background click");
        say("selected " + selection(*e));
    }
    void getCursorInfoFromPoint(CurveEditor*, juce::Point<float> p, juce::String& text) override
    {
        // The text goes back to the editor through the reference and is printed as well, so the
        // log repeats what the editor receives. For (0.5, 0.25) it is "at 0.50 0.25".
        text = "at " + juce::String(p.x, 2) + " " + juce::String(p.y, 2);
        say("cursor info " + text);
    }

    CurveEditor editor;
};

// An equalizer of 1000 x 400 pixels over an interactive frequency axis; the
// scene plays the owner: it logs each report and writes the change back.
class EqualizerScene : public juce::Component, private EqualizerCurveEditor::Listener, private Axis::Listener
{
public:
    explicit EqualizerScene(double rate)
    {
        addAndMakeVisible(editor);
        addAndMakeVisible(axis);
        axis.setPlacement(Axis::bottom);
        axis.setMarkerInset(0);
        axis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
        axis.setRange(20, 20000);
        axis.setInteractive(true);
        // The limits reach past the starting range, so the axis can be widened to 40000 Hz. This
        // matters for the Nyquist frequency, half the sample rate: 16000 Hz at a rate of 32000
        // lies in the starting range, while 24000 Hz at 48000 needs a wider one.
        axis.setRangeLimits(20, 40000);
        axis.setMinimumSpan(0);
        axis.addListener(this);
        editor.frequencyAxis = &axis;
        editor.xAxis = &axis;
        editor.showKeyboard = true;
        editor.sampleRate = rate;
        editor.addListener(this);
        // The scene has no bounds of its own yet, so the editor gets a size here before the bands
        // are set; resized() replaces it later.
        editor.setBounds(0, 0, 1000, 400);
        EqualizerCurveEditor::BandDefinition peak;
        peak.type = 1;
        peak.frequency = 1000.0f;
        peak.gain = 6.0f;
        peak.colour = juce::Colours::orange;
        editor.setBand(0, peak);
        EqualizerCurveEditor::BandDefinition cut;
        cut.type = 3;
        cut.frequency = 60.0f;
        cut.slope = 24.0f;
        cut.colour = juce::Colours::skyblue;
        editor.setBand(1, cut);
        editor.setActiveBand(0);
        editor.updateNyquistIndicator();
    }
    void resized() override
    {
        // The editor takes up to 400 pixels of height and the axis gets the rest. A scene 460 high
        // gives 400 and 60; one of 400 or less leaves the axis without height.
        editor.setBounds(0, 0, getWidth(), std::min(400, getHeight()));
        axis.setBounds(0, editor.getBottom(), getWidth(), std::max(0, getHeight() - editor.getBottom()));
        // Must follow setBounds, so that the curves and the Nyquist mark are worked out for the
        // new size.
        editor.updateCurves();
        editor.updateNyquistIndicator();
    }

private:
    void bandDefinitionChanged(EqualizerCurveEditor* e, int id, EqualizerCurveEditor::BandDefinition& d) override
    {
        // If setBand below reports the change through this callback again, the nested call ends
        // here. One edit then gives one log line and the write-back can't recurse.
        if (writingBack)
            return;
        say(juce::String::formatted("bandDefinitionChanged %d %.1f Hz %.2f dB %.3f oct %.2f dB/oct", id, d.frequency,
                                    d.gain, d.bandwidth, d.slope));
        // Holds the flag until the function returns and then restores the previous value.
        const juce::ScopedValueSetter<bool> guard(writingBack, true);
        e->setBand(id, d);
    }
    void activeBandChanged(EqualizerCurveEditor*, int id) override { say("activeBandChanged " + juce::String(id)); }
    void newBandRequest(EqualizerCurveEditor*, float f, float g) override
    {
        // A request is logged and the scene adds no band for it.
        say(juce::String::formatted("newBandRequest %.1f Hz %.2f dB", f, g));
    }
    void resetBand(EqualizerCurveEditor*, int id) override { say("resetBand " + juce::String(id)); }
    void bandModeChanged(EqualizerCurveEditor* e, bool solo, bool bypass) override
    {
        say(juce::String("bandModeChanged(") + (solo ? "true" : "false") + ", " + (bypass ? "true" : "false") + ")");
        // The callback carries no band id, so the modes go to the band that is active now. Both
        // flags are written, so a change of one also stores the current value of the other.
        e->setSoloBandState(e->getActiveBand(), solo);
        e->setBypassBandState(e->getActiveBand(), bypass);
    }
    void bandGestureChange(bool starting, EqualizerCurveEditor*, int id) override
    {
        say(juce::String("bandGestureChange ") + (starting ? "start " : "end ") + juce::String(id));
    }
    void axisRangeChanged(const types::Range<double>& r) override
    {
        // Both ends are copied before the updates run, so that grid, handles, curves and Nyquist
        // mark are worked out for the same range. An update left out could leave its part at the
        // old range, say 20 to 20000 after a zoom to 100 to 1000.
        editor.minFrequency = static_cast<float>(r.start);
        editor.maxFrequency = static_cast<float>(r.end);
        editor.updateGrid();
        editor.updateHandles();
        editor.updateCurves();
        editor.updateNyquistIndicator();
        say(juce::String::formatted("axis %.1f %.1f", r.start, r.end));
    }
    // The request is logged and the scene leaves the range as it is.
    void resetAxisRange() override { say("resetAxisRange"); }

    EqualizerCurveEditor editor;
    Axis axis;
    bool writingBack = false;
};
// A full-size panner over a 5.1 layout (or, for "panner-compact", the compact
// one of a track pane), written back by the scene as an owner would.
class PannerScene : public juce::Component, private SurroundPanComponent::Listener
{
public:
    explicit PannerScene(bool compact)
    {
        addAndMakeVisible(panner);
        panner.compact = compact;
        panner.showChannelStates = true;
        panner.showLFE = !compact;
        panner.showHeader = false;
        panner.showDivergence = !compact;
        // Called once the flags above are set, so the handles can reflect the chosen form.
        panner.updateHandles();
        using S = audio::SpeakerId;
        panner.setAudioFormat(audio::AudioFormat({S::L, S::R, S::C, S::LFE, S::LS, S::RS}, 48000.0));
        panner.addListener(this);
    }
    void resized() override { panner.setBounds(getLocalBounds()); }

private:
    void panChanged(SurroundPanComponent*, float x, float y, float z) override
    {
        say(juce::String::formatted("panChanged %.3f %.3f %.3f", x, y, z));
    }
    void panChangeStarted(SurroundPanComponent*) override { say("panChangeStarted"); }
    void panChangeEnded(SurroundPanComponent*) override { say("panChangeEnded"); }
    void divergenceChanged(SurroundPanComponent*, float x, float y, float z) override
    {
        say(juce::String::formatted("divergenceChanged %.3f %.3f %.3f", x, y, z));
    }
    void panChannelStatesChanged(SurroundPanComponent* p, const std::vector<bool>& states) override
    {
        juce::String s;
        // One digit per state in vector order: {true, false, true} prints as 101.
        for (bool b : states)
            s << (b ? "1" : "0");
        say("panChannelStatesChanged " + s);
        // This is the one panner report with a write-back; the pan and divergence callbacks print
        // their values and set nothing.
        p->setChannelStates(states);
    }
    void panComponentClicked(SurroundPanComponent*) override { say("panComponentClicked"); }

    SurroundPanComponent panner;
};
} // namespace

// Names must match exactly, including case. Another name gives null, so the caller has to test the
// result, which it then owns.
std::unique_ptr<juce::Component> makeGraphScene(const juce::String& name)
{
    if (name == "curves")
        return std::make_unique<CurvesScene>();
    if (name == "equalizer")
        return std::make_unique<EqualizerScene>(48000.0);
    // Both names share one class, and the second comparison supplies the compact flag: "panner"
    // passes false.
    if (name == "panner" || name == "panner-compact")
        return std::make_unique<PannerScene>(name == "panner-compact");
    if (name == "equalizer32k")
        return std::make_unique<EqualizerScene>(32000.0);
    return nullptr;
}
} // namespace velk::gallery
