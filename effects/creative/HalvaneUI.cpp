/*
 * Lays out the reverb's panel and keeps it in step with the processor's parameters, including two
 * five-band curve editors, one for the output equalizer and one for the decay. Edits flow from
 * widget to parameter through the listener callbacks, and updateParameterControls carries the
 * values back. Two tables map each editor's bands to parameter indices and serve display,
 * dragging, gestures and reset alike. The decay editor works in decibels while its parameters are
 * percentages of the reverb time, so values are converted on each way across. The chosen algorithm
 * decides which controls are visible and which decay bands are usable.
 */
#include "effects/creative/HalvaneUI.h"

#include "effects/creative/HalvaneProcessor.h"
#include "ui/themes/BuiltInImages.h"

#include <cmath>

namespace velk::audio
{
using R = Reverberation;

// ARGB colours in band order, shared by both editors, so a band has the same colour in each.
const std::array<juce::uint32, HalvaneUI::numBands> HalvaneUI::bandColours = {0xFFFF0000, 0xFFCCFF00, 0xFF00FF66,
                                                                             0xFF0066FF, 0xFFCC00FF};
// One row per band, from low cut to high cut: enable, frequency, gain, bandwidth and slope. -1
// marks a value the band does not have: the cuts have no gain, and the peak alone has a bandwidth.
// The order must match bandNames and the other per-band arrays.
const std::array<panel_frame::BandParameters, HalvaneUI::numBands> HalvaneUI::equalizerBands = {{
    {37, 38, -1, -1, 39},
    {40, 41, 42, -1, 43},
    {44, 45, 46, 47, 48},
    {49, 50, 51, -1, 52},
    {53, 54, -1, -1, 55},
}};
// The same layout for the decay bands; the gain column holds percentages of the reverb time, not
// decibels.
const std::array<panel_frame::BandParameters, HalvaneUI::numBands> HalvaneUI::decayBands = {{
    {18, 19, -1, -1, 20},
    {21, 22, 23, -1, 24},
    {25, 26, 27, 28, 29},
    {30, 31, 32, -1, 33},
    {34, 35, -1, -1, 36},
}};

namespace
{
constexpr const int* bandTypes = panel_frame::outputBandTypes;
// The slope shown for the decay shelves outside the first algorithm, where it is fixed and not
// taken from the parameter.
constexpr int decayShelfSlope = 18;
const char* const bandNames[HalvaneUI::numBands] = {"Low Cut", "Low Shelf", "Peak", "High Shelf", "High Cut"};
const char* const bandTexts[HalvaneUI::numBands] = {"LC", "LS", "P", "HS", "HC"};
const char* const bandTips[HalvaneUI::numBands] = {"Low cut filter", "Low shelf filter", "Peak filter",
                                                   "High shelf filter", "High cut filter"};
const char* const bandIcons[HalvaneUI::numBands] = {"Low cut", "Low shelf", "Bell", "High shelf", "High cut"};

// Joins the five buttons of a row into one strip: the outer two are open on their outer side, the
// middle three connect on both.
int connectedEdges(int band)
{
    const int bottom = juce::Button::ConnectedOnBottom;
    if (band == 0)
        return juce::Button::ConnectedOnRight | bottom;
    if (band == HalvaneUI::numBands - 1)
        return juce::Button::ConnectedOnLeft | bottom;
    return juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | bottom;
}

// Single precision, halves to the even neighbour.
int evenRound(float v)
{
    // Follows the default rounding mode: 2.5 gives 2 and 3.5 gives 4, where std::lround would give
    // 3 and 4. Layout positions can differ by a pixel between the two.
    return int(std::nearbyint(v));
}

void setUpRotary(ProcessorParameterSlider& slider, const char* tip)
{
    panel_frame::setUpSlider(slider, juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow, 72, 20);
    slider.setTextBoxIsEditable(true);
    slider.setTooltip(juce::translate(tip));
}

void setUpVertical(ProcessorParameterSlider& slider, const char* tip)
{
    panel_frame::setUpSlider(slider, juce::Slider::LinearVertical, juce::Slider::TextBoxBelow, 64, 20);
    slider.setTooltip(juce::translate(tip));
}

// Component names are built from the prefix, as in "EQ Low Cut Enable". Components cannot be
// copied, so each button is constructed directly in its place in the returned array; storing them
// in variables first would not compile.
std::array<IconButton, HalvaneUI::numBands> makeBandButtons(const char* prefix)
{
    auto button = [prefix](int b) {
        return IconButton(juce::String(prefix) + " " + bandNames[b] + " Enable", juce::translate(bandTips[b]));
    };
    return {{button(0), button(1), button(2), button(3), button(4)}};
}
} // namespace

// Shows what the focused handle of the active band changes: the band's own handle gives frequency
// and decay, the side handles give bandwidth, slope or resonance. Gains are turned back to
// percentages for the text. A focused handle that matches none of these leaves the previous text
// standing.
void HalvaneUI::ReverbTimeEditor::updateCursorText()
{
    const int active = getActiveBand();
    if (active < 0)
    {
        cursorInfo.clear();
        return;
    }
    const BandDefinition b = getBand(active);
    const int focused = getFocusedHandleId();
    if (focused == active)
    {
        // Types 3 and 6 are shown by frequency alone. Type 8, which updateReverbTimeBands gives to
        // a band the algorithm lacks, falls through to an empty text.
        if (b.type == 3 || b.type == 6)
            cursorInfo = getFrequencyInfo(b.frequency);
        else if (b.type >= 0 && b.type < 8)
            cursorInfo = getFrequencyInfo(b.frequency) + juce::String::formatted(", %.1f%%", double(gainToTime(b.gain)));
        else
            cursorInfo.clear();
    }
    else if (focused == lowerBandwidthHandleId || focused == upperBandwidthHandleId)
        cursorInfo = juce::String::formatted(juce::translate("%.2f oct."), double(b.bandwidth));
    else if (focused == lowerSlopeHandleId || focused == upperSlopeHandleId)
        cursorInfo = juce::String::formatted(juce::translate("%.1f %%/oct."), double(editorToSlope(b.slope)));
    else if (focused == resonanceHandleId)
        cursorInfo = juce::String::formatted(juce::translate("%.1f%%"), double(gainToTime(b.resonance)));
}

// Works in stages whose order matters: widgets are named and added, listeners registered, the
// header attached and the size set, then axes and editors get their ranges, and finally the
// parameter values are read. The meter joins the processor's writers last of all.
HalvaneUI::HalvaneUI(HalvaneProcessor* processor)
    : ProcessorUI(processor), reverb(processor),
      ignoreLevelsButton("ignoreLevelsButton",
                         juce::translate("Activate this if you don't want the halvane and dry levels to be affected "
                                         "by the presets")),
      lockLevelsButton("lockLevelsButton",
                       juce::translate("Activate this to lock the relationship between the dry and the halvane level.")),
      equalizerButtons(makeBandButtons("EQ")), decayButtons(makeBandButtons("Decay")),
      freeze("Freeze", juce::translate("Freeze reverb (infinte reverb time)")), meterFormat(levelMeter, *processor)
{
    const auto centred = juce::Justification::centred, left = juce::Justification::centredLeft;
    header.setName("header");
    lowerPanel.setName("lowerPanel");
    upperPanel.setName("upperPanel");
    timeAxis.setName("timeAxis");
    setUpVertical(erBoost, "The amount of early reflections relative to the halvane level in dB.");
    setUpVertical(reverbLevel, "The amount of reverberation in the output mix in dB.");
    setUpVertical(dryLevel, "The amount of dry signal in the output mix in dB.");
    panel_frame::setUpLabel(reverbLevelLabel, "reverbLevelLabel", "Reverb\nlevel (dB)", 13.0f, centred);
    setUpRotary(roomSize, "The size of the room");
    roomSize.setSkewFactor(0.7);
    panel_frame::setUpLabel(roomSizeLabel, "roomSizeLabel", "Room size (%)", 13.0f, centred);
    setUpRotary(modulationRate, "The output modulation rate in Hertz");
    modulationRate.setSkewFactor(0.7);
    panel_frame::setUpLabel(modulationRateLabel, "modulationRateLabel", "Modulation\nrate (Hz)", 13.0f, centred);
    setUpRotary(modulationDepth, "The output modulation depth in percent");
    modulationDepth.setSkewFactor(0.7);
    panel_frame::setUpLabel(modulationDepthLabel, "modulationDepthLabel", "Modulation\ndepth (%)", 13.0f, centred);
    setUpRotary(preDelay, "The pre-delay in milliseconds");
    preDelay.setSkewFactor(0.4);
    panel_frame::setUpLabel(preDelayLabel, "preDelayLabel", "Pre-delay\n(ms)", 13.0f, centred);
    panel_frame::setUpComboBox(earlyReflectionsType, "EarlyReflectionsType",
                               {{"Room", 1}, {"Hall (near)", 2}, {"Hall (middle)", 3}, {"Hall (far)", 4},
                                {"Chamber", 5}, {"Mono plate", 6}, {"Stereo plate", 7}, {"Outdoor", 8},
                                {"Digital 1 (short)", 9}, {"Digital 2 (long)", 10}, {"Tiles", 11},
                                {"Wide (short)", 12}, {"Wide (medium)", 13}, {"Wide (long)", 14}, {"Reverse", 15}});
    earlyReflectionsType.setTooltip(juce::translate("List of available early reflection models"));
    panel_frame::setUpLabel(earlyReflectionsModeLabel, "earlyReflectionsModeLabel", "Early reflections:", 13.0f, left);
    setUpRotary(stereoSpread, "The stereo width in percent (0% = mono)");
    panel_frame::setUpLabel(stereoSpreadLabel, "stereoSpreadLabel", "Stereo\nspread (%)", 13.0f, centred);
    panel_frame::setUpLabel(dryLevelLabel, "dryLevelLabel", "Dry level\n(dB)", 13.0f, centred);
    rtFrequencyAxis.setName("rtFrequencyAxis");
    reverbTimeEditor.setName("reverbTimeEditor");
    gainAxis.setName("gainAxis");
    eqFrequencyAxis.setName("eqFrequencyAxis");
    equalizerEditor.setName("equalizerEditor");
    panel_frame::setUpLabel(reverbTimeEditorLabel, "reverbTimeEditorLabel", "Decay Editor", 13.0f, left);
    panel_frame::setUpLabel(equalizerLabel, "equalizerLabel", "Output Equalizer", 13.0f, left);
    setUpRotary(reverbTime, "The reverberation time in seconds");
    reverbTime.setSkewFactor(0.5);
    panel_frame::setUpLabel(reverbTimeLabel, "reverbTimeLabel", "Reverb time (s)", 13.0f, centred);
    panel_frame::setUpLabel(erLevelLabel, "erLevelLabel", "ER\nboost (dB)", 13.0f, centred);
    dryMute.setName("Dry Mute");
    dryMute.setTooltip(juce::translate("Enable or disable the dry signal"));
    reverbMute.setName("Reverb Mute");
    reverbMute.setTooltip(juce::translate("Enable or disable the late reverberation"));
    erMute.setName("ER Mute");
    erMute.setTooltip(juce::translate("Enable or disable the early reflections"));
    ignoreLevelsButton.setButtonText("L");
    lockLevelsButton.setButtonText("L");
    for (int b = 0; b < numBands; ++b)
        for (auto* row : {&equalizerButtons, &decayButtons})
        {
            IconButton& button = (*row)[size_t(b)];
            button.setButtonText(bandTexts[b]);
            button.setConnectedEdges(connectedEdges(b));
        }
    panel_frame::setUpLabel(swirlLabel, "swirlLabel", "Swirl\n(%)", 13.0f, centred);
    panel_frame::setUpLabel(lateReverbModeLabel, "lateReverbModeLabel", "Algorithm:", 13.0f, left);
    panel_frame::setUpComboBox(algorithm, "Algorithm", {{"Zazad Irud", 1}, {"Legacy Hall", 2}});
    algorithm.setTooltip(juce::translate("List of available reverb algorithms"));
    setUpRotary(swirl, "The swirl effect smooths the frequency spectrum as the reverb tail fades out, thus giving it a "
                       "vintage \"swirley\" or \"cloudy\" effect. You can specify the effect strength in percent. "
                       "Positive Swirl values produce a more modulated reverb tail, whereas negative values calm "
                       "down the fluctuations in the Zazad Irud algorithm.");
    panel_frame::setUpLabel(bloomLabel, "bloomLabel", "Bloom\n(%)", 13.0f, centred);
    setUpRotary(bloom, "The bloom parameter changes build-up time of the reverb and is specified in percent relative "
                       "to the room size.");
    panel_frame::setUpLabel(dispersionLabel, "dispersionLabel", "Dispersion\n(%)", 13.0f, centred);
    setUpRotary(dispersion, "Controls the frequency dispersion effect of real plate reverbs.");
    levelMeter.setName("levelMeter");
    levelAxis.setName("levelAxis");

    // Children added later are drawn in front, so the two panels come before the editors, axes and
    // buttons that lie on them.
    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &header, &lowerPanel, &upperPanel, &timeAxis, &erBoost, &reverbLevel, &reverbLevelLabel, &roomSize,
             &roomSizeLabel, &modulationRate, &modulationRateLabel, &modulationDepth, &modulationDepthLabel,
             &preDelay, &preDelayLabel, &earlyReflectionsType, &earlyReflectionsModeLabel, &stereoSpread,
             &stereoSpreadLabel, &dryLevel, &dryLevelLabel, &rtFrequencyAxis, &reverbTimeEditor, &gainAxis,
             &eqFrequencyAxis, &equalizerEditor, &reverbTimeEditorLabel, &equalizerLabel, &reverbTime,
             &reverbTimeLabel, &erLevelLabel, &dryMute, &reverbMute, &erMute, &ignoreLevelsButton,
             &lockLevelsButton})
        addAndMakeVisible(child);
    for (auto* row : {&equalizerButtons, &decayButtons})
        for (auto& button : *row)
            addAndMakeVisible(button);
    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &swirlLabel, &lateReverbModeLabel, &algorithm, &swirl, &freeze, &bloomLabel, &bloom, &dispersionLabel,
             &dispersion, &levelMeter, &levelAxis})
        addAndMakeVisible(child);

    // The sliders get their parameters later, in updateParameterControls; here the panel merely
    // registers to hear of their moves. The destructor undoes the same lists, so a control added
    // to one belongs in the other.
    for (auto* slider : {&erBoost, &reverbLevel, &roomSize, &modulationRate, &modulationDepth, &preDelay,
                         &stereoSpread, &dryLevel, &reverbTime, &swirl, &bloom, &dispersion})
        slider->addListener(this);
    earlyReflectionsType.addListener(this);
    algorithm.addListener(this);
    for (juce::Button* button : std::initializer_list<juce::Button*>{&dryMute, &reverbMute, &erMute,
                                                                     &ignoreLevelsButton, &lockLevelsButton, &freeze})
        button->addListener(this);
    for (auto* row : {&equalizerButtons, &decayButtons})
        for (auto& button : *row)
            button.addListener(this);
    // These three labels keep fixed places, so they are set once here and resized leaves them out.
    dryLevelLabel.setBounds(20, 48, 72, 32);
    reverbLevelLabel.setBounds(100, 48, 72, 32);
    erLevelLabel.setBounds(180, 48, 72, 32);

    header.attach(this);
    // Comes before setSize, because that runs resized, which places ignoreLevelsButton from the
    // position of the header's previousPresetButton.
    header.enablePresets(true, 20);
    setSize(panelWidth, panelHeight);
    levelSwitches.setDefaults(false);
    ignoreLevelsButton.setIcon(images::create("ClosedLock"));
    lockLevelsButton.setIcon(images::create("ClosedLock"));

    // The range of one decay gain, parameter 23, serves as the scale of the whole decay editor and
    // its axis.
    processor->getParameterRange(23, decayPercentMinimum, decayPercentMaximum);
    minimumFrequency = 20.0f;
    // Half the sample rate, the highest frequency the signal can hold: 24000 at 48000 Hz.
    maximumFrequency = float(0.5 * meterFormat.getSampleRate());
    for (auto* axis : {&eqFrequencyAxis, &rtFrequencyAxis})
    {
        axis->setPlacement(Axis::bottom);
        axis->setValueMapping(std::make_shared<LogarithmicValueMapping>());
        axis->setTitle(juce::translate("Frequency (Hz)"));
        axis->setRange(minimumFrequency, maximumFrequency);
    }
    // The equalizer's scale comes from the gain range of its low shelf, parameter 42; the axis and
    // the editor take the same pair, so that markers and handles agree.
    float gainLow = -12.0f, gainHigh = 12.0f;
    processor->getParameterRange(42, gainLow, gainHigh);
    gainAxis.setPlacement(Axis::left);
    gainAxis.setRange(gainLow, gainHigh);
    gainAxis.setTitle(juce::translate("Gain (dB)"));
    levelAxis.setPlacement(Axis::left);
    levelAxis.setRange(-60.0, 0.0);
    levelAxis.setTitle(juce::translate("Output level (dB)"));

    panel_frame::setUpOutputMeter(levelMeter, panel_frame::outputFormatOf(*processor));

    equalizerEditor.minGain = gainLow;
    equalizerEditor.maxGain = gainHigh;
    // The editor's limits are in its own decibel scale, so the percentages are converted first.
    // The axis beside it keeps percentages.
    reverbTimeEditor.minGain = timeToGain(decayPercentMinimum);
    reverbTimeEditor.maxGain = timeToGain(decayPercentMaximum);
    for (EqualizerCurveEditor* editor : {static_cast<EqualizerCurveEditor*>(&equalizerEditor),
                                         static_cast<EqualizerCurveEditor*>(&reverbTimeEditor)})
    {
        // The cast names the equalizer editor's listener interface explicitly; the destructor
        // removes the panel through the same one.
        editor->addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
        editor->edgeMarkers = false;
        editor->setColour(EqualizerCurveEditor::sumCurveFillColourId,
                          juce::Colours::steelblue.withAlpha(juce::uint8(0x26)));
        panel_frame::setFrequencySpan(*editor, minimumFrequency, maximumFrequency, meterFormat.getSampleRate());
    }
    updateReverbTimeHandles();
    timeAxis.setPlacement(Axis::left);
    timeAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    // A logarithmic percentage scale, to which the horizontal grid lines of
    // updateReverbTimeHandles are matched.
    timeAxis.setRange(decayPercentMinimum, decayPercentMaximum);
    timeAxis.setTitle(juce::translate("Decay (% of reverb time)"));

    for (int b = 0; b < numBands; ++b)
    {
        equalizerButtons[size_t(b)].setIcon(images::create(bandIcons[b]));
        decayButtons[size_t(b)].setIcon(images::create(bandIcons[b]));
    }
    freeze.setIcon(images::create("SnowFlake"));
    freeze.setMarginProportion(0.2f);

    updateParameterControls();
    // From here on the processor can deliver output to the meter, so the meter and the controls
    // are fully set up before it.
    dynamicspanel::addWriter(*processor, processor->outputWriters, &levelMeter);
}

HalvaneUI::~HalvaneUI()
{
    // The meter leaves the processor's writers before anything else is taken down, so no output
    // can reach a meter that is being destroyed.
    dynamicspanel::removeWriter(*reverb, reverb->outputWriters, &levelMeter);
    for (EqualizerCurveEditor* editor : {static_cast<EqualizerCurveEditor*>(&equalizerEditor),
                                         static_cast<EqualizerCurveEditor*>(&reverbTimeEditor)})
        editor->removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    for (auto* slider : {&erBoost, &reverbLevel, &roomSize, &modulationRate, &modulationDepth, &preDelay,
                         &stereoSpread, &dryLevel, &reverbTime, &swirl, &bloom, &dispersion})
        slider->removeListener(this);
    earlyReflectionsType.removeListener(this);
    algorithm.removeListener(this);
    for (juce::Button* button : std::initializer_list<juce::Button*>{&dryMute, &reverbMute, &erMute,
                                                                     &ignoreLevelsButton, &lockLevelsButton, &freeze})
        button->removeListener(this);
    for (auto* row : {&equalizerButtons, &decayButtons})
        for (auto& button : *row)
            button.removeListener(this);
}

void HalvaneUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void HalvaneUI::resized()
{
    ProcessorUI::resized();
    const int W = getWidth(), H = getHeight();
    // U is the height of each of the two right-hand panels and L the top of the lower one. At a
    // height of 800 they are 360 and 432, since 431.76 rounds up.
    const int U = evenRound(0.45f * float(H)), L = evenRound(0.5397f * float(H));
    header.setBounds(0, 0, W, 48);
    upperPanel.setBounds(320, 48, W - 320, U);
    lowerPanel.setBounds(320, L, W - 320, U);
    // The axes reach 16 pixels past the plot at both ends: this one spans 56 to U + 24, the editor
    // 72 to U + 8. Moving one without the other puts the markers out of line with the curve.
    timeAxis.setBounds(320, 56, 44, U - 32);
    reverbTimeEditor.setBounds(364, 72, W - 380, U - 64);
    rtFrequencyAxis.setBounds(348, U + 8, W - 348, 40);
    reverbTimeEditorLabel.setBounds(360, 50, W - 528, 24);
    for (int b = 0; b < numBands; ++b)
    {
        // Five buttons of 28 pixels, counted from the right edge, so the strip keeps its place
        // there when the width changes.
        decayButtons[size_t(b)].setBounds(W - 157 + 28 * b, 52, 28, 20);
        equalizerButtons[size_t(b)].setBounds(W - 158 + 28 * b, L, 28, 20);
    }
    gainAxis.setBounds(320, L + 4, 44, U - 28);
    equalizerEditor.setBounds(364, L + 21, W - 380, U - 61);
    eqFrequencyAxis.setBounds(348, L + U - 40, W - 348, 40);
    equalizerLabel.setBounds(360, L - 1, W - 528, 24);
    dryLevel.setBounds(20, 84, 72, H - 420);
    reverbLevel.setBounds(100, 84, 72, H - 420);
    erBoost.setBounds(180, 84, 72, H - 420);
    lockLevelsButton.setBounds(84, (H - 420) / 2 + 62, 20, 20);
    levelAxis.setBounds(243, 46, 44, H - 372);
    levelMeter.setBounds(286, 62, 24, H - 404);
    dryMute.setBounds(8, H - 358, 24, 24);
    reverbMute.setBounds(88, H - 358, 24, 24);
    erMute.setBounds(168, H - 358, 24, 24);
    lateReverbModeLabel.setBounds(16, H - 320, 120, 24);
    algorithm.setBounds(136, H - 318, 176, 22);
    earlyReflectionsModeLabel.setBounds(16, H - 292, 120, 24);
    earlyReflectionsType.setBounds(136, H - 290, 176, 22);
    reverbTimeLabel.setBounds(24, H - 256, 96, 16);
    reverbTime.setBounds(24, H - 232, 96, 96);
    roomSizeLabel.setBounds(132, H - 256, 96, 16);
    roomSize.setBounds(132, H - 232, 96, 96);
    preDelayLabel.setBounds(240, H - 248, 88, 32);
    preDelay.setBounds(248, H - 208, 72, 72);
    freeze.setBounds(12, H - 158, 24, 24);
    stereoSpreadLabel.setBounds(0, H - 120, 88, 32);
    stereoSpread.setBounds(8, H - 88, 72, 72);
    dispersionLabel.setBounds(80, H - 120, 88, 32);
    dispersion.setBounds(88, H - 88, 72, 72);
    modulationRateLabel.setBounds(160, H - 120, 88, 32);
    // Swirl shares its place with the modulation rate, and bloom below with the modulation depth;
    // updateParameterControls shows one pair or the other by algorithm.
    swirlLabel.setBounds(160, H - 120, 88, 32);
    modulationRate.setBounds(168, H - 88, 72, 72);
    swirl.setBounds(168, H - 88, 72, 72);
    modulationDepthLabel.setBounds(240, H - 120, 88, 32);
    bloomLabel.setBounds(240, H - 120, 88, 32);
    modulationDepth.setBounds(248, H - 88, 72, 72);
    bloom.setBounds(248, H - 88, 72, 72);
    // Read after the header has its new bounds, as the button moves with them.
    const int previousX = header.getButton("previousPresetButton").getX();
    ignoreLevelsButton.setBounds(previousX - 32, 8, 24, 24);
    // The editors' curves are drawn one point per pixel of their width.
    equalizerEditor.updateCurves();
    reverbTimeEditor.updateCurves();
}

void HalvaneUI::getPersistentProperties(std::vector<std::pair<int, std::string>>& list)
{
    ProcessorUI::getPersistentProperties(list);
    // The states of the level switches are saved along with the base panel's own properties.
    panel_frame::LevelSwitches::addKeys(list);
}

void HalvaneUI::onPropertyChanged(int id, const Variant& value)
{
    ProcessorUI::onPropertyChanged(id, value);
    // The switches hear of each changed id, whether or not it is one of theirs.
    levelSwitches.propertyChanged(id);
}

void HalvaneUI::lightDecayButtons(int a)
{
    // Low cut, peak and high cut exist only in the first algorithm.
    static constexpr bool onlyFirst[numBands] = {true, false, true, false, true};
    for (int b = 0; b < numBands; ++b)
    {
        IconButton& button = decayButtons[size_t(b)];
        const bool shown = panel_frame::isOn(reverb->getParameterValue(decayBands[size_t(b)].enable));
        button.setEnabled(!onlyFirst[b] || a == 0);
        // A band the algorithm lacks is shown unlit whatever its parameter says. The parameter is
        // not written, so the light returns with the first algorithm.
        button.setToggleState(onlyFirst[b] && a != 0 ? false : shown, juce::dontSendNotification);
    }
}

// Brings each control to the processor's current values. It runs at the end of construction and
// after a change of algorithm. Toggles and boxes are set without notification; otherwise a refresh
// would store undo states and write the values back.
void HalvaneUI::updateParameterControls()
{
    const std::pair<ProcessorParameterSlider*, int> sliders[] = {
        {&dryLevel, R::DryLevel},       {&reverbLevel, R::ReverbLevel},     {&erBoost, R::ErBoost},
        {&reverbTime, R::ReverbTime},   {&preDelay, R::PreDelay},           {&roomSize, R::RoomSize},
        {&stereoSpread, R::StereoSpread}, {&modulationRate, R::ModulationRate},
        {&modulationDepth, R::ModulationDepth}, {&swirl, R::Swirl},     {&bloom, R::Bloom},
        {&dispersion, R::Dispersion}};
    // This is where the sliders are bound to their parameters, for the first time in the
    // constructor's closing call.
    for (const auto& [slider, index] : sliders)
        slider->attach(reverb, index);
    auto value = [this](int index) { return reverb->getParameterValue(index); };
    // Rounds and moves to ids counted from 1 in one step: 1 gives 2.5 and so id 2, and a value of
    // 0.999 still does.
    algorithm.setSelectedId(int(value(R::Algorithm) + 1.5f), juce::dontSendNotification);
    earlyReflectionsType.setSelectedId(int(value(R::ErType) + 1.5f), juce::dontSendNotification);
    // The mute toggles are inverted: a parameter of 0, not muted, lights the button.
    dryMute.setToggleState(value(R::DryMute) < 0.5f, juce::dontSendNotification);
    reverbMute.setToggleState(value(R::ReverbMute) < 0.5f, juce::dontSendNotification);
    erMute.setToggleState(value(R::ErMute) < 0.5f, juce::dontSendNotification);
    for (int b = 0; b < numBands; ++b)
        equalizerButtons[size_t(b)].setToggleState(panel_frame::isOn(value(equalizerBands[size_t(b)].enable)),
                                                   juce::dontSendNotification);
    // Swirl and bloom belong to algorithm 0, the two modulation controls to algorithm 1.
    const int a = int(std::lround(value(R::Algorithm)));
    for (juce::Component* c : std::initializer_list<juce::Component*>{&swirl, &swirlLabel, &bloom, &bloomLabel})
        c->setVisible(a == 0);
    for (juce::Component* c : std::initializer_list<juce::Component*>{&modulationDepth, &modulationDepthLabel,
                                                                      &modulationRate, &modulationRateLabel})
        c->setVisible(a == 1);
    lightDecayButtons(a);
    freeze.setToggleState(panel_frame::isOn(value(R::Freeze)), juce::dontSendNotification);

    updateEqualizerBands();
    updateReverbTimeBands();

    minimumFrequency = 20.0f;
    // Read again at each refresh, so that axes, curves and grid follow a changed sample rate
    // together.
    maximumFrequency = float(0.5 * meterFormat.getSampleRate());
    for (auto* axis : {&eqFrequencyAxis, &rtFrequencyAxis})
        axis->setRange(minimumFrequency, maximumFrequency);
    for (EqualizerCurveEditor* editor : {static_cast<EqualizerCurveEditor*>(&equalizerEditor),
                                         static_cast<EqualizerCurveEditor*>(&reverbTimeEditor)})
        panel_frame::setFrequencySpan(*editor, minimumFrequency, maximumFrequency, meterFormat.getSampleRate());
    updateReverbTimeHandles();
}

void HalvaneUI::updateEqualizerBands()
{
    for (int b = 0; b < numBands; ++b)
    {
        // The band is built anew from the parameters, so nothing of the editor's previous
        // definition survives.
        const auto d = panel_frame::bandOf(*reverb, equalizerBands[size_t(b)], bandTypes[b],
                                           juce::Colour(bandColours[size_t(b)]));
        equalizerEditor.setBand(b, d);
    }
    equalizerEditor.repaint();
}

// Like updateEqualizerBands, but with the decay scale converted to the editor's and with the
// limits of the algorithm applied to what is shown, not to the parameters.
void HalvaneUI::updateReverbTimeBands()
{
    const bool first = std::lround(reverb->getParameterValue(R::Algorithm)) == 0;
    static constexpr bool onlyFirst[numBands] = {true, false, true, false, true};
    for (int b = 0; b < numBands; ++b)
    {
        const auto& p = decayBands[size_t(b)];
        auto d = panel_frame::bandOf(*reverb, p, bandTypes[b], juce::Colour(bandColours[size_t(b)]));
        // The band stays in the editor under type 8 in place of its own, so the band numbers still
        // match the table.
        if (!first && onlyFirst[b])
            d.type = 8;
        // The cuts have no gain parameter, so there is no percentage to convert.
        if (p.gain >= 0)
            d.gain = timeToGain(d.gain);
        const bool shelf = b == 1 || b == 3;
        // Outside the first algorithm the shelves get a set slope that cannot be dragged. It is
        // already in the editor's scale, so it skips the conversion the other bands go through.
        if (shelf && !first)
        {
            d.slope = float(decayShelfSlope);
            d.fixedSlope = true;
        }
        else
            d.slope = slopeToEditor(d.slope);
        reverbTimeEditor.setBand(b, d);
    }
    reverbTimeEditor.repaint();
}

// Computes the decay editor's grid lines as fractions of its width and height, so it has to run
// again when the frequency range changes.
void HalvaneUI::updateReverbTimeHandles()
{
    std::vector<float> vertical, horizontal;
    const double span = std::log10(double(maximumFrequency) / minimumFrequency);
    double step = 10.0;
    // Lines run 20, 30 up to 100, then 200 up to 1000, and so on. At f = 100 the test 10 * 10 >
    // 100 fails, so the step grows to 100 and the next line is 200. With a top of 20000 the span
    // is 3 decades, and 200 Hz sits at 1/3.
    for (double f = 20.0; f < maximumFrequency && maximumFrequency > 20.0f;)
    {
        vertical.push_back(float(std::log10(f / minimumFrequency) / span));
        f += step;
        if (!(10.0 * step > f))
            step *= 10.0;
    }
    // Places 50 to 190 percent on a logarithmic scale whose ends are 50 and 200: 50 gives 0, 100
    // gives 0.5, 190 about 0.96. The lines meet the axis markers only while the decay range is
    // those same 50 to 200.
    for (int p = 50; p < 200; p += 10)
        horizontal.push_back(float(std::log(p / 50.0) / std::log(4.0)));
    reverbTimeEditor.xGrid = vertical;
    reverbTimeEditor.yGrid = horizontal;
    reverbTimeEditor.repaint();
}

// Tells by address which table an editor uses. Null for any other editor, which the callers take
// as a sign to do nothing.
const std::array<panel_frame::BandParameters, HalvaneUI::numBands>*
HalvaneUI::bandsOf(const EqualizerCurveEditor* editor) const
{
    if (editor == &equalizerEditor)
        return &equalizerBands;
    if (editor == &reverbTimeEditor)
        return &decayBands;
    return nullptr;
}

// Opens or closes a gesture on the band's parameters together, since one drag can move several of
// them. Each opening needs its closing with the same band. A band of -1, when none is active, is
// passed over.
void HalvaneUI::gestures(const EqualizerCurveEditor* editor, int band, bool open)
{
    const auto* list = bandsOf(editor);
    if (list == nullptr || band < 0 || band >= numBands)
        return;
    for (int index : (*list)[size_t(band)].values())
    {
        if (open)
            reverb->beginParameterGesture(index);
        else
            reverb->endParameterGesture(index);
    }
}

void HalvaneUI::handleDragStarted(CurveEditor* editor, int, CurveEditor::Handle&)
{
    // Stored before the drag writes its first value, so undo returns to the state before the whole
    // drag.
    panel_frame::storeUndoState(reverb);
    if (auto* eq = dynamic_cast<EqualizerCurveEditor*>(editor))
        gestures(eq, eq->getActiveBand(), true);
}

void HalvaneUI::handleDragEnded(CurveEditor* editor, int, CurveEditor::Handle&)
{
    // Closes the gestures of the band active now; they match the opened ones as long as the active
    // band does not change during a drag.
    if (auto* eq = dynamic_cast<EqualizerCurveEditor*>(editor))
        gestures(eq, eq->getActiveBand(), false);
}

void HalvaneUI::bandGestureChange(bool starting, EqualizerCurveEditor* editor, int band)
{
    gestures(editor, band, starting);
}

// Writes an edited band to its parameters. The definition is also an output: values bounded by the
// parameter ranges are put back into it, so a handle cannot stay beyond what the processor
// accepted.
void HalvaneUI::bandDefinitionChanged(EqualizerCurveEditor* editor, int band,
                                      EqualizerCurveEditor::BandDefinition& d)
{
    const auto* list = bandsOf(editor);
    if (list == nullptr || band < 0 || band >= numBands)
        return;
    const auto& p = (*list)[size_t(band)];
    if (editor != &reverbTimeEditor)
    {
        panel_frame::writeBand(reverb, p, d);
        return;
    }
    // The decay editor's decibels are percentages of the reverb time.
    d.frequency = panel_frame::writeClamped(reverb, p.frequency, d.frequency);
    // Goes to percent, is bounded there and comes back, because the parameter's range is in
    // percent. Bounding the decibels directly would compare two different scales.
    if (p.gain >= 0)
        d.gain = timeToGain(panel_frame::writeClamped(reverb, p.gain, gainToTime(d.gain)));
    if (p.bandwidth >= 0)
        d.bandwidth = panel_frame::writeClamped(reverb, p.bandwidth, d.bandwidth);
    // No test for -1 is needed here, as each row of decayBands has a slope.
    d.slope = slopeToEditor(panel_frame::writeClamped(reverb, p.slope, editorToSlope(d.slope)));
}

void HalvaneUI::resetBand(EqualizerCurveEditor* editor, int band)
{
    const auto* list = bandsOf(editor);
    if (list == nullptr)
        return;
    if (band >= 0 && band < numBands)
        for (int index : (*list)[size_t(band)].values())
            reverb->resetParameterValue(index);
    // Resetting changes the parameters alone, so both editors are rebuilt from them.
    updateEqualizerBands();
    updateReverbTimeBands();
}

// Finds the parameter a button switches, or -1 for one that has none, such as the two level
// switches.
int HalvaneUI::parameterOf(const juce::Component* control) const
{
    for (int b = 0; b < numBands; ++b)
    {
        if (control == &equalizerButtons[size_t(b)])
            return equalizerBands[size_t(b)].enable;
        if (control == &decayButtons[size_t(b)])
            return decayBands[size_t(b)].enable;
    }
    if (control == &freeze)
        return R::Freeze;
    if (control == &dryMute)
        return R::DryMute;
    if (control == &reverbMute)
        return R::ReverbMute;
    if (control == &erMute)
        return R::ErMute;
    return -1;
}

void HalvaneUI::sliderDragStarted(juce::Slider* slider)
{
    // The level switches need the start of a drag as well as its moves, so both callbacks are
    // handed on to them.
    levelSwitches.sliderDragStarted(slider);
    // The parameter slider stores the undo state as its gesture opens.
}

void HalvaneUI::sliderValueChanged(juce::Slider* slider)
{
    levelSwitches.sliderValueChanged(slider);
}

void HalvaneUI::comboBoxChanged(juce::ComboBox* box)
{
    // Taken before the write; item ids are one above the parameter values, so the first item
    // writes 0.
    panel_frame::storeUndoState(reverb);
    if (box == &earlyReflectionsType)
        reverb->setParameterValueAndNotifyAsGesture(R::ErType, float(box->getSelectedId() - 1));
    else if (box == &algorithm)
    {
        reverb->setParameterValueAndNotifyAsGesture(R::Algorithm, float(box->getSelectedId() - 1));
        // Another algorithm changes which controls are visible and how the decay bands appear, so
        // the whole panel is refreshed; a new early reflection type needs none of that.
        updateParameterControls();
    }
}

void HalvaneUI::buttonClicked(juce::Button* button)
{
    panel_frame::storeUndoState(reverb);
    // The level switches get the click first; one they take ends here and writes no reverb
    // parameter.
    if (levelSwitches.clicked(button))
        return;
    // One write serves both kinds of button. A click on a lit dry toggle leaves it unlit and
    // writes 1, muted; a click on a lit freeze button finds it still lit and writes 0, off.
    const int index = parameterOf(button);
    if (index < 0)
        return;
    // A mute toggle has flipped (lit: the signal on); an icon button shows the
    // state before the click, and follows the parameter at the next refresh.
    reverb->setParameterValueAndNotifyAsGesture(index, button->getToggleState() ? 0.0f : 1.0f);
}
} // namespace velk::audio
