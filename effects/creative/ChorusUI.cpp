/*
 * Builds the chorus panel and keeps it in step with the processor's parameters in both directions.
 * updateParameterControls and updateBands copy the parameters into sliders, buttons and curves,
 * while button clicks and edits on the curve write them back. The sliders are attached straight to
 * their parameters, so the slider callback only serves the level lock. The band table, the band
 * colours and the button arrays share one index order, which also numbers the bands in the curve
 * editor. The lock and its offset are no parameters and live in the panel itself.
 */
#include "effects/creative/ChorusUI.h"

#include "effects/creative/ChorusProcessor.h"
#include "ui/themes/BuiltInImages.h"

#include <cmath>

namespace velk::audio
{
// The rows run from low cut to high cut. A -1 marks a parameter the band lacks: the two cuts have
// no gain, and the peak alone has a bandwidth. bandColours, bandTypes and the two bandButtons
// arrays are read with the same row number, so a change of order here has to be made in all of
// them.
const std::array<panel_frame::BandParameters, PlurivoUI::numBands> PlurivoUI::bands = {{
    {Chorus::EnableHighPassIndex, Chorus::PostHighPassCutOffIndex, -1, -1, Chorus::PostHighPassSlopeIndex},
    {Chorus::EnableLowShelfIndex, Chorus::PostLowShelfCutOffIndex, Chorus::PostLowShelfGainIndex, -1,
     Chorus::PostLowShelfSlopeIndex},
    {Chorus::EnablePeakIndex, Chorus::PostPeakFrequencyIndex, Chorus::PostPeakGainIndex, Chorus::PostBandWidthIndex,
     Chorus::PostPeakSlopeIndex},
    {Chorus::EnableHighShelfIndex, Chorus::PostHighShelfCutOffIndex, Chorus::PostHighShelfGainIndex, -1,
     Chorus::PostHighShelfSlopeIndex},
    {Chorus::EnableLowPassIndex, Chorus::PostLowPassCutOffIndex, -1, -1, Chorus::PostLowPassSlopeIndex},
}};
// Opaque ARGB values, one for each row of bands; the peak, row 2, is drawn in 0xff00ff66.
const std::array<juce::uint32, PlurivoUI::numBands> PlurivoUI::bandColours = {0xffff0000, 0xffccff00, 0xff00ff66,
                                                                             0xff0066ff, 0xffcc00ff};

namespace
{
// Read with the same index as bands, so that each parameter row meets its filter type in
// updateBands.
constexpr const int* bandTypes = panel_frame::outputBandTypes;
// The cast to uint8 selects the overload that takes alpha from 0 to 255; a plain int would be
// ambiguous with the one taking a float from 0 to 1. 0x26 is 38, about 15 % opaque, so what lies
// beneath the fill stays visible.
const juce::Colour sumColour = juce::Colours::steelblue.withAlpha(juce::uint8(0x26));
} // namespace

// The order of the steps matters. Children and listeners come first, then setSize lays the
// children out, then axes, editor limits and meter are prepared. updateParameterControls runs only
// after that, because it reads the sample rate through meterFormat and fills an editor that must
// already have its limits.
PlurivoUI::PlurivoUI(PlurivoProcessor* processor)
    : ProcessorUI(processor), chorus(processor),
      lockLevelsButton("lockLevelsButton",
                       juce::translate("Activate this to lock the relationship between the dry and the effect level.")),
      lowCutButton("EQ Low Cut Enable", juce::translate("Low cut filter")),
      highCutButton("EQ High Cut Enable", juce::translate("High cut filter")),
      lowShelfButton("EQ Low Shelf Enable", juce::translate("Low shelf filter")),
      highShelfButton("EQ High Shelf Enable", juce::translate("High shelf filter")),
      peakButton("EQ Peak Enable", juce::translate("Peak filter")),
      equalizerButton("EqualizerEnabled", juce::translate("Switch the equalizer of the effect signal on or off")),
      meterFormat(levelMeter, *processor)
{
    using juce::Slider;
    const auto centred = juce::Justification::centred;
    levelAxis.setName("levelAxis");
    frequencyModulationGroup.setName("frequencyModulationGroup");
    frequencyModulationGroup.setText(juce::translate("Frequency Modulation"));
    panel_frame::setUpLabel(effectLevelLabel, "reverbLevelLabel", "Effect\nlevel (dB)", 13.0f, centred);
    panel_frame::setUpLabel(frequencyModulationRateLabel, "frequencyModulationRateLabel", "Rate (Hz)", 13.0f, centred);
    panel_frame::setUpLabel(frequencyModulationDepthLabel, "frequencyModulationDepthLabel", "Depth (%)", 13.0f,
                            centred);
    panel_frame::setUpLabel(preDelayLabel, "preDelayLabel", "Pre-delay\n(ms)", 13.0f, centred);
    panel_frame::setUpLabel(stereoSpreadLabel, "stereoSpreadLabel", "Stereo\nspread (%)", 13.0f, centred);
    panel_frame::setUpLabel(dryLevelLabel, "dryLevelLabel", "Dry level\n(dB)", 13.0f, centred);
    gainAxis.setName("gainAxis");
    eqFrequencyAxis.setName("eqFrequencyAxis");
    equalizerEditor.setName("equalizerEditor");
    panel_frame::setUpLabel(voiceCountLabel, "voiceCountLabel", "Voice count\n(#)", 13.0f, centred);
    bypassDry.setName("BypassDry");
    bypassDry.setTooltip(juce::translate("Enable or disable the dry signal"));
    bypassEffect.setName("BypassEffect");
    bypassEffect.setTooltip(juce::translate("Enable or disable the effect signal"));
    amplitudeModulationGroup.setName("amplitudeModulationGroup");
    amplitudeModulationGroup.setText(juce::translate("Amplitude Modulation"));
    panel_frame::setUpLabel(amplitudeModulationRateLabel, "amplitudeModulationRateLabel", "Rate (Hz)", 13.0f, centred);
    panel_frame::setUpLabel(amplitudeModulationDepthLabel, "amplitudeModulationDepthLabel", "Depth (%)", 13.0f,
                            centred);
    lockLevelsButton.setButtonText("L");
    header.setName("header");
    lowCutButton.setButtonText("LC");
    highCutButton.setButtonText("HC");
    lowShelfButton.setButtonText("LS");
    highShelfButton.setButtonText("HS");
    peakButton.setButtonText("P");
    equalizerButton.setButtonText("EQ");
    panel_frame::setUpLabel(eqLabel, "eqLabel", "EQUALIZER", 13.0f);
    eqLabel.setFont(eqLabel.getFont().withTypefaceStyle("Bold"));
    levelMeter.setName("levelMeter");

    for (auto* group : {&frequencyModulationGroup, &amplitudeModulationGroup})
        group->setTextLabelPosition(juce::Justification::left);
    for (auto* slider : {&effectLevel, &dryLevel})
        // Wide enough for "-60.0 dB", narrow enough to stay clear of the switches on the left.
        panel_frame::setUpSlider(*slider, Slider::LinearVertical, Slider::TextBoxBelow, 58, 20);
    for (auto* slider : {&frequencyModulationRate, &frequencyModulationDepth, &preDelay, &stereoSpread, &voiceCount,
                         &amplitudeModulationRate, &amplitudeModulationDepth})
        panel_frame::setUpSlider(*slider, Slider::RotaryVerticalDrag, Slider::TextBoxBelow, 64, 20);
    effectLevel.setTooltip(juce::translate("The amount of effect in the output mix in dB."));
    dryLevel.setTooltip(juce::translate("The amount of dry signal in the output mix in dB."));
    frequencyModulationRate.setTooltip(juce::translate("The frequency modulation rate in Hertz"));
    frequencyModulationDepth.setTooltip(juce::translate("The frequency modulation depth in percent"));
    amplitudeModulationRate.setTooltip(juce::translate("The amplitude modulation rate in Hertz"));
    amplitudeModulationDepth.setTooltip(juce::translate("The amplitude modulation depth in percent"));
    preDelay.setTooltip(juce::translate("The pre-delay in milliseconds"));
    stereoSpread.setTooltip(juce::translate("The stereo width in percent (0% = mono)"));
    voiceCount.setTooltip(juce::translate("The number of voices in the ensemble"));
    // A skew below 1 gives the low end more of the travel: at 0.5 the middle position stands for a
    // quarter of the range, at 0.7 for about 37 % of it.
    for (auto* slider : {&frequencyModulationRate, &amplitudeModulationRate})
        slider->setSkewFactor(0.5);
    for (auto* slider : {&frequencyModulationDepth, &amplitudeModulationDepth})
        slider->setSkewFactor(0.7);
    // At 0.4 the middle position is only about 18 % into the range, which leaves fine control over
    // short delays.
    preDelay.setSkewFactor(0.4);

    // Later children lie in front of earlier ones. The groups therefore come before the knobs
    // inside them, and the bypass switches and the lock button come after the level sliders whose
    // bounds they overlap; otherwise the sliders would cover them and take their clicks.
    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &levelAxis, &frequencyModulationGroup, &effectLevel, &effectLevelLabel, &frequencyModulationRate,
             &frequencyModulationRateLabel, &frequencyModulationDepth, &frequencyModulationDepthLabel, &preDelay,
             &preDelayLabel, &stereoSpread, &stereoSpreadLabel, &dryLevel, &dryLevelLabel, &gainAxis,
             &eqFrequencyAxis, &equalizerEditor, &voiceCount, &voiceCountLabel, &bypassDry, &bypassEffect,
             &amplitudeModulationGroup, &amplitudeModulationRate, &amplitudeModulationRateLabel,
             &amplitudeModulationDepth, &amplitudeModulationDepthLabel, &lockLevelsButton, &header, &lowCutButton,
             &highCutButton, &lowShelfButton, &highShelfButton, &peakButton, &equalizerButton, &eqLabel,
             &levelMeter})
        addAndMakeVisible(child);
    for (auto* slider : {&effectLevel, &frequencyModulationRate, &frequencyModulationDepth, &preDelay, &stereoSpread,
                         &dryLevel, &voiceCount, &amplitudeModulationRate, &amplitudeModulationDepth})
        slider->addListener(this);
    // The list type is spelled out because the pointers are of two classes, ToggleButton and
    // IconButton, and auto could not deduce a common one.
    for (juce::Button* button : std::initializer_list<juce::Button*>{
             &bypassDry, &bypassEffect, &lockLevelsButton, &lowCutButton, &highCutButton, &lowShelfButton,
             &highShelfButton, &peakButton, &equalizerButton})
        button->addListener(this);

    // The five band buttons form one row that stands on the editor's top edge, so each side
    // touching a neighbour or the editor is marked as connected. The two cuts are the ends of the
    // row and keep their outer side free.
    lowCutButton.setConnectedEdges(juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom);
    highCutButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnBottom);
    for (auto* button : {&lowShelfButton, &peakButton, &highShelfButton})
        button->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight |
                                  juce::Button::ConnectedOnBottom);
    equalizerButton.setConnectedEdges(juce::Button::ConnectedOnBottom);

    // Children that keep their place whatever the size.
    effectLevelLabel.setBounds(92, 56, 80, 32);
    dryLevelLabel.setBounds(16, 56, 80, 32);
    equalizerButton.setBounds(264, 56, 28, 20);
    eqLabel.setBounds(293, 54, 243, 24);
    // The height is 440 - 248 = 192, so the meter runs from y = 64 to 256. At the starting size
    // levelAxis reaches 16 pixels further at both ends.
    levelMeter.setBounds(200, 64, 24, panelHeight - 248);

    // Triggers resized(), which places the remaining children. The bands are still unset at this
    // point and arrive with updateParameterControls.
    setSize(panelWidth, panelHeight);
    minimumFrequency = 20.0f;
    // Half the sample rate is the highest frequency a filter can act on: 48000 Hz gives 24000.
    // Axis and editor get the same limits, so a curve lines up with the tick marks.
    maximumFrequency = float(0.5 * meterFormat.getSampleRate());
    eqFrequencyAxis.setPlacement(Axis::bottom);
    eqFrequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    eqFrequencyAxis.setRange(minimumFrequency, maximumFrequency);
    eqFrequencyAxis.setTitle(juce::translate("Frequency (Hz)"));
    // The range of the low shelf's gain stands for all bands. It goes to both the axis and the
    // editor, so that a handle's height can be read off the axis.
    float gainLow = -12.0f, gainHigh = 12.0f;
    processor->getParameterRange(Chorus::PostLowShelfGainIndex, gainLow, gainHigh);
    gainAxis.setPlacement(Axis::left);
    gainAxis.setRange(gainLow, gainHigh);
    gainAxis.setTitle(juce::translate("Gain (dB)"));
    levelAxis.setPlacement(Axis::left);
    levelAxis.setRange(-60.0, 0.0);
    levelAxis.setTitle(juce::translate("Output level (dB)"));
    equalizerEditor.minFrequency = minimumFrequency;
    equalizerEditor.maxFrequency = maximumFrequency;
    equalizerEditor.minGain = gainLow;
    equalizerEditor.maxGain = gainHigh;
    // The class has two curve listener bases; the cast states which of them is registered. The
    // destructor has to remove the listener through the same base.
    equalizerEditor.addListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    equalizerEditor.setColour(EqualizerCurveEditor::sumCurveFillColourId, sumColour);
    equalizerEditor.edgeMarkers = false;
    lowCutButton.setIcon(images::create("Low cut"));
    highCutButton.setIcon(images::create("High cut"));
    lowShelfButton.setIcon(images::create("Low shelf"));
    highShelfButton.setIcon(images::create("High shelf"));
    peakButton.setIcon(images::create("Bell"));
    equalizerButton.setIcon(images::create("PowerOff"));

    panel_frame::setUpOutputMeter(levelMeter, panel_frame::outputFormatOf(*processor));
    // Hands the processor's meters a pointer to a member of this panel, which the destructor has
    // to withdraw.
    dynamicspanel::addWriter(*processor, processor->meters, &levelMeter);

    updateParameterControls();
    header.attach(this);
    lockLevelsButton.setIcon(images::create("ClosedLock"));
}

PlurivoUI::~PlurivoUI()
{
    // Members are destroyed after this body, so levelMeter still exists here, and no writer may
    // refer to it once the body is done.
    dynamicspanel::removeWriter(*chorus, chorus->meters, &levelMeter);
    equalizerEditor.removeListener(static_cast<EqualizerCurveEditor::Listener*>(this));
    // These two lists mirror the ones in the constructor: a control that is given the listener
    // there needs its removal here.
    for (auto* slider : {&effectLevel, &frequencyModulationRate, &frequencyModulationDepth, &preDelay, &stereoSpread,
                         &dryLevel, &voiceCount, &amplitudeModulationRate, &amplitudeModulationDepth})
        slider->removeListener(this);
    for (juce::Button* button : std::initializer_list<juce::Button*>{
             &bypassDry, &bypassEffect, &lockLevelsButton, &lowCutButton, &highCutButton, &lowShelfButton,
             &highShelfButton, &peakButton, &equalizerButton})
        button->removeListener(this);
}

void PlurivoUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

// Places what depends on the size. The knobs and groups hang from the bottom edge, while the
// equalizer takes up the spare width and height: at 720 by 440 its editor measures 424 by 160
// pixels.
void PlurivoUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    levelAxis.setBounds(156, 48, 44, h - 216);
    frequencyModulationGroup.setBounds(16, h - 168, 192, 154);
    effectLevel.setBounds(88, 88, 80, h - 280);
    frequencyModulationRate.setBounds(32, h - 116, 72, 88);
    frequencyModulationRateLabel.setBounds(32, h - 136, 72, 16);
    frequencyModulationDepth.setBounds(120, h - 116, 72, 88);
    frequencyModulationDepthLabel.setBounds(120, h - 136, 72, 16);
    preDelay.setBounds(616, h - 118, 88, 88);
    preDelayLabel.setBounds(616, h - 150, 88, 32);
    stereoSpread.setBounds(528, h - 118, 88, 88);
    stereoSpreadLabel.setBounds(528, h - 150, 88, 32);
    dryLevel.setBounds(14, 88, 80, h - 280);
    // Axes and editor have to move together. gainAxis ends at x = 264, where the editor begins,
    // and the frequency axis starts at the editor's lower edge, 76 + h - 280 = h - 204, reaching
    // 16 pixels past it on either side.
    gainAxis.setBounds(228, 64, 36, h - 248);
    eqFrequencyAxis.setBounds(248, h - 204, w - 264, 40);
    equalizerEditor.setBounds(264, 76, w - 296, h - 280);
    voiceCount.setBounds(439, h - 118, 88, 88);
    voiceCountLabel.setBounds(440, h - 150, 88, 32);
    bypassDry.setBounds(8, h - 214, 24, 24);
    bypassEffect.setBounds(82, h - 214, 24, 24);
    amplitudeModulationGroup.setBounds(224, h - 168, 192, 154);
    amplitudeModulationRate.setBounds(240, h - 118, 72, 88);
    amplitudeModulationRateLabel.setBounds(240, h - 138, 72, 16);
    amplitudeModulationDepth.setBounds(328, h - 118, 72, 88);
    amplitudeModulationDepthLabel.setBounds(328, h - 138, 72, 16);
    // Rounded to the nearest pixel: 440 * 0.3386 is 148.98 and gives 149, where a plain cast would
    // give 148.
    lockLevelsButton.setBounds(80, int(std::lround(double(h) * 0.3386)), 22, 22);
    header.setBounds(0, 0, w, 48);
    // Each button is 28 pixels wide and the next one starts 28 further right. With w = 720 the row
    // begins at 548 with low cut, followed by low shelf, peak, high shelf and high cut, and ends
    // at 688, the editor's right edge. Its bottom, y = 76, is the editor's top.
    lowCutButton.setBounds(w - 172, 56, 28, 20);
    highCutButton.setBounds(w - 60, 56, 28, 20);
    lowShelfButton.setBounds(w - 144, 56, 28, 20);
    highShelfButton.setBounds(w - 88, 56, 28, 20);
    peakButton.setBounds(w - 116, 56, 28, 20);
    // The editor's curves are drawn one point per pixel of its width.
    equalizerEditor.updateCurves();
}

// Reads everything anew on each call: the slider attachments, the switches, the sample rate and
// the bands. It changes the display and writes no switch or band parameter.
void PlurivoUI::updateParameterControls()
{
    voiceCount.attach(chorus, Chorus::VoiceCountIndex);
    dryLevel.attach(chorus, Chorus::DryLevelIndex);
    effectLevel.attach(chorus, Chorus::EffectLevelIndex);
    preDelay.attach(chorus, Chorus::PreDelayIndex);
    stereoSpread.attach(chorus, Chorus::StereoSpreadIndex);
    frequencyModulationRate.attach(chorus, Chorus::FrequencyModulationRateIndex);
    frequencyModulationDepth.attach(chorus, Chorus::FrequencyModulationDepthIndex);
    amplitudeModulationRate.attach(chorus, Chorus::AmplitudeModulationRateIndex);
    amplitudeModulationDepth.attach(chorus, Chorus::AmplitudeModulationDepthIndex);

    auto value = [this](int index) { return chorus->getParameterValue(index); };
    // The switches show the opposite of the parameters: a bypass value of 0 appears as ticked,
    // meaning the signal passes. dontSendNotification is needed here, since a notified change
    // would arrive in buttonClicked, store an undo state and write the parameter again.
    bypassDry.setToggleState(value(Chorus::BypassDryIndex) <= 0.5f, juce::dontSendNotification);
    bypassEffect.setToggleState(value(Chorus::BypassEffectIndex) <= 0.5f, juce::dontSendNotification);
    equalizerButton.setToggleState(value(Chorus::EqualizerEnabledIndex) > 0.5f, juce::dontSendNotification);
    // Must follow the row order of bands, not the order in which the buttons are declared;
    // buttonClicked uses the same array.
    IconButton* bandButtons[numBands] = {&lowCutButton, &lowShelfButton, &peakButton, &highShelfButton, &highCutButton};
    for (int b = 0; b < numBands; ++b)
        bandButtons[b]->setToggleState(panel_frame::isOn(value(bands[size_t(b)].enable)), juce::dontSendNotification);

    // The sample rate may have changed since the last call, so the upper limit is worked out
    // again. The span is set before updateBands, whose repaint then shows the bands on the new
    // scale.
    minimumFrequency = 20.0f;
    maximumFrequency = float(0.5 * meterFormat.getSampleRate());
    eqFrequencyAxis.setRange(minimumFrequency, maximumFrequency);
    panel_frame::setFrequencySpan(equalizerEditor, minimumFrequency, maximumFrequency, meterFormat.getSampleRate());
    updateBands();
    meterFormat.deliver();
}

// Rebuilds the editor's bands from the parameters. With the equalizer off, the bands are still set
// from their parameters but drawn in grey, and the fill of the sum curve turns grey as well.
void PlurivoUI::updateBands()
{
    const bool on = chorus->getParameterValue(Chorus::EqualizerEnabledIndex) > 0.5f;
    for (int b = 0; b < numBands; ++b)
    {
        const juce::Colour colour(on ? bandColours[size_t(b)] : disabledColour);
        const auto d = panel_frame::bandOf(*chorus, bands[size_t(b)], bandTypes[b], colour);
        equalizerEditor.setBand(b, d);
    }
    const juce::Colour sum = on ? juce::Colours::steelblue : juce::Colour(disabledColour);
    equalizerEditor.setColour(EqualizerCurveEditor::sumCurveFillColourId, sum.withAlpha(juce::uint8(0x26)));
    equalizerEditor.repaint();
}

// Called for all nine sliders, yet acts only while the levels are locked. The slider that moved is
// passed on together with both levels and the offset taken when the lock was clicked.
void PlurivoUI::sliderValueChanged(juce::Slider* slider)
{
    if (lockLevelsButton.getToggleState())
        panel_frame::keepLevelsApart(slider, dryLevel, effectLevel, levelLockOffset);
}

void PlurivoUI::buttonClicked(juce::Button* button)
{
    // Comes before any branch writes a parameter, so that the stored state still holds the values
    // from before the click.
    panel_frame::storeUndoState(chorus);
    if (button == &bypassDry || button == &bypassEffect)
    {
        const int index = button == &bypassDry ? Chorus::BypassDryIndex : Chorus::BypassEffectIndex;
        // A juce::ToggleButton has already flipped when the click arrives, so its state is the
        // wanted one: ticked lets the signal pass and writes a bypass of 0.
        chorus->setParameterValue(index, button->getToggleState() ? 0.0f : 1.0f, nullptr, true);
    }
    else if (button == &equalizerButton)
        chorus->setParameterValue(Chorus::EqualizerEnabledIndex, button->getToggleState() ? 0.0f : 1.0f, nullptr,
                                  true);
    else if (button == &lockLevelsButton)
    {
        // No parameter stands behind the lock, so nothing else would update the button and it is
        // flipped by hand.
        lockLevelsButton.setToggleState(!lockLevelsButton.getToggleState(), juce::dontSendNotification);
        // The offset is dry minus effect in dB: with dry at -6 and effect at -10 it is 4. It is
        // taken afresh on every click of the lock.
        levelLockOffset = float(dryLevel.getValue() - effectLevel.getValue());
    }
    else
    {
        // For these buttons, as for the equalizer button, the state is taken as the one shown
        // before the click: a lit button writes 0 and an unlit one writes 1. The button's look
        // then follows from the parameter in updateParameterControls.
        IconButton* bandButtons[numBands] = {&lowCutButton, &lowShelfButton, &peakButton, &highShelfButton,
                                             &highCutButton};
        for (int b = 0; b < numBands; ++b)
            if (button == bandButtons[b])
                chorus->setParameterValueAndNotifyAsGesture(bands[size_t(b)].enable,
                                                            button->getToggleState() ? 0.0f : 1.0f);
    }
}

// Stores the undo state as a drag begins, because bandDefinitionChanged writes parameters without
// storing one.
void PlurivoUI::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    panel_frame::storeUndoState(chorus);
}

void PlurivoUI::bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d)
{
    // The band number indexes a std::array, whose operator[] does no range check of its own.
    if (band < 0 || band >= numBands)
        return;
    // Carries the edited band back to the parameters of its row, the reverse of what bandOf does
    // in updateBands.
    panel_frame::writeBand(chorus, bands[size_t(band)], d);
}

void PlurivoUI::resetBand(EqualizerCurveEditor*, int band)
{
    if (band >= 0 && band < numBands)
        for (int index : bands[size_t(band)].values())
            chorus->resetParameterValue(index);
    // The editor holds its own band definitions, so they are filled in again from the parameters
    // after the reset.
    updateBands();
}
} // namespace velk::audio
