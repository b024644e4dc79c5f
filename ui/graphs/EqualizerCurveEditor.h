#pragma once

// The graph on which the bands of a parametric filter are edited: one handle
// per band over a logarithmic frequency and a linear gain scale, bandwidth,
// slope and resonance handles for the active band, the band's and the summed
// responses, analysis spectra, the shading above half the sample rate and a
// keyboard strip. The editor keeps its own copy of each band; every edit is
// reported to the listeners, which write their parameters and hand the band
// back with setBand. Message thread only.

#include "core/Range.h"
#include "core/audio/Signals.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"

#include "ui/graphs/Listeners.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

namespace velk
{
class EqualizerCurveEditor : public CurveEditor
{
public:
    enum ColourIds
    {
        sumCurveColourId = 0x2001400,
        sumCurveFillColourId = 0x2001401
    };
    enum ResponseCurveSource
    {
        leftSource = 0,
        rightSource = 1,
        sideSource = 2,
        midSource = 3
    };
    // Ids of the curve editor's handles and curves.
    static constexpr int maxBandId = 8190;
    static constexpr int lowerBandwidthHandleId = 8192, upperBandwidthHandleId = 8193;
    static constexpr int lowerSlopeHandleId = 8194, upperSlopeHandleId = 8195, resonanceHandleId = 8196;
    static constexpr int firstOwnerHandleId = 12287;
    static constexpr int activeBandCurveId = 4096, firstSumCurveId = 4097;

    struct BandDefinition
    {
        int type = 1;
        float frequency = 0.0f;
        float gain = 0.0f;
        float bandwidth = 1.0f;
        float slope = 12.0f;
        float resonance = 0.0f;
        int channelMode = 0;
        bool fixedSlope = false;
        juce::Colour colour = juce::Colours::black;
        bool solo = false;
        bool bypass = false;

        // Field by field; a NaN never equals.
        bool operator==(const BandDefinition& o) const;
        bool operator!=(const BandDefinition& o) const { return !(*this == o); }
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void bandDefinitionChanged(EqualizerCurveEditor*, int, BandDefinition&) {}
        virtual void resetBand(EqualizerCurveEditor*, int) {}
        virtual void activeBandChanged(EqualizerCurveEditor*, int) {}
        virtual void newBandRequest(EqualizerCurveEditor*, float, float) {}
        virtual void bandModeChanged(EqualizerCurveEditor*, bool, bool) {}
        virtual void bandGestureChange(bool, EqualizerCurveEditor*, int) {}
    };

    EqualizerCurveEditor();

    virtual void updateCursorText();

    void setBand(int id, const BandDefinition& definition);
    void removeBand(int id);
    void setActiveBand(int id);
    void setSoloBandState(int id, bool solo);
    void setBypassBandState(int id, bool bypass);
    void addListener(Listener* l);
    void removeListener(Listener* l);
    // The stored definition, or the absent band's.
    BandDefinition getBand(int id) const;
    int getActiveBand() const { return activeBand; }

    void updateGrid();
    void updateHandles();
    void updateCurves();
    void updateSumCurve(int source, const juce::HashMap<int, audio::Signal32>& responses);
    void updateNyquistIndicator();
    void setMagnitudesCurve(int curveId, const audio::Signal32& magnitudes, const types::Range<float>& levels,
                            double sampleRate, juce::Colour line, juce::Colour fill, float thickness);
    juce::String getFrequencyInfo(float frequency) const;

    // Normalised positions of frequencies and gains, and back.
    double xOf(double frequency) const;
    double frequencyOf(double x) const;
    double yOf(double gain) const;
    double gainOf(double y) const;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    void resized() override;
    void colourChanged() override;

    void handlePositionChanged(int id, Handle& handle) override;
    void handleFocusChanged(int id) override;
    void handleDoubleClick(int id, Handle& handle) override;
    void backGroundDoubleClick(juce::Point<float> p) override;
    void getCursorInfoFromPoint(juce::Point<float> p, juce::String& text) override;

    // Public settings, written by the owner.
    bool edgeMarkers = true;
    bool showResonanceHandle = false;
    double sampleRate = 0.0;
    int nyquistCurveId = 65520;
    float minGain = -10.0f, maxGain = 10.0f;
    float minMagnitude = -90.0f, maxMagnitude = 0.0f;
    float minFrequency = 20.0f, maxFrequency = 20000.0f;
    float handleOffset = 0.0f;
    float gridStep = 1.0f / 12.0f;
    Axis* frequencyAxis = nullptr;
    Axis* gainAxis = nullptr;
    Axis* magnitudeAxis = nullptr;
    bool showKeyboard = false;
    float tuningFrequency = 440.0f;
    bool frequencyGrid = true;

private:
    template <typename Fn>
    void callEqListeners(Fn&& fn)
    {
        graphs::callEach(eqListeners, fn);
    }
    // What the editor keeps of a definition: finite values, positive
    // bandwidth and slope, the frequency within the scale.
    BandDefinition sanitized(const BandDefinition& d, const BandDefinition& previous) const;
    bool isBand(int id) const { return id >= 0 && id <= maxBandId && bands.contains(id); }
    // The definition as the listeners left it.
    BandDefinition sendChanged(int id, BandDefinition definition);

    juce::HashMap<int, BandDefinition> bands;
    int activeBand = -1;
    BandDefinition pressedBand;
    std::vector<Listener*> eqListeners;
};
} // namespace velk
