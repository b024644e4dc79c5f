/*
 * Connects the parameters of a FirEqualizer with knobs, buttons, band tabs and a curve editor, in
 * a full or a reduced layout chosen by one flag. The processor holds the values: user actions
 * write parameters, and updateParameterControls and updateBands then read them back into the
 * controls and the curve editor. The panel's activeBand and the editor's active band are kept
 * equal through setEditorActiveBand and activeBandChanged. Edits of several selected bands are
 * scaled from a snapshot, so takeSnapshot has to run before a drag changes anything. pollAnalyzers
 * separately carries finished spectra from the equalizer to the editor.
 */
#include "effects/dynamics/EqualizerPanel.h"

#include "effects/dynamics/EqualizerProcessors.h"
#include "effects/dynamics/PanelSupport.h"
#include "core/PropertyRepresentations.h"
#include "ui/panels/NumberMenu.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velk::audio
{
namespace
{
using widgets::tr;

constexpr int disabledType = FirEqualizer::Disabled;
// The type of a band added at a position, by the sixth of the visible range.
constexpr int newBandTypes[6] = {FirEqualizer::LowCut, FirEqualizer::LowShelf, FirEqualizer::Peak,
                                 FirEqualizer::Peak,   FirEqualizer::HighShelf, FirEqualizer::HighCut};
// Ranges are stored as positive spans but shown negated, so 18 appears on its button as -18.
constexpr float defaultGainRange = 18.0f, defaultAnalyzerRange = 90.0f;
constexpr float maximumAnalyzerTilt = 24.0f;

int roundEven(float v)
{
    // Parameters are floats even when they stand for a choice. In the default rounding mode halves
    // go to the even neighbour, 2.5 to 2 and 3.5 to 4. NaN and infinity become 0, because
    // converting them to int is undefined.
    return std::isfinite(v) ? int(std::nearbyint(v)) : 0;
}

juce::Colour bandColour(int b)
{
    // Twelve equal steps around the hue circle, so bands 0 to 11 get different colours: band 3 has
    // hue 0.25. A thirteenth band would repeat the hue of band 0.
    return juce::Colour::fromHSV(float(b) / 12.0f, 0.7f, 0.8f, 1.0f);
}

// Filter type buttons: type value, id, tooltip, choice text.
struct TypeButton
{
    // Also the button's index in typeButtons and the value that buttonClicked writes to the band's
    // type parameter.
    int type;
    // The component name at construction. The full panel replaces it in updateParameterControls
    // with one that carries the band number, while the reduced panel keeps it.
    const char* id;
    const char* text;
    const char* tooltip;
    const char* choice;
};
// The order of the rows is free, because the constructor files each button under its type. The
// order on screen comes from the two arrays below.
constexpr TypeButton typeButtonTable[8] = {
    {FirEqualizer::LowShelf, "lowShelfButton", "LS", "Low shelf filter", "Low shelf"},
    {FirEqualizer::Peak, "peakButton", "P", "Peak filter (bell)", "Peak"},
    {FirEqualizer::HighShelf, "highShelfButton", "HS", "High shelf filter", "High shelf"},
    {FirEqualizer::LowCut, "lowCutButton", "LC", "Low cut filter", "Low cut"},
    {FirEqualizer::Notch, "notchButton", "N", "Notch filter", "Notch"},
    {FirEqualizer::BandPass, "bandPassButton", "BP", "Bandpass filter", "Bandpass"},
    {FirEqualizer::HighCut, "highCutButton", "HC", "High cut filter", "High cut"},
    {FirEqualizer::Tilt, "tiltButton", "T", "Tilt filter", "Tilt"}};
// Left to right on the panel.
constexpr int fullTypeOrder[8] = {3, 0, 1, 7, 5, 4, 2, 6};
// May list only types for which the reduced panel builds a button, since the constructor and
// resized dereference each entry without a null test.
constexpr int reducedTypeOrder[6] = {3, 0, 1, 4, 2, 6};

struct ChannelButton
{
    const char* id;
    const char* text;
    const char* tooltip;
    const char* choice;
};
// The position in this table is the channel mode itself: buttonClicked writes the index as the
// parameter value, so the rows must follow the numbering of FirEqualizer's channel modes.
constexpr ChannelButton channelButtonTable[5] = {{"bothButton", "Both", "Process both channels", "Both"},
                                                 {"midButton", "M", "Process mid channel", "Mid"},
                                                 {"sideButton", "S", "Process side channel", "Side"},
                                                 {"leftButton", "L", "Process left channel", "Left"},
                                                 {"rightButton", "R", "Process right channel", "Right"}};

// The position is the parameter value of both analyzer modes. "Disabled" must stay first, because
// pollAnalyzers treats values up to 0.5 as off.
const char* const analyzerItems[] = {"Disabled",      "Input (mid)",    "Input (side)",
                                     "Input (left)",  "Input (right)",  "Output (mid)",
                                     "Output (side)", "Output (left)",  "Output (right)"};

void setUpKnob(EqualizerPanel& panel, ProcessorParameterSlider& slider, const char* tooltip, double low, double high,
               double step, double skew, int textWidth = 60)
{
    slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, textWidth, 20);
    slider.setTooltip(tr(tooltip));
    slider.setRange(low, high, step);
    // A skew of 0 leaves the knob linear. Factors below 1, such as 0.3 for the frequency, give the
    // low values more of the travel.
    if (skew > 0.0)
        slider.setSkewFactor(skew);
    slider.addListener(&panel);
    panel.addAndMakeVisible(slider);
}

void setUpBox(EqualizerPanel& panel, juce::ComboBox& box, const juce::String& id, const char* tooltip)
{
    box.setName(id);
    box.setEditableText(false);
    box.setJustificationType(juce::Justification::centredLeft);
    box.setTextWhenNothingSelected({});
    box.setTextWhenNoChoicesAvailable(tr("(no choices)"));
    box.setTooltip(tr(tooltip));
    box.addListener(&panel);
    panel.addAndMakeVisible(box);
}

// A finite value within limits; others count as the fallback.
float bounded(float value, float low, float high, float fallback)
{
    // std::clamp would pass NaN on, so finiteness is tested first. Infinity gives the fallback
    // too, not the nearest limit. With limits 3 and 36 and fallback 18, 500 gives 36 and NaN gives
    // 18.
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}
} // namespace

// The order matters: first the child controls, then the size, the axes and the curve editor, then
// the stored settings, and last the parameter values, the snapshot and the timer. Later steps call
// methods that use what earlier ones built.
EqualizerPanel::EqualizerPanel(FirEqualizer* processor, bool fullPanel)
    : ProcessorUI(processor), equalizer(processor), full(fullPanel), gestureParameters(processor)
{
    addAndMakeVisible(bandGroup);
    curveEditor.setName("equalizerCurveEditor");
    addAndMakeVisible(curveEditor);
    // Value boxes wide enough for "8.00 Oct.", "120.0 dB/Oct." and "40000.0 Hz".
    setUpKnob(*this, bandWidthSlider, "The bandwidth of the band filter", full ? 0.01 : 0.0, full ? 8.0 : 100.0,
              full ? 0.01 : 1.0, 0.319, 64);
    setUpKnob(*this, filterSlopeSlider, "The fall-off in dB per octave for the selected band filter", 3.0, 120.0, 0.1,
              0.5, 90);
    setUpKnob(*this, gainSlider, "The amplification or attenuation of the band filter in dB", 0.0, 200.0, 1.0, 0.0);
    setUpKnob(*this, frequencySlider, "The center frequency or cut-off frequency of the selected band filter", 20.0,
              20000.0, 1.0, 0.3, 78);
    setUpKnob(*this, masterGainSlider, "The master gain in dB", 0.0, 200.0, 1.0, 0.0);
    const std::tuple<juce::Label*, const char*, const char*, juce::Justification> labels[] = {
        {&bandWidthLabel, "bandWidthLabel", "Bandwidth\n(oct.)", juce::Justification::centred},
        {&filterSlopeLabel, "filterSlopeLabel", "Slope\n(dB/oct.)", juce::Justification::centred},
        {&gainLabel, "gainLabel", "Gain\n(dB)", juce::Justification::centred},
        {&centerFrequencyLabel, "centerFrequencyLabel", "Frequency\n(Hz)", juce::Justification::centred},
        {&masterGainLabel, "masterGainLabel", "Master gain\n(dB)", juce::Justification::centredTop},
        {&phaseModeLabel, "phaseModeLabel", "Phase mode:\n", juce::Justification::centredLeft},
        {&analyzerModeLabel, "analyzerModeLabel", full ? "Analyzer 1:" : "Analyzer 1",
         juce::Justification::bottomLeft},
        {&latencyLabel, "latencyLabel", "Latency\n(ms)", juce::Justification::centredTop},
        {&analyzerMode2Label, full ? "AnalyzerMode2" : "analyzerLabel2", full ? "Analyzer 2:\n" : "Analyzer 2",
         juce::Justification::bottomLeft},
        {&bandNumberLabel, "bandNumberLabel", "#1", juce::Justification::centred}};
    for (const auto& [label, id, text, justification] : labels)
    {
        label->setName(id);
        panelsupport::setUpLabel(*label, tr(text), justification);
        addAndMakeVisible(*label);
    }
    bandNumberLabel.setColour(juce::Label::textColourId, juce::Colours::white.withAlpha(juce::uint8(0x80)));

    for (const auto& t : typeButtonTable)
    {
        // Leaves these two entries of typeButtons null on the reduced panel, which is why loops
        // over that array test the pointer before using it.
        if (!full && (t.type == FirEqualizer::BandPass || t.type == FirEqualizer::Tilt))
            continue;
        auto button = std::make_unique<IconButton>(t.id, juce::String());
        button->setButtonText(t.text);
        button->setTooltip(tr(t.tooltip));
        button->setIcon(panelsupport::filterTypeIcon(t.type));
        button->addListener(this);
        addAndMakeVisible(*button);
        typeButtons[size_t(t.type)] = std::move(button);
    }
    for (size_t m = 0; m < channelButtons.size(); ++m)
    {
        const auto& c = channelButtonTable[m];
        std::unique_ptr<juce::TextButton> button;
        // The only channel button with an icon. It is built as an IconButton but kept through a
        // TextButton pointer like the others, so the icon has to be set before the move.
        if (m == FirEqualizer::Both)
        {
            auto icon = std::make_unique<IconButton>(c.id, juce::String());
            icon->setIcon(panelsupport::bothChannelsIcon());
            button = std::move(icon);
        }
        else
            button = std::make_unique<juce::TextButton>(c.id);
        button->setName(c.id);
        button->setButtonText(c.text);
        button->setTooltip(tr(c.tooltip));
        button->addListener(this);
        addAndMakeVisible(*button);
        channelButtons[m] = std::move(button);
    }
    // On screen the strip runs Left, Mid, Both, Side, Right, as channelX in resized places it.
    // Only the two outer buttons therefore keep a free side, and the three between are joined on
    // both.
    channelButtons[FirEqualizer::Left]->setConnectedEdges(juce::Button::ConnectedOnRight);
    channelButtons[FirEqualizer::Right]->setConnectedEdges(juce::Button::ConnectedOnLeft);
    for (const int m : {FirEqualizer::Mid, FirEqualizer::Both, FirEqualizer::Side})
        channelButtons[size_t(m)]->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    {
        const int* order = full ? fullTypeOrder : reducedTypeOrder;
        const int count = full ? 8 : 6;
        for (int k = 0; k < count; ++k)
        {
            // Joins neighbours in screen order, not in type order: the first button is connected
            // only on its right, the last only on its left.
            int edges = 0;
            if (k > 0)
                edges |= juce::Button::ConnectedOnLeft;
            if (k < count - 1)
                edges |= juce::Button::ConnectedOnRight;
            typeButtons[size_t(order[k])]->setConnectedEdges(edges);
        }
    }

    if (full)
    {
        setUpBox(*this, phaseModeBox, "Phase mode", "Choose your desired phase distribution");
        phaseModeBox.addItem(tr("Minimum phase"), 1);
        phaseModeBox.addItem(tr("Mixed phase"), 2);
        phaseModeBox.addItem(tr("Linear phase"), 3);
        setUpKnob(*this, latencySlider, "The latency in milliseconds", 0.0, 200.0, 0.1, 0.5, 66);
        addAndMakeVisible(phaseModeLabel);
    }
    else
    {
        // The loop over the labels added them for both layouts. The reduced panel has no use for
        // these three, and its branch of resized gives them no bounds.
        removeChildComponent(&phaseModeLabel);
        removeChildComponent(&latencyLabel);
        removeChildComponent(&bandNumberLabel);
    }
    setUpBox(*this, analyzerMode1Box, full ? "Analyzer mode 1" : "analyzer1ComboBox",
             "List of available real time analyzer modes");
    setUpBox(*this, analyzerMode2Box, full ? "Analyzer mode 2" : "analyzer2ComboBox",
             "List of available real time analyzer modes");
    for (int i = 0; i < 9; ++i)
    {
        // Item ids start at 1 because JUCE keeps 0 for "nothing selected". The rest of the panel
        // works with the zero-based item index, which equals the parameter value.
        analyzerMode1Box.addItem(tr(analyzerItems[i]), i + 1);
        analyzerMode2Box.addItem(tr(analyzerItems[i]), i + 1);
    }

    gainAxis.setName("gainAxis");
    frequencyAxis.setName("frequencyAxis");
    spectrumAxis.setName("spectrumAxis");
    for (auto* axis : {&gainAxis, &frequencyAxis, &spectrumAxis})
        addAndMakeVisible(*axis);

    const std::tuple<IconButton*, const char*, const char*> iconButtons[] = {
        {&soloBandButton, "S", "Solo band (press Ctrl while dragging bands to enable)"},
        {&addBandButton, "+", "Add a new equalizer band"},
        {&cutBandButton, "x", "Deletes the selected equalizer band"},
        {&autoGainButton, "A", "Enables automatic make-up gain"},
        {&gainBandwidthLinkButton, "S", "Link bandwidth to gain"},
        {&bypassBandButton, "B", "Bypass band (press Shift while dragging bands to enable)"},
        {&previousBandButton, "<", "Go to previous band"},
        {&nextBandButton, ">", "Go to next band"}};
    for (const auto& [button, text, tooltip] : iconButtons)
    {
        button->setButtonText(text);
        button->setTooltip(tr(tooltip));
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    if (!full)
    {
        autoGainButton.setName("autoGainButton");
        gainBandwidthLinkButton.setName("linkButton");
        masterGainSlider.setName("masterGainSlider");
    }
    // The letters stay as the buttons' texts; the icons are drawn.
    soloBandButton.setIcon(images::create("Solo"));
    bypassBandButton.setIcon(images::create("PowerOff"));
    autoGainButton.setIcon(images::create("Automatic"));
    gainBandwidthLinkButton.setIcon(images::create("Link"));
    soloBandButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    bypassBandButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    gainRangeButton.setName("gainRangeButton");
    gainRangeButton.setButtonText("-18");
    gainRangeButton.setTooltip(tr("Click to modify the maximum and minimum gain"));
    analyzerRangeButton.setName("analyzerRangeButton");
    analyzerRangeButton.setButtonText("-90");
    analyzerRangeButton.setTooltip(tr("Click to modify the minimum spectral level in the analyzer"));
    for (auto* button : {&gainRangeButton, &analyzerRangeButton})
    {
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    header.setName("header");
    addAndMakeVisible(header);

    // Setting the size calls resized, which dereferences the type and channel buttons, so they
    // must have been created by now.
    setSize(full ? EqualizeUI::panelWidth : RodezivuRuvavUI::panelWidth, EqualizeUI::panelHeight);
    activeBand = 0;

    // Registers this panel with the analyzer for as long as it lives. The destructor takes the
    // count back, so the two lines belong together.
    ++equalizer->analyzerUsers;

    gainAxis.setTitle(tr("Equalizer gain (dB)"));
    gainAxis.setPlacement(Axis::left);
    spectrumAxis.setPlacement(Axis::right);
    spectrumAxis.setTitle(tr("Spectral level (dB)"));
    frequencyAxis.setPlacement(Axis::bottom);
    frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    // The logarithmic mapping needs a lower end above zero, hence 20. The upper end is half the
    // sample rate, 24000 at 48000 Hz.
    frequencyAxis.setRange(20.0, getCurrentSampleRate() / 2.0);
    frequencyAxis.setTitle(tr("Frequency (Hz)"));

    bandGroup.setEditor(&curveEditor);
    curveEditor.addListener(&bandGroup);
    curveEditor.selectionEnabled = true;
    curveEditor.crosshairEnabled = true;
    curveEditor.edgeMarkers = false;
    curveEditor.showResonanceHandle = true;
    // The cast names the listener base to be registered. The destructor repeats it so that the
    // same pointer is taken off the list.
    curveEditor.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    curveEditor.minGain = -36.0f;
    curveEditor.maxGain = 36.0f;
    curveEditor.setColour(EqualizerCurveEditor::sumCurveFillColourId, juce::Colours::transparentBlack);
    curveEditor.frequencyAxis = &frequencyAxis;
    curveEditor.gainAxis = &gainAxis;
    curveEditor.magnitudeAxis = &spectrumAxis;
    curveEditor.minFrequency = 20.0f;
    curveEditor.maxFrequency = float(getCurrentSampleRate() / 2.0);
    curveEditor.updateGrid();
    curveEditor.setActiveBand(0);
    curveEditor.updateGrid();
    curveEditor.updateHandles();
    curveEditor.updateCurves();
    curveEditor.updateNyquistIndicator();

    header.attach(this);
    previousBandButton.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    nextBandButton.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    for (auto* b : {&previousBandButton, &nextBandButton})
        b->setColour(juce::TextButton::textColourOffId, juce::Colours::white.withAlpha(juce::uint8(0x80)));
    for (auto* b : {&addBandButton, &cutBandButton})
    {
        // The alpha byte is 0 in both layouts, so these buttons show their icon without a
        // background.
        b->setColour(juce::TextButton::buttonColourId, juce::Colour(full ? 0x00A45C94u : 0u));
        b->setColour(juce::TextButton::buttonOnColourId, juce::Colour(full ? 0x00181F22u : 0u));
        b->setColour(juce::TextButton::textColourOffId, juce::Colour(0xFFDFDFDFu));
        b->setColour(juce::TextButton::textColourOnId, full ? juce::Colours::white : juce::Colour(0xFFDFDFDFu));
    }
    addBandButton.setIcon(panelsupport::plusIcon());
    cutBandButton.setIcon(panelsupport::crossIcon());
    previousBandButton.setIcon(panelsupport::chevronIcon(false));
    nextBandButton.setIcon(panelsupport::chevronIcon(true));

    ensurePropertyType(gainRangeProperty, defaultGainRange);
    ensurePropertyType(analyzerRangeProperty, defaultAnalyzerRange);
    ensurePropertyType(analyzerBlockSizeProperty, 2048);
    ensurePropertyType(analyzerTiltProperty, 0.0f);
    ensurePropertyType(analyzerDropRateProperty, 48.0f);
    // Matches getPersistentProperties, which lists these two settings for the full panel only.
    if (full)
    {
        ensurePropertyType(showKeyboardProperty, false);
        ensurePropertyType(tuningFrequencyProperty, 440.0f);
    }
    applyAnalyzerSettings();
    updateGainRange();
    updateAnalyzerRange();

    // The knob reports its value once, when the mouse is released, instead of at each step of the
    // drag.
    latencySlider.setChangeNotificationOnlyOnRelease(true);
    // These four are written by sliderValueChanged, which also moves the linked bands and redraws
    // the curve. The flag additionally tells sliderDragStarted that it has to store the undo step
    // for them.
    for (auto* s : {&gainSlider, &frequencySlider, &bandWidthSlider, &filterSlopeSlider})
        s->writesToProcessor = false;

    // Has to precede takeSnapshot, which copies the bands out of the curve editor: the updateBands
    // call at the end of this method is what loads them from the processor.
    updateParameterControls();
    // Linked bands follow the processor's bands until the first drag.
    takeSnapshot();
    // Started last, so that polling finds a fully set up panel.
    pollTimer.startTimer(timerIntervalMs);
}

EqualizerPanel::~EqualizerPanel()
{
    --equalizer->analyzerUsers;
    // Stops polling and takes the listeners off while the curve editor, the band tabs and the
    // controls all still exist, so no callback can reach a half destroyed panel.
    pollTimer.stopTimer();
    curveEditor.removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    curveEditor.removeListener(&bandGroup);
    // A panel closed during a drag ends what it opened.
    gestureParameters.endAll();
}

// Goes by the current name, and the first match wins. On the full panel names follow the active
// band: with band index 2 active the gain knob is "Gain 3", and with no active band its name is
// empty.
juce::Component* EqualizerPanel::findChild(const juce::String& id) const
{
    for (auto* child : getChildren())
        if (child->getName() == id)
            return child;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Layout and painting

void EqualizerPanel::resized()
{
    ProcessorUI::resized();
    // The band controls are placed from the bottom edge, so extra height goes to the curve area: a
    // height of 600 gives it 304 pixels, and 700 gives it 404.
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    bandGroup.setBounds(16, h - 204, full ? 452 : 444, 190);
    curveEditor.setBounds(48, 56, w - 104, h - 296);
    // The three axes overhang the curve area by 16 pixels at both ends: the curves span 56 to h -
    // 240 and the vertical axes 40 to h - 224. Change these rectangles together, or the scales
    // shift against the curves.
    gainAxis.setBounds(8, 40, 40, h - 264);
    frequencyAxis.setBounds(32, h - 240, w - 72, 40);
    spectrumAxis.setBounds(w - 56, 40, 52, h - 264);
    gainRangeButton.setBounds(17, h - 250, 26, 18);
    analyzerRangeButton.setBounds(w - 50, h - 250, 28, 18);
    previousBandButton.setBounds(23, h - 124, 20, 20);
    frequencySlider.setBounds(36, h - 144, 88, 84);
    centerFrequencyLabel.setBounds(36, h - 176, 88, 32);
    if (full)
    {
        gainSlider.setBounds(128, h - 144, 88, 84);
        gainLabel.setBounds(128, h - 176, 88, 32);
        bandWidthSlider.setBounds(264, h - 144, 88, 84);
        bandWidthLabel.setBounds(264, h - 176, 88, 32);
        // Widened about its centre for "120.0 dB/Oct.".
        filterSlopeSlider.setBounds(354, h - 144, 92, 84);
        filterSlopeLabel.setBounds(356, h - 176, 88, 32);
        masterGainSlider.setBounds(600, h - 176, 96, 76);
        masterGainLabel.setBounds(600, h - 206, 96, 32);
        latencySlider.setBounds(484, h - 176, 96, 76);
        latencyLabel.setBounds(484, h - 206, 96, 32);
        for (int k = 0; k < 8; ++k)
            typeButtons[size_t(fullTypeOrder[k])]->setBounds(28 + 30 * k, h - 48, 30, 24);
        // Indexed by channel mode, not by screen position. Sorted, the left edges are 276, 300,
        // 324, 352 and 376, and with Both 28 wide and the others 24 the strip has no gaps.
        const int channelX[5] = {324, 300, 352, 276, 376};
        for (int m = 0; m < 5; ++m)
            channelButtons[size_t(m)]->setBounds(channelX[m], h - 48, m == 0 ? 28 : 24, 24);
        soloBandButton.setBounds(408, h - 48, 24, 24);
        bypassBandButton.setBounds(432, h - 48, 24, 24);
        // Sits just past the last tab: the band group starts at 16 and is 452 wide, of which it
        // keeps 24 free, so its tabs end at 444.
        addBandButton.setBounds(445, h - 206, 24, 24);
        cutBandButton.setBounds(439, h - 178, 24, 24);
        nextBandButton.setBounds(438, h - 122, 20, 20);
        gainBandwidthLinkButton.setBounds(226, h - 126, 28, 24);
        autoGainButton.setBounds(590, h - 122, 24, 24);
        phaseModeBox.setBounds(576, h - 87, 128, 20);
        phaseModeLabel.setBounds(478, h - 87, 98, 24);
        analyzerMode1Box.setBounds(576, h - 57, 128, 20);
        analyzerModeLabel.setBounds(496, h - 57, 80, 16);
        analyzerMode2Box.setBounds(576, h - 33, 128, 20);
        analyzerMode2Label.setBounds(496, h - 33, 80, 16);
        bandNumberLabel.setBounds(14, h - 107, 36, 24);
    }
    else
    {
        gainSlider.setBounds(124, h - 144, 88, 84);
        gainLabel.setBounds(124, h - 176, 88, 32);
        bandWidthSlider.setBounds(252, h - 144, 88, 84);
        bandWidthLabel.setBounds(252, h - 176, 88, 32);
        filterSlopeSlider.setBounds(346, h - 144, 92, 84);
        filterSlopeLabel.setBounds(348, h - 176, 88, 32);
        masterGainSlider.setBounds(512, h - 180, 96, 76);
        masterGainLabel.setBounds(512, h - 210, 96, 32);
        for (int k = 0; k < 6; ++k)
            typeButtons[size_t(reducedTypeOrder[k])]->setBounds(28 + 36 * k, h - 48, 36, 24);
        // All five are 28 wide here, so the sorted edges 252, 280, 308, 336 and 364 join without
        // gaps.
        const int channelX[5] = {308, 280, 336, 252, 364};
        for (int m = 0; m < 5; ++m)
            channelButtons[size_t(m)]->setBounds(channelX[m], h - 48, 28, 24);
        soloBandButton.setBounds(400, h - 48, 24, 24);
        bypassBandButton.setBounds(424, h - 48, 24, 24);
        addBandButton.setBounds(437, h - 206, 24, 24);
        cutBandButton.setBounds(431, h - 178, 24, 24);
        nextBandButton.setBounds(429, h - 122, 20, 20);
        gainBandwidthLinkButton.setBounds(221, h - 126, 24, 24);
        autoGainButton.setBounds(499, h - 128, 24, 24);
        analyzerMode1Box.setBounds(472, h - 74, 152, 20);
        analyzerModeLabel.setBounds(468, h - 91, 156, 16);
        analyzerMode2Box.setBounds(472, h - 34, 152, 20);
        analyzerMode2Label.setBounds(468, h - 51, 156, 16);
    }
}

void EqualizerPanel::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
    const int h = getHeight();
    const int x = full ? 484 : 611;
    const int y1 = full ? h - 55 : h - 88, y2 = full ? h - 31 : h - 48;
    // The two swatches are the legend for the spectra. Their colours repeat the fills in
    // pollAnalyzers and have to be changed along with them.
    for (const auto& [y, colour] : {std::pair{y1, 0x40FFAACCu}, std::pair{y2, 0x40AAFFCCu}})
    {
        const juce::Rectangle<float> swatch(float(x), float(y), 12.0f, 12.0f);
        g.setColour(juce::Colour(colour));
        g.fillRect(swatch);
        g.setColour(juce::Colour(0x4DFFFFFFu));
        g.drawRect(swatch, 1.0f);
    }
}

// ---------------------------------------------------------------------------
// Showing the parameters

int EqualizerPanel::typeOf(int band) const
{
    // The clamp keeps the result between 0 and the disabled type whatever the parameter holds: 12
    // counts as disabled, -1 as type 0.
    return std::clamp(roundEven(equalizer->getParameterValue(typeIndex(band))), 0, int(disabledType));
}

bool EqualizerPanel::gainShownAsZero(int type) const
{
    // Two places depend on this answer: updateBands gives such a band a gain of 0 in the curve
    // editor, and updateParameterControls disables its gain knob.
    return type == FirEqualizer::LowCut || type == FirEqualizer::Notch || type == FirEqualizer::HighCut
           || (full && type == FirEqualizer::BandPass);
}

bool EqualizerPanel::widthEditsBandWidth(int type) const
{
    // One knob serves two parameters, bandwidth for these types and resonance for the others.
    // updateParameterControls uses this to choose what the knob shows and sliderValueChanged to
    // choose what it writes, so both must ask here.
    return type == FirEqualizer::Peak || type == FirEqualizer::Notch || (full && type == FirEqualizer::BandPass);
}

bool EqualizerPanel::gainSliderWrites(int type) const
{
    // For the types in the default case, the two cuts among them, a new knob value reaches the
    // curve editor's band but no parameter.
    switch (type)
    {
    case FirEqualizer::Peak:
    case FirEqualizer::Notch:
    case FirEqualizer::LowShelf:
    case FirEqualizer::HighShelf: return true;
    case FirEqualizer::BandPass:
    case FirEqualizer::Tilt: return full;
    default: return false;
    }
}

void EqualizerPanel::updateParameterControls()
{
    // Everything below is read afresh from the processor, so the method can be called after any
    // change. Buttons, boxes and labels are set without notification, otherwise refreshing them
    // would call buttonClicked or comboBoxChanged and write the values again.
    masterGainSlider.attach(equalizer, FirEqualizer::MasterGainIndex);
    if (full)
        latencySlider.attach(equalizer, FirEqualizer::LatencyIndex);
    if (activeBand < 0)
        activeBand = findBand(0, true);
    // A negative activeBand means that no band is selected. The band controls are then disabled as
    // a group, while master gain, phase and analyzer controls stay usable.
    const bool has = activeBand >= 0;
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &frequencySlider, &gainSlider, &bandWidthSlider, &filterSlopeSlider, &gainBandwidthLinkButton,
             &bypassBandButton, &soloBandButton})
        c->setEnabled(has);
    for (auto& b : typeButtons)
        if (b)
            b->setEnabled(has);
    for (auto& b : channelButtons)
        b->setEnabled(has);

    // Only the full panel puts band numbers into component names, so only there do they have to be
    // cleared. The reduced panel keeps its fixed names.
    if (!has)
    {
        for (juce::Component* c : std::initializer_list<juce::Component*>{&frequencySlider, &gainSlider,
                                                                         &filterSlopeSlider, &bandWidthSlider,
                                                                         &soloBandButton, &bypassBandButton})
            if (full)
                c->setName({});
        bandNumberLabel.setText({}, juce::dontSendNotification);
        for (auto& b : typeButtons)
            if (b && full)
                b->setName({});
        for (auto& b : channelButtons)
            if (full)
                b->setName({});
    }
    else
    {
        const int b = activeBand;
        // Bands count from 0 in the code and from 1 on screen, so band 0 is "#1".
        const juce::String n(b + 1);
        bandNumberLabel.setText("#" + n, juce::dontSendNotification);
        if (full)
        {
            frequencySlider.setName("Frequency " + n);
            gainSlider.setName("Gain " + n);
            filterSlopeSlider.setName("Slope " + n);
        }
        const int type = typeOf(b);
        // Narrows the enabling done above for all band controls: linking bandwidth to gain is
        // offered for peak filters alone.
        gainBandwidthLinkButton.setEnabled(type == FirEqualizer::Peak);
        frequencySlider.attach(equalizer, frequencyIndex(b));
        gainSlider.attach(equalizer, gainIndex(b));
        filterSlopeSlider.attach(equalizer, slopeIndex(b));
        // The first test relies on the numeric order of the type constants: a type numbered above
        // HighCut gets no bandwidth or resonance knob.
        if (type > FirEqualizer::HighCut || (!full && type == FirEqualizer::BandPass))
            bandWidthSlider.setEnabled(false);
        else if (widthEditsBandWidth(type))
        {
            bandWidthLabel.setText(tr("Bandwidth\n(oct.)"), juce::dontSendNotification);
            bandWidthSlider.attach(equalizer, widthIndex(b));
            bandWidthSlider.setEnabled(true);
            if (full)
                bandWidthSlider.setName("Band width " + n);
        }
        else
        {
            bandWidthLabel.setText(tr("Resonance\n(dB)"), juce::dontSendNotification);
            bandWidthSlider.attach(equalizer, resonanceIndex(b));
            bandWidthSlider.setEnabled(true);
            if (full)
                bandWidthSlider.setName("Resonance " + n);
        }
        for (const auto& t : typeButtonTable)
            if (auto& button = typeButtons[size_t(t.type)])
            {
                // The toggles follow the type parameter and not the click, which keeps one button
                // lit at a time without a radio group.
                button->setToggleState(type == t.type, juce::dontSendNotification);
                if (full)
                    button->setName("Filter type " + n + ": " + t.choice);
            }
        gainSlider.setEnabled(!gainShownAsZero(type) && type != FirEqualizer::Disabled);
        const int mode = roundEven(equalizer->getParameterValue(channelIndex(b)));
        for (size_t m = 0; m < channelButtons.size(); ++m)
        {
            channelButtons[m]->setToggleState(mode == int(m), juce::dontSendNotification);
            if (full)
                channelButtons[m]->setName("Channel mode " + n + ": " + channelButtonTable[m].choice);
        }
        if (full)
        {
            soloBandButton.setName("Solo " + n);
            bypassBandButton.setName("Bypass " + n);
        }
        soloBandButton.setToggleState(equalizer->getParameterValue(soloIndex(b)) > 0.5f, juce::dontSendNotification);
        bypassBandButton.setToggleState(equalizer->getParameterValue(bypassIndex(b)) > 0.5f,
                                        juce::dontSendNotification);
    }

    gainBandwidthLinkButton.setToggleState(equalizer->getParameterValue(FirEqualizer::GainBandwidthLinkIndex) > 0.5f,
                                           juce::dontSendNotification);
    autoGainButton.setToggleState(equalizer->getParameterValue(FirEqualizer::AutoGainIndex) > 0.5f,
                                  juce::dontSendNotification);
    if (full)
    {
        const int phase = roundEven(equalizer->getParameterValue(FirEqualizer::PhaseModeIndex));
        phaseModeBox.setSelectedItemIndex(phase, juce::dontSendNotification);
        // The latency can be edited in mixed phase mode only. comboBoxChanged applies the same
        // rule at once when the mode is switched.
        latencySlider.setEnabled(phase == FirEqualizer::MixedPhase);
    }
    analyzerMode1Box.setSelectedItemIndex(roundEven(equalizer->getParameterValue(FirEqualizer::AnalyzerMode1Index)),
                                          juce::dontSendNotification);
    analyzerMode2Box.setSelectedItemIndex(roundEven(equalizer->getParameterValue(FirEqualizer::AnalyzerMode2Index)),
                                          juce::dontSendNotification);

    const double half = getCurrentSampleRate() / 2.0;
    if (full)
    {
        curveEditor.sampleRate = getCurrentSampleRate();
        curveEditor.updateNyquistIndicator();
    }
    else
    {
        // The reduced panel always shows the whole band.
        frequencyAxis.setRange(20.0, half);
        frequencyAxis.repaint();
    }
    // Compared as floats because maxFrequency is stored as one. Against the double, a rate whose
    // half does not fit a float exactly would look changed at each refresh and rebuild the grid
    // and curves every time.
    if (curveEditor.maxFrequency != float(half))
    {
        curveEditor.minFrequency = 20.0f;
        curveEditor.maxFrequency = float(half);
        frequencyAxis.setRange(20.0, half);
        curveEditor.updateGrid();
        curveEditor.updateHandles();
        curveEditor.updateCurves();
        curveEditor.updateNyquistIndicator();
    }

    bool freeSlot = false;
    // A new band takes over a disabled slot, so adding is possible only while there is one.
    for (int b = 0; b < numBands; ++b)
        freeSlot = freeSlot || typeOf(b) == disabledType;
    addBandButton.setEnabled(freeSlot);
    cutBandButton.setEnabled(activeBand >= 0);
    // Comes last because it can move the selection off a disabled band, and that re-enters this
    // method through activeBandChanged.
    updateBands();
}

void EqualizerPanel::updateBands()
{
    for (int b = 0; b < numBands; ++b)
    {
        Band d;
        d.type = typeOf(b);
        d.frequency = equalizer->getParameterValue(frequencyIndex(b));
        d.gain = gainShownAsZero(d.type) ? 0.0f : equalizer->getParameterValue(gainIndex(b));
        d.bandwidth = equalizer->getParameterValue(widthIndex(b));
        d.slope = equalizer->getParameterValue(slopeIndex(b));
        d.resonance = equalizer->getParameterValue(resonanceIndex(b));
        d.channelMode = roundEven(equalizer->getParameterValue(channelIndex(b)));
        d.fixedSlope = false;
        d.colour = bandColour(b);
        d.solo = equalizer->getParameterValue(soloIndex(b)) > 0.5f;
        d.bypass = equalizer->getParameterValue(bypassIndex(b)) > 0.5f;
        // The band before the active one in frequency order, found while the
        // editor still shows it where it was.
        const bool disabling = b == activeBand && d.type == disabledType;
        const int previous = disabling ? findBand(b, false) : -1;
        // Replaces the editor's copy, so anything asked about the band's old place must be asked
        // before this line.
        curveEditor.setBand(b, d);
        // When the active band has just been disabled, the selection moves to its neighbour. With
        // bands at 100 Hz and 1 kHz, disabling the upper one selects the lower. If the search
        // wraps round to the band itself, there was no other, and the selection is cleared with
        // -1.
        if (disabling && previous != b && previous != curveEditor.getActiveBand())
            setEditorActiveBand(previous);
        else if (disabling && previous == b && curveEditor.getActiveBand() == b)
            setEditorActiveBand(-1);
    }
    curveEditor.repaint();
}

void EqualizerPanel::setEditorActiveBand(int band)
{
    // If the editor has to change, its own notification brings activeBand along. If the editor
    // already has the band and only the panel lags behind, the callback is called directly. With
    // both in step nothing happens, which ends the recursion through updateBands.
    if (band != curveEditor.getActiveBand())
        curveEditor.setActiveBand(band);
    else if (band != activeBand)
        activeBandChanged(&curveEditor, band);
}

// ---------------------------------------------------------------------------
// Writing

void EqualizerPanel::write(int index, float value)
{
    equalizer->setParameterValue(index, value, nullptr, true);
}

void EqualizerPanel::writeDiscrete(int index, float value)
{
    // For changes made in one go, such as a click: the full panel wraps each of them in a gesture
    // of its own. Continuous edits use write, with their gestures opened and ended around the
    // whole drag.
    if (full)
        equalizer->setParameterValueAndNotifyAsGesture(index, value);
    else
        write(index, value);
}

void EqualizerPanel::takeSnapshot()
{
    // Copied from the curve editor, so a band whose gain is shown as zero is stored with gain 0.
    // Keeping the values from the start of the drag lets each later step scale from them, without
    // rounding errors adding up.
    for (int b = 0; b < numBands; ++b)
        bandsAtDragStart[size_t(b)] = curveEditor.getBand(b);
}

void EqualizerPanel::updateLinkedBands(int band)
{
    // Transfers the change of one band since the snapshot to the other selected bands. If it went
    // from 1000 to 2000 Hz, a selected band that began at 300 Hz goes to 600. If its gain fell
    // from 6 to 3, another's -4 becomes -2.
    const Band& s = bandsAtDragStart[size_t(band)];
    // From a gain of 0 no ratio can be formed, so the factor is 1 and the other bands go back to
    // their snapshot gains.
    const float gainFactor = s.gain == 0.0f ? 1.0f : equalizer->getParameterValue(gainIndex(band)) / s.gain;
    const float frequencyFactor = equalizer->getParameterValue(frequencyIndex(band)) / s.frequency;
    const float widthFactor = equalizer->getParameterValue(widthIndex(band)) / s.bandwidth;
    const float slopeFactor = equalizer->getParameterValue(slopeIndex(band)) / s.slope;
    // Resonance is carried over as a difference, not as a ratio: from 0 to 2 raises a band at 1 to
    // 3.
    const float resonanceOffset = equalizer->getParameterValue(resonanceIndex(band)) - s.resonance;
    for (const int t : curveEditor.getSelectedHandleIds())
    {
        // The leading band already has its values, and selected ids outside the band range have no
        // parameters to write.
        if (t == band || t < 0 || t >= numBands)
            continue;
        const Band& u = bandsAtDragStart[size_t(t)];
        // Ratios of a zero snapshot are not finite: the parameter then keeps
        // its value.
        auto scaled = [this](int index, float value) {
            if (std::isfinite(value))
                write(index, value);
        };
        scaled(gainIndex(t), gainFactor * u.gain);
        scaled(frequencyIndex(t), frequencyFactor * u.frequency);
        scaled(widthIndex(t), widthFactor * u.bandwidth);
        scaled(slopeIndex(t), slopeFactor * u.slope);
        scaled(resonanceIndex(t), u.resonance + resonanceOffset);
    }
}

// ---------------------------------------------------------------------------
// Curve editor

void EqualizerPanel::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    // Undo state and snapshot are both taken before the first movement, so they hold the values
    // from before the drag.
    settings()->storeUndoState();
    takeSnapshot();
    if (!full || activeBand < 0)
        return;
    const int b = activeBand;
    // A band's own handle moves in two directions and so edits frequency and gain together. The
    // other handles edit one parameter each, which is the only one opened for them.
    if (id >= 0 && id <= EqualizerCurveEditor::maxBandId)
    {
        gestureParameters.open(frequencyIndex(b));
        gestureParameters.open(gainIndex(b));
    }
    else if (id == EqualizerCurveEditor::lowerBandwidthHandleId || id == EqualizerCurveEditor::upperBandwidthHandleId)
        gestureParameters.open(widthIndex(b));
    else if (id == EqualizerCurveEditor::lowerSlopeHandleId || id == EqualizerCurveEditor::upperSlopeHandleId)
        gestureParameters.open(slopeIndex(b));
    else if (id == EqualizerCurveEditor::resonanceHandleId)
        gestureParameters.open(resonanceIndex(b));
}

void EqualizerPanel::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    // Ends whatever was opened, so the handle's id is not needed and a drag without gestures does
    // no harm.
    gestureParameters.endAll();
}

void EqualizerPanel::backGroundClick(CurveEditor*, juce::Point<float>, juce::ModifierKeys mods)
{
    // Only a plain click restarts the analyzer. With a modifier key held the click is ignored
    // here.
    if (!mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown() && !mods.isCommandDown())
        equalizer->resetAnalyzer();
}

void EqualizerPanel::activeBandChanged(EqualizerCurveEditor*, int band)
{
    // The editor leads: the panel takes over its choice and then shows that band's parameters.
    // Code in the panel that wants another band goes through the editor, so the tabs follow too.
    activeBand = band;
    updateParameterControls();
}

void EqualizerPanel::bandDefinitionChanged(EqualizerCurveEditor*, int band, Band& d)
{
    if (band < 0 || band >= numBands)
        return;
    // The definition is a reference, so clamping it in place limits the caller's values as well as
    // those written below.
    auto clampTo = [this](int index, float& v) {
        const auto r = equalizer->getParameterDescription(index);
        v = std::clamp(v, r.minValue, r.maxValue);
    };
    clampTo(frequencyIndex(band), d.frequency);
    clampTo(gainIndex(band), d.gain);
    clampTo(slopeIndex(band), d.slope);
    clampTo(widthIndex(band), d.bandwidth);
    clampTo(resonanceIndex(band), d.resonance);
    write(frequencyIndex(band), d.frequency);
    write(slopeIndex(band), d.slope);
    write(widthIndex(band), d.bandwidth);
    write(gainIndex(band), d.gain);
    write(resonanceIndex(band), d.resonance);
    // Read back after the gain has been written, because with the gain and bandwidth link on the
    // equalizer may have changed the width.
    d.bandwidth = equalizer->getParameterValue(widthIndex(band));
    // Only the active band pulls the others along. updateLinkedBands writes to the processor, and
    // the refresh below then brings the moved bands into the editor.
    if (band == activeBand)
        updateLinkedBands(band);
    updateParameterControls();
}

void EqualizerPanel::resetBand(EqualizerCurveEditor*, int band)
{
    if (band < 0 || band >= numBands)
        return;
    settings()->storeUndoState();
    // Setting the disabled type is what removes the band, and the reset prepares the slot for its
    // next use. If the band was active, updateBands notices the type and moves the selection on.
    writeDiscrete(typeIndex(band), float(disabledType));
    for (const int index : {frequencyIndex(band), gainIndex(band), widthIndex(band), slopeIndex(band),
                            channelIndex(band)})
        equalizer->resetParameterValue(index);
    updateBands();
}

void EqualizerPanel::newBandRequest(EqualizerCurveEditor*, float frequency, float gain)
{
    addBand(frequency, gain);
}

void EqualizerPanel::addBand(float frequency, float gain)
{
    int type = FirEqualizer::Peak;
    if (frequency > 0.0f)
    {
        const double low = curveEditor.minFrequency, high = curveEditor.maxFrequency;
        // Position on the logarithmic scale in sixths. From 20 to 24000 Hz, 30 Hz gives 0.34 and a
        // low cut, 100 Hz gives 1.36 and a low shelf, 1 kHz gives 3.3 and a peak, 10 kHz gives 5.3
        // and a high cut.
        const double p = 6.0 * std::log10(frequency / low) / std::log10(high / low);
        // The upper edge itself gives 6, one past the table, so it and anything outside the
        // visible range stay a peak.
        if (std::isfinite(p) && p >= 0.0 && p < 6.0)
            type = newBandTypes[int(p)];
    }
    int slot = -1;
    for (int b = 0; b < numBands && slot < 0; ++b)
        if (typeOf(b) == disabledType)
            slot = b;
    // Returns before the undo state is stored, so a request with all slots in use leaves no empty
    // undo step.
    if (slot < 0)
        return;
    settings()->storeUndoState();
    writeDiscrete(typeIndex(slot), float(type));
    // The add button passes a negative frequency, meaning no position. The slot number then
    // spreads the bands over a decade: slot 0 gets 500 Hz, slot 6 about 1581 Hz, slot 11 about
    // 4127 Hz.
    writeDiscrete(frequencyIndex(slot), frequency > 0.0f ? frequency : float(500.0 * std::pow(10.0, slot / 12.0)));
    writeDiscrete(gainIndex(slot), std::isfinite(gain) ? gain : 0.0f);
    writeDiscrete(channelIndex(slot), 0.0f);
    writeDiscrete(slopeIndex(slot), 12.0f);
    writeDiscrete(bypassIndex(slot), 0.0f);
    writeDiscrete(soloIndex(slot), 0.0f);
    // The editor must know the slot as an enabled band before it is made the active one.
    updateBands();
    setEditorActiveBand(slot);
}

void EqualizerPanel::bandModeChanged(EqualizerCurveEditor*, bool solo, bool bypass)
{
    if (activeBand < 0)
        return;
    // The editor reports both states together, so both are written even if just one of them
    // changed.
    writeDiscrete(soloIndex(activeBand), solo ? 1.0f : 0.0f);
    writeDiscrete(bypassIndex(activeBand), bypass ? 1.0f : 0.0f);
}

void EqualizerPanel::bandGestureChange(bool begin, EqualizerCurveEditor*, int band)
{
    if (!full || band < 0 || band >= numBands)
        return;
    // Begin and end run through the same list, so each gesture opened is also closed. These do not
    // pass through gestureParameters, so endAll does not cover them, and the editor's two calls
    // have to come as a pair.
    for (const int index : {gainIndex(band), slopeIndex(band), widthIndex(band)})
    {
        if (begin)
            equalizer->beginParameterGesture(index);
        else
            equalizer->endParameterGesture(index);
    }
}

// ---------------------------------------------------------------------------
// Controls

void EqualizerPanel::sliderDragStarted(juce::Slider* slider)
{
    // Sliders that write the processor store their own undo step.
    if (auto* p = dynamic_cast<ProcessorParameterSlider*>(slider); p != nullptr && !p->writesToProcessor)
        settings()->storeUndoState();
    // Knob edits move the linked bands as well, so they need the same starting values as a drag in
    // the curve editor.
    takeSnapshot();
}

void EqualizerPanel::sliderValueChanged(juce::Slider* slider)
{
    if (activeBand < 0)
        return;
    const int b = activeBand;
    // Starts from the editor's copy of the band and changes the one field that belongs to the
    // moved knob. Master gain and latency fall through to the return below, because those knobs
    // write their parameters themselves.
    Band d = curveEditor.getBand(b);
    const float value = float(slider->getValue());
    // Stays -1 when no parameter is to be written, as for the gain of a cut filter.
    int target = -1;
    if (slider == &bandWidthSlider)
    {
        if (widthEditsBandWidth(d.type))
        {
            d.bandwidth = value;
            target = widthIndex(b);
        }
        else
        {
            d.resonance = value;
            target = resonanceIndex(b);
        }
    }
    else if (slider == &filterSlopeSlider)
    {
        d.slope = value;
        target = slopeIndex(b);
    }
    else if (slider == &gainSlider)
    {
        d.gain = value;
        if (gainSliderWrites(d.type))
            target = gainIndex(b);
    }
    else if (slider == &frequencySlider)
    {
        d.frequency = value;
        target = frequencyIndex(b);
    }
    else
        return;
    updateLinkedBands(b);
    curveEditor.setBand(b, d);
    if (target >= 0)
        write(target, value);
    // A new gain may have changed the linked bandwidth, so the knob is set to what the equalizer
    // now holds. The asynchronous notification reaches this handler after it has returned, not
    // nested inside it.
    if (slider == &gainSlider && widthEditsBandWidth(d.type))
        bandWidthSlider.setValue(equalizer->getParameterValue(widthIndex(b)), juce::sendNotificationAsync);
}

void EqualizerPanel::buttonClicked(juce::Button* button)
{
    const int b = activeBand;
    // The index of the matching button is the new type. Null entries on the reduced panel cannot
    // match, since a clicked button is never null.
    for (size_t t = 0; t < typeButtons.size(); ++t)
        if (button == typeButtons[t].get() && b >= 0)
        {
            // Stored before the write, so undoing returns to the previous type. The other branches
            // keep this order too.
            settings()->storeUndoState();
            writeDiscrete(typeIndex(b), float(t));
        }
    for (size_t m = 0; m < channelButtons.size(); ++m)
        if (button == channelButtons[m].get() && b >= 0)
        {
            settings()->storeUndoState();
            writeDiscrete(channelIndex(b), float(m));
        }
    if (button == &soloBandButton)
    {
        settings()->storeUndoState();
        soloBand();
    }
    else if (button == &bypassBandButton)
    {
        settings()->storeUndoState();
        bypassBand();
    }
    else if (button == &addBandButton)
        addBand(-1.0f, 0.0f);
    else if (button == &cutBandButton)
        cutBand();
    else if (button == &autoGainButton || button == &gainBandwidthLinkButton)
    {
        settings()->storeUndoState();
        // JUCE buttons do not toggle on a click unless told to, so the state is flipped here and
        // the new state is then written.
        button->setToggleState(!button->getToggleState(), juce::dontSendNotification);
        writeDiscrete(button == &autoGainButton ? FirEqualizer::AutoGainIndex : FirEqualizer::GainBandwidthLinkIndex,
                      button->getToggleState() ? 1.0f : 0.0f);
    }
    else if (button == &gainRangeButton || button == &analyzerRangeButton)
    {
        const bool gain = button == &gainRangeButton;
        // The menu calls back only while its button, a child of this panel,
        // still exists.
        NumberMenu::show(gain ? gainRanges : analyzerRanges, *button, gain ? gainRangeMenuId : analyzerRangeMenuId,
                         [this, gain](int index) {
                             if (gain)
                                 gainRangeChosen(index);
                             else
                                 analyzerRangeChosen(index);
                         });
    }
    else if (button == &previousBandButton || button == &nextBandButton)
    {
        activeBand = findBand(activeBand, button == &nextBandButton);
        curveEditor.setActiveBand(activeBand);
    }
    // Runs after each click, including those that changed nothing, and brings the toggles, names
    // and bands back in line with the parameters.
    updateParameterControls();
}

void EqualizerPanel::soloBand()
{
    if (activeBand < 0)
        return;
    // The state before the click. The button, the parameter and the editor's copy are all set to
    // its opposite.
    const bool on = soloBandButton.getToggleState();
    soloBandButton.setToggleState(!on, juce::dontSendNotification);
    writeDiscrete(soloIndex(activeBand), on ? 0.0f : 1.0f);
    curveEditor.setSoloBandState(activeBand, !on);
    // Solo and bypass exclude each other: switching solo on clears a bypass, while switching it
    // off leaves bypass as it is.
    if (!on && bypassBandButton.getToggleState())
    {
        bypassBandButton.setToggleState(false, juce::dontSendNotification);
        writeDiscrete(bypassIndex(activeBand), 0.0f);
        curveEditor.setBypassBandState(activeBand, false);
    }
}

void EqualizerPanel::bypassBand()
{
    // The reduced panel bypasses the active band only. The full panel goes on below and treats all
    // selected bands.
    if (!full)
    {
        if (activeBand < 0)
            return;
        const bool on = bypassBandButton.getToggleState();
        bypassBandButton.setToggleState(!on, juce::dontSendNotification);
        write(bypassIndex(activeBand), on ? 0.0f : 1.0f);
        curveEditor.setBypassBandState(activeBand, !on);
        if (!on)
        {
            soloBandButton.setToggleState(false, juce::dontSendNotification);
            write(soloIndex(activeBand), 0.0f);
            curveEditor.setSoloBandState(activeBand, false);
        }
        return;
    }
    // One state decides for the whole selection. If the button was off, all selected bands end up
    // bypassed, even when some of them already were.
    const bool on = bypassBandButton.getToggleState();
    const auto selected = curveEditor.getSelectedHandleIds();
    // Worked out once before the loop, because the solo button is cleared next and would read as
    // off by the time the bands are handled.
    const bool clearSolo = !on && soloBandButton.getToggleState();
    if (clearSolo)
        soloBandButton.setToggleState(false, juce::dontSendNotification);
    for (const int band : selected)
    {
        if (band < 0 || band >= numBands)
            continue;
        bypassBandButton.setToggleState(!on, juce::dontSendNotification);
        writeDiscrete(bypassIndex(band), on ? 0.0f : 1.0f);
        curveEditor.setBypassBandState(band, !on);
        if (clearSolo)
        {
            writeDiscrete(soloIndex(band), 0.0f);
            curveEditor.setSoloBandState(band, false);
        }
    }
}

void EqualizerPanel::cutBand()
{
    if (activeBand >= 0)
    {
        settings()->storeUndoState();
        const int band = activeBand;
        // The editor still shows the band after this write, so the search below can start from its
        // old place among the tabs. When it was the only band, the updateBands call at the end
        // clears the selection.
        writeDiscrete(typeIndex(band), float(disabledType));
        activeBand = findBand(band, false);
        setEditorActiveBand(activeBand);
    }
    updateBands();
}

void EqualizerPanel::comboBoxChanged(juce::ComboBox* box)
{
    settings()->storeUndoState();
    // The zero-based item index is the parameter value, as the item lists follow the numbering of
    // the modes.
    const float index = float(box->getSelectedItemIndex());
    if (box == &phaseModeBox)
    {
        writeDiscrete(FirEqualizer::PhaseModeIndex, index);
        latencySlider.setEnabled(index == float(FirEqualizer::MixedPhase));
    }
    else if (box == &analyzerMode1Box)
        writeDiscrete(FirEqualizer::AnalyzerMode1Index, index);
    else if (box == &analyzerMode2Box)
        writeDiscrete(FirEqualizer::AnalyzerMode2Index, index);
}

// ---------------------------------------------------------------------------
// Panel settings and the analyzers

void EqualizerPanel::getPersistentProperties(std::vector<std::pair<int, std::string>>& list)
{
    ProcessorUI::getPersistentProperties(list);
    // The names identify the stored settings, so changing one loses sight of values saved under
    // the former name.
    const std::pair<int, const char*> rows[] = {{gainRangeProperty, "GainRange"},
                                                {analyzerRangeProperty, "AnalyzerRange"},
                                                {analyzerBlockSizeProperty, "AnalyzerBlockSize"},
                                                {analyzerTiltProperty, "AnalyzerTilt"},
                                                {analyzerDropRateProperty, "AnalyzerDropRate"},
                                                {showKeyboardProperty, "ShowPianoKeyboard"},
                                                {tuningFrequencyProperty, "TuningFrequency"}};
    // Depends on the numbering of the ids: those up to the drop rate belong to both layouts, and
    // settings for the full panel only must be numbered after it.
    for (const auto& [id, key] : rows)
        if (full || id <= analyzerDropRateProperty)
            list.emplace_back(id, key);
}

void EqualizerPanel::getPreferencesProperties(std::vector<std::shared_ptr<BasePropertyRepresentation>>& list)
{
    ProcessorUI::getPreferencesProperties(list);
    auto text = [](const char* t) { return tr(t).toStdString(); };
    // The type of the choices matches the type the constructor ensures for the property: int here,
    // float for the drop rate, bool for the keyboard.
    list.push_back(std::make_shared<MultipleChoiceRepresentation<int>>(
        analyzerBlockSizeProperty, text("Analyzer block size (samples)"),
        std::vector<std::tuple<int, std::string>>{
            {512, "512"}, {1024, "1024"}, {2048, "2048"}, {4096, "4096"}, {8192, "8192"}}));
    // Free text with suggestions, so other numbers can be entered. applyAnalyzerSettings limits
    // them before they reach the equalizer.
    list.push_back(std::make_shared<TextEditorRepresentation>(analyzerTiltProperty, text("Analyzer tilt (dB/oct.)"),
                                                              std::list<std::string>{"0", "1.5", "3", "4.5", "6"}));
    list.push_back(std::make_shared<MultipleChoiceRepresentation<float>>(
        analyzerDropRateProperty, text("Analyzer drop rate (dB/s)"),
        std::vector<std::tuple<float, std::string>>{
            {0.0f, "0"}, {6.0f, "6"}, {12.0f, "12"}, {24.0f, "24"}, {48.0f, "48"}, {96.0f, "96"}}));
    if (!full)
        return;
    list.push_back(std::make_shared<MultipleChoiceRepresentation<bool>>(
        showKeyboardProperty, text("Show piano keyboard"),
        std::vector<std::tuple<bool, std::string>>{{false, text("No")}, {true, text("Yes")}}));
    list.push_back(std::make_shared<TextEditorRepresentation>(tuningFrequencyProperty, text("Tuning frequency (Hz)"),
                                                              std::list<std::string>{}));
}

void EqualizerPanel::onPropertyChanged(int id, const Variant& value)
{
    ProcessorUI::onPropertyChanged(id, value);
    // The id is not examined: whichever setting changed, all of them are applied again, which is
    // harmless because each step only recomputes its state from the stored values.
    applyAnalyzerSettings();
    if (full)
    {
        curveEditor.showKeyboard = getProperty(showKeyboardProperty, false);
        const float tuning = getProperty(tuningFrequencyProperty, 440.0f);
        // A tuning of zero, below zero or not finite falls back to 440 Hz.
        curveEditor.tuningFrequency = std::isfinite(tuning) && tuning > 0.0f ? tuning : 440.0f;
        curveEditor.repaint();
    }
    updateGainRange();
    updateAnalyzerRange();
}

void EqualizerPanel::applyAnalyzerSettings()
{
    // Stored settings are not trusted: the equalizer gets finite, bounded
    // values.
    equalizer->analyzerBlockSize = FirEqualizer::sanitizeAnalyzerBlockSize(getProperty(analyzerBlockSizeProperty, 4096));
    const float tilt = getProperty(analyzerTiltProperty, 0.0f);
    // Steep values are cut to the limit, so 100 becomes 24 and -100 becomes -24. A value that is
    // not finite counts as no tilt.
    equalizer->analyzerTilt = bounded(tilt, -maximumAnalyzerTilt, maximumAnalyzerTilt, 0.0f);
    const float drop = getProperty(analyzerDropRateProperty, 48.0f);
    // Only the lower end is limited: -5 becomes 0, while large rates pass unchanged.
    equalizer->analyzerDropRate = std::isfinite(drop) ? std::max(drop, 0.0f) : 48.0f;
}

// Negative as displayed in the menu. The chosen position comes back as an index into the same
// list, so the menu and the stored value cannot disagree.
const std::vector<int> EqualizerPanel::gainRanges = {-3, -6, -12, -18, -24, -30, -36};
const std::vector<int> EqualizerPanel::analyzerRanges = {-60, -90, -120};

void EqualizerPanel::gainRangeChosen(int index)
{
    // An index outside the list changes nothing. Index 3 stands for -18 and is stored as the span
    // 18.
    if (index >= 0 && size_t(index) < gainRanges.size())
        setProperty(gainRangeProperty, float(-gainRanges[size_t(index)]), true);
}

void EqualizerPanel::analyzerRangeChosen(int index)
{
    if (index >= 0 && size_t(index) < analyzerRanges.size())
        setProperty(analyzerRangeProperty, float(-analyzerRanges[size_t(index)]), true);
}

void EqualizerPanel::updateGainRange()
{
    // The limits are the ends of the menu, 3 and 36, so a stored 50 is shown as 36. The scale is
    // symmetrical about 0 dB.
    const float g = bounded(getProperty(gainRangeProperty, defaultGainRange), 3.0f, 36.0f, defaultGainRange);
    curveEditor.minGain = -g;
    curveEditor.maxGain = g;
    curveEditor.updateGrid();
    curveEditor.updateHandles();
    curveEditor.updateCurves();
    const juce::String text(juce::roundToInt(-g));
    if (gainRangeButton.getButtonText() != text)
        gainRangeButton.setButtonText(text);
}

void EqualizerPanel::updateAnalyzerRange()
{
    const float r = bounded(getProperty(analyzerRangeProperty, defaultAnalyzerRange), 60.0f, 120.0f,
                            defaultAnalyzerRange);
    // The scale hangs down from 0: a range of 90 shows -90 to 0. The spectra themselves are not
    // redrawn here, since pollAnalyzers passes these limits along with the next curve.
    curveEditor.minMagnitude = -r;
    curveEditor.maxMagnitude = 0.0f;
    spectrumAxis.setRange(-r, 0.0);
    curveEditor.updateGrid();
    const juce::String text(juce::roundToInt(-r));
    if (analyzerRangeButton.getButtonText() != text)
        analyzerRangeButton.setButtonText(text);
}

void EqualizerPanel::pollAnalyzers()
{
    // The samples queued since the last tick are analysed here, off the
    // processing thread; another panel at it leaves them to that one.
    equalizer->analyseSpectra();
    const double rate = getCurrentSampleRate();
    // Read once for both analyzers. The flag is cleared while the first spectrum is copied, so
    // testing it again inside the loop would make the second analyzer miss its update.
    const bool updated = equalizer->analyzerUpdated.load();
    const bool on[2] = {equalizer->getParameterValue(FirEqualizer::AnalyzerMode1Index) > 0.5f,
                        equalizer->getParameterValue(FirEqualizer::AnalyzerMode2Index) > 0.5f};
    const juce::Colour fills[2] = {juce::Colour(0x40FFAACCu), juce::Colour(0x40AAFFCCu)};
    const types::Range<float> levels{curveEditor.minMagnitude, curveEditor.maxMagnitude};
    for (int k = 0; k < 2; ++k)
    {
        const int id = k + 1;
        if (updated && on[k])
        {
            Signal32 copy;
            {
                // The lock covers just the flag and the copy. Building the curve happens after it
                // is released, so a thread waiting to store new spectra is not held up by drawing
                // work.
                const std::lock_guard<std::mutex> lock(equalizer->analyzerMutex);
                equalizer->analyzerUpdated = false;
                // If the equalizer has no spectrum at this position, the copy stays empty instead
                // of reading past the end.
                if (size_t(k) < equalizer->analyzerSpectra.size())
                    copy = equalizer->analyzerSpectra[size_t(k)];
            }
            curveEditor.setMagnitudesCurve(id, copy, levels, rate, juce::Colours::white.withAlpha(juce::uint8(0x4C)),
                                           fills[k], 1.0f);
        }
        else if (!on[k] && curveEditor.hasCurve(id))
            curveEditor.removeCurve(id);
    }
}

// ---------------------------------------------------------------------------

EqualizeUI::EqualizeUI(EqualizeProcessor* processor) : EqualizerPanel(processor, true) {}

// Passing false selects the reduced layout: six filter types, no phase mode or latency, and plain
// parameter writes in place of gestures.
RodezivuRuvavUI::RodezivuRuvavUI(RodezivuRuvavProcessor* processor) : EqualizerPanel(processor, false) {}
} // namespace velk::audio
