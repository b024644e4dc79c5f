#include "effects/dynamics/TierloUI.h"

#include "core/vector/DisplayLevels.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
namespace
{
using widgets::tr;
using T = Tierlo::Parameter;
constexpr juce::uint32 selectedColour = 0xFFEEAC18, unselectedColour = 0xFF808080;
constexpr float stripPositions[Tierlo::numBands] = {0.0098f, 0.2578f, 0.5049f, 0.7529f};

float gainY(float gain)
{
    return (gain / TierloUI::filterGainRange + 1.0f) / 2.0f;
}
} // namespace

juce::Colour TierloUI::bandColour(int band)
{
    return juce::Colour::fromHSV(float(band) * 0.25f, 0.5f, 0.8f, 1.0f);
}

TierloUI::TierloUI(TierloProcessor* processor) : ProcessorUI(processor), tierlo(processor), gestures(processor)
{
    using dynamicspanel::setUpLabel;
    if (!hasProperty(gainRangeProperty))
        setProperty(gainRangeProperty, defaultRange, true);

    levelAxis.setName("levelAxis");
    addAndMakeVisible(levelAxis);
    frequencyAxis.setName("frequencyAxis");
    addAndMakeVisible(frequencyAxis);
    setUpLabel(outputLabel, "outputLevelLabel", tr("Output\nlevel (dB)"));
    addAndMakeVisible(outputLabel);
    for (auto* slider : {&outputSlider, &inputSlider})
    {
        slider->setSliderStyle(juce::Slider::LinearVertical);
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 66, 20);
        slider->addListener(this);
    }
    addAndMakeVisible(outputSlider);
    filterEditor.setName("filterEditor");
    addAndMakeVisible(filterEditor);
    filterGainAxis.setName("filterGainAxis");
    addAndMakeVisible(filterGainAxis);
    for (int b = 0; b < Tierlo::numBands; ++b)
    {
        strips[size_t(b)] = std::make_unique<DynamicsBandControls>(this, processor, b);
        addAndMakeVisible(*strips[size_t(b)]);
    }
    header.setName("header");
    addAndMakeVisible(header);
    setUpLabel(inputLabel, "inputLevelLabel", tr("Input\nlevel (dB)"));
    addAndMakeVisible(inputLabel);
    addAndMakeVisible(inputSlider);
    dynamicspanel::setUpChoiceBox(phaseBox, {"Mixed phase", "Linear phase"}, "Choose your desired phase distribution");
    phaseBox.addListener(this);
    addAndMakeVisible(phaseBox);
    setUpLabel(phaseLabel, "phaseModeLabel", tr("Phase mode:\n"));
    phaseLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(phaseLabel);
    for (auto* knob : {&latencyKnob, &linkingKnob})
    {
        knob->setSliderStyle(juce::Slider::RotaryVerticalDrag);
        knob->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 20);
        knob->addListener(this);
    }
    latencyKnob.setTooltip(tr("The latency of the multiband filter in milliseconds. This also controls the maximum "
                              "pre-ringing of the filter."));
    addAndMakeVisible(latencyKnob);
    setUpLabel(latencyLabel, "latencyLabel", tr("Latency\n(ms)"));
    addAndMakeVisible(latencyLabel);
    linkingKnob.setTooltip(tr("Adjusts how indepentandly the channels are processed from 0% (completely "
                              "independent) to 100% (linked)"));
    addAndMakeVisible(linkingKnob);
    setUpLabel(linkingLabel, "longTermLabel", tr("Channel\nLinking (%)"));
    addAndMakeVisible(linkingLabel);

    frequencyAxis.setPlacement(Axis::bottom);
    frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    frequencyAxis.setRange(20.0, getCurrentSampleRate() / 2.0);
    frequencyAxis.setTitle(tr("Frequency (Hz)"));
    filterGainAxis.setPlacement(Axis::left);
    filterGainAxis.setRange(-filterGainRange, filterGainRange);
    filterGainAxis.setTitle(tr("Filter response (dB)"));
    levelAxis.setPlacement(Axis::right);
    levelAxis.setRange(minimumSpectrumLevel, 0.0);
    levelAxis.setTitle(tr("Spectral level (dB)"));

    setSize(panelWidth, panelHeight);
    inputSlider.attach(processor, T::InputLevel);
    outputSlider.attach(processor, T::OutputLevel);
    latencyKnob.attach(processor, T::Latency);
    latencyKnob.setSkewFactor(0.5, false);
    latencyKnob.setChangeNotificationOnlyOnRelease(true);
    linkingKnob.attach(processor, T::ChannelLinking);
    header.attach(this);
    filterEditor.addListener(this);
    updateParameterControls();
    ticker.startTimer(dynamicspanel::tickIntervalMs);
}

TierloUI::~TierloUI()
{
    ticker.stopTimer();
    filterEditor.removeListener(this);
    gestures.endAll();
    for (auto* slider : {&outputSlider, &inputSlider, &latencyKnob, &linkingKnob})
        slider->removeListener(this);
    phaseBox.removeListener(this);
    for (auto& strip : strips)
        strip.reset();
}

void TierloUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void TierloUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    filterEditor.setBounds(56, 56, w - 392, h - 528);
    filterGainAxis.setBounds(8, 40, 48, h - 496);
    frequencyAxis.setBounds(40, h - 472, w - 360, 40);
    levelAxis.setBounds(w - 336, 40, 48, h - 496);
    // Each 3 pixels outwards, so that their value boxes, wide enough for
    // "-16.00 dB", keep a gap between them.
    inputLabel.setBounds(w - 155, 44, 80, 32);
    inputSlider.setBounds(w - 155, 72, 80, h - 520);
    outputLabel.setBounds(w - 85, 44, 80, 32);
    outputSlider.setBounds(w - 85, 72, 80, h - 520);
    phaseLabel.setBounds(w - 287, 42, 98, 24);
    phaseBox.setBounds(w - 282, 64, 128, 20);
    latencyLabel.setBounds(w - 288, 92, 66, 32);
    latencyKnob.setBounds(w - 288, 128, 66, 80);
    linkingLabel.setBounds(w - 224, 92, 80, 32);
    linkingKnob.setBounds(w - 216, 128, 66, 80);
    for (int b = 0; b < Tierlo::numBands; ++b)
        if (strips[size_t(b)] != nullptr)
            strips[size_t(b)]->setBounds(juce::roundToInt(float(w) * stripPositions[b]), h - 432,
                                         juce::roundToInt(float(w) * 0.2373f), 416);
    setGrid();
    updateBandCurves();
    updateFilterHandles();
}

void TierloUI::setGrid()
{
    filterEditor.yGrid = levelAxis.getCurrentMarkerPositions();
    filterEditor.xGrid = frequencyAxis.getCurrentMarkerPositions();
}

// The meters and the axis take the format on the message thread, with the
// panel base's delivery of the change.
void TierloUI::formatChanged(const AudioFormat& input, const AudioFormat& output)
{
    formatMailbox.post(output);
    ProcessorUI::formatChanged(input, output);
}

bool TierloUI::isEnabled(int band) const
{
    return std::lround(tierlo->getParameterValue(T::BandModes + band)) != Tierlo::Disabled;
}

float TierloUI::xOfFrequency(double f) const
{
    const double fs = getCurrentSampleRate();
    return float(std::log10(f / 20.0) / std::log10(fs / 40.0));
}

double TierloUI::frequencyOfX(float x) const
{
    return 20.0 * std::pow(getCurrentSampleRate() / 40.0, double(x));
}

void TierloUI::getBandRange(int band, float& low, float& high) const
{
    low = 20.0f;
    high = float(getCurrentSampleRate() / 2.0);
    for (int b = band - 1; b >= 0; --b)
        if (isEnabled(b))
        {
            low = tierlo->getParameterValue(T::CrossoverFrequency + band - 1);
            break;
        }
    for (int u = band + 1; u < Tierlo::numBands; ++u)
        if (isEnabled(u))
        {
            high = tierlo->getParameterValue(T::CrossoverFrequency + u - 1);
            break;
        }
}

void TierloUI::updateFilterHandles()
{
    using H = CurveEditor::Handle;
    bool enabledBelow = false;
    for (int b = 0; b < Tierlo::numBands; ++b)
    {
        const bool enabled = isEnabled(b);
        if (b >= 1)
        {
            const int id = firstCrossoverHandle + b - 1;
            if (enabled && enabledBelow)
            {
                H h;
                h.x = xOfFrequency(tierlo->getParameterValue(T::CrossoverFrequency + b - 1));
                h.y = 0.0f;
                h.size = 36.0f;
                h.shape = H::triangle;
                h.rotation = 2;
                h.colour = juce::Colour(selectedCrossover == b - 1 ? selectedColour : unselectedColour);
                h.guides = H::verticalGuide;
                filterEditor.handles.set(id, h);
            }
            else
            {
                filterEditor.removeHandle(id);
                if (selectedCrossover == b - 1)
                    selectedCrossover = -1;
            }
        }
        if (enabled)
        {
            float low = 0.0f, high = 0.0f;
            getBandRange(b, low, high);
            H h;
            h.x = xOfFrequency(std::sqrt(double(low) * double(high)));
            h.y = gainY(tierlo->getParameterValue(T::OutputBandGain + b));
            h.size = 12.0f;
            h.shape = H::circle;
            h.rotation = 2;
            h.colour = bandColour(b);
            filterEditor.handles.set(firstBandHandle + b, h);
        }
        else
            filterEditor.removeHandle(firstBandHandle + b);
        enabledBelow = enabledBelow || enabled;
    }
    if (selectedCrossover >= 0)
    {
        const double f = tierlo->getParameterValue(T::CrossoverFrequency + selectedCrossover);
        const double s = tierlo->getParameterValue(T::CrossoverSlope + selectedCrossover);
        const double e = std::pow(2.0, filterGainRange * 0.5 / s);
        for (const int id : {lowerSlopeHandle, upperSlopeHandle})
        {
            H h;
            h.x = xOfFrequency(id == lowerSlopeHandle ? f / e : f * e);
            h.y = 0.5f;
            h.size = 18.0f;
            h.shape = H::tee;
            h.rotation = id == lowerSlopeHandle ? 1 : 3;
            h.colour = juce::Colour(selectedColour);
            filterEditor.handles.set(id, h);
        }
    }
    else
    {
        filterEditor.removeHandle(lowerSlopeHandle);
        filterEditor.removeHandle(upperSlopeHandle);
    }
    filterEditor.repaint();
}

// One point per pixel. A band's lower filter is the crossover below it with
// that crossover's own slope (the filter the algorithm uses), its upper one
// the crossover below the next band in use.
void TierloUI::updateBandCurves()
{
    const int n = filterEditor.getWidth();
    const double fs = getCurrentSampleRate();
    std::vector<float> values(size_t(std::max(n, 0)));
    for (int b = 0; b < Tierlo::numBands; ++b)
    {
        if (!isEnabled(b) || n <= 0)
        {
            filterEditor.removeCurve(firstBandCurve + b);
            continue;
        }
        bool below = false;
        for (int a = b - 1; a >= 0; --a)
            below = below || isEnabled(a);
        int upper = -1;
        for (int u = b + 1; u < Tierlo::numBands && upper < 0; ++u)
            if (isEnabled(u))
                upper = u - 1;
        const double lowCut = below ? tierlo->getParameterValue(T::CrossoverFrequency + b - 1) : 0.0;
        const double lowPower = below ? tierlo->getParameterValue(T::CrossoverSlope + b - 1) / 3.0 : 0.0;
        const double highCut = upper >= 0 ? tierlo->getParameterValue(T::CrossoverFrequency + upper) : 0.0;
        const double highPower = upper >= 0 ? tierlo->getParameterValue(T::CrossoverSlope + upper) / 3.0 : 0.0;
        const double gain = std::pow(10.0, tierlo->getParameterValue(T::OutputBandGain + b) / 20.0);
        for (int i = 0; i < n; ++i)
        {
            const double f = 20.0 * std::pow(fs / 40.0, double(i) / double(n));
            double r = gain;
            if (below)
                r /= 1.0 + std::pow(lowCut / f, 2.0 * lowPower);
            if (upper >= 0)
                r /= 1.0 + std::pow(f / highCut, 2.0 * highPower);
            values[size_t(i)] = float(std::clamp((20.0 * std::log10(r) + filterGainRange) / (2.0 * filterGainRange),
                                                 0.0, 1.0));
        }
        Curve curve;
        curve.lineColour = bandColour(b);
        curve.fillColour = juce::Colours::transparentBlack;
        curve.thickness = 1.5f;
        curve.points.ensureStorageAllocated(n);
        for (int i = 0; i < n; ++i)
            curve.points.add({n > 1 ? float(i) / float(n - 1) : 0.0f, values[size_t(i)]});
        filterEditor.setCurve(firstBandCurve + b, curve);
    }
}

void TierloUI::updateParameterControls()
{
    for (auto* slider : {&inputSlider, &outputSlider, &latencyKnob, &linkingKnob})
        dynamicspanel::showParameter(*tierlo, slider->getParameterIndex(), *slider);
    const bool linear = std::lround(tierlo->getParameterValue(T::Phase)) != Tierlo::MixedPhase;
    phaseBox.setSelectedItemIndex(linear ? 1 : 0, juce::dontSendNotification);
    latencyKnob.setEnabled(!linear);
    AudioFormat format;
    if (formatMailbox.take(format))
    {
        for (auto& strip : strips)
            for (auto* meter : {&strip->getLevelMeter(), &strip->getChangeMeter()})
                dynamicspanel::followFormat(*meter, format);
        if (format.sampleRate > 40.0)
            frequencyAxis.setRange(20.0, format.sampleRate / 2.0);
        frequencyAxis.repaint();
    }
    updateBandCurves();
    filterEditor.repaint();
    updateFilterHandles();
    for (auto& strip : strips)
        if (strip != nullptr)
            strip->updateParameterControls();
}

void TierloUI::getPersistentProperties(std::vector<std::pair<int, std::string>>& list)
{
    ProcessorUI::getPersistentProperties(list);
    list.emplace_back(gainRangeProperty, "GainRange");
}

void TierloUI::onPropertyChanged(int id, const Variant& value)
{
    ProcessorUI::onPropertyChanged(id, value);
    if (id == gainRangeProperty)
        for (auto& strip : strips)
            if (strip != nullptr)
                strip->updateGainRange();
}

float TierloUI::getGainRange() const
{
    return dynamicspanel::gainRange(*this, gainRangeProperty, lowestRange, defaultRange);
}

void TierloUI::chooseGainRange(int index)
{
    const auto values = dynamicspanel::rangeChoices(int(lowestRange));
    if (index >= 0 && index < int(values.size()))
        setProperty(gainRangeProperty, float(values[size_t(index)]), true);
}

// The sliders store their undo state when their gesture opens.
void TierloUI::sliderDragStarted(juce::Slider*) {}

void TierloUI::sliderValueChanged(juce::Slider*) {}

void TierloUI::comboBoxChanged(juce::ComboBox* box)
{
    if (box != &phaseBox || phaseBox.getSelectedItemIndex() < 0)
        return;
    tierlo->storeUndoState();
    tierlo->setParameterValueAndNotifyAsGesture(T::Phase, float(phaseBox.getSelectedItemIndex()));
    latencyKnob.setEnabled(phaseBox.getSelectedItemIndex() == 0);
}

void TierloUI::handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&)
{
    tierlo->storeUndoState();
    dragAllBands = juce::ModifierKeys::currentModifiers.isShiftDown();
    if (id >= firstBandHandle && id < firstBandHandle + Tierlo::numBands)
    {
        if (dragAllBands)
            for (int b = 0; b < Tierlo::numBands; ++b)
                gestures.open(T::OutputBandGain + b);
        else
            gestures.open(T::OutputBandGain + id - firstBandHandle);
    }
    else if (id >= firstCrossoverHandle && id < firstCrossoverHandle + Tierlo::numCrossovers)
        gestures.open(T::CrossoverFrequency + id - firstCrossoverHandle);
    else if ((id == upperSlopeHandle || id == lowerSlopeHandle) && selectedCrossover >= 0)
    {
        if (dragAllBands)
            for (int k = 0; k < Tierlo::numCrossovers; ++k)
                gestures.open(T::CrossoverSlope + k);
        else
            gestures.open(T::CrossoverSlope + selectedCrossover);
    }
}

void TierloUI::handleDragEnded(CurveEditor*, int, CurveEditor::Handle&)
{
    gestures.endAll();
}

void TierloUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    auto write = [&](int index, float value) { tierlo->setParameterValue(index, value, nullptr, true); };
    if (id >= firstCrossoverHandle && id < firstCrossoverHandle + Tierlo::numCrossovers)
    {
        handle.y = 0.0f;
        double f = frequencyOfX(handle.x);
        float low = 0.0f, high = 0.0f;
        if (id >= 2)
        {
            getBandRange(id - 1, low, high);
            f = std::max(f, double(low));
        }
        getBandRange(id, low, high);
        f = std::min(f, double(high));
        const int index = T::CrossoverFrequency + id - firstCrossoverHandle;
        write(index, float(f));
        filterEditor.cursorInfo = juce::String(tierlo->getParameterValue(index), 1) + " Hz";
    }
    else if (id >= firstBandHandle && id < firstBandHandle + Tierlo::numBands)
    {
        const int b = id - firstBandHandle;
        float low = 0.0f, high = 0.0f;
        getBandRange(b, low, high);
        handle.x = xOfFrequency(std::sqrt(double(low) * double(high)));
        const float gain = (2.0f * handle.y - 1.0f) * filterGainRange;
        if (dragAllBands)
            for (int k = 0; k < Tierlo::numBands; ++k)
                write(T::OutputBandGain + k, gain);
        else
            write(T::OutputBandGain + b, gain);
        filterEditor.cursorInfo = juce::String(tierlo->getParameterValue(T::OutputBandGain + b), 1) + " dB";
    }
    else if ((id == upperSlopeHandle || id == lowerSlopeHandle) && selectedCrossover >= 0)
    {
        handle.y = 0.5f;
        const double h = frequencyOfX(handle.x);
        const double f = tierlo->getParameterValue(T::CrossoverFrequency + selectedCrossover);
        const double r = id == upperSlopeHandle ? h / f : f / h;
        // 15 / (2 log2 r): at or inside the crossover the slope is infinite,
        // which the parameter limits to its largest.
        const double s = filterGainRange * 0.6931472 / (2.0 * std::log(std::max(r, 1.0)));
        if (dragAllBands)
            for (int k = 0; k < Tierlo::numCrossovers; ++k)
                write(T::CrossoverSlope + k, float(s));
        else
            write(T::CrossoverSlope + selectedCrossover, float(s));
        filterEditor.cursorInfo =
            juce::String(tierlo->getParameterValue(T::CrossoverSlope + selectedCrossover), 1) + " dB/oct.";
    }
    updateParameterControls();
    handle = filterEditor.handles.contains(id) ? filterEditor.handles[id] : CurveEditor::Handle();
}

void TierloUI::handleFocusChanged(CurveEditor*, int id)
{
    if (id >= firstCrossoverHandle && id < firstCrossoverHandle + Tierlo::numCrossovers)
    {
        selectedCrossover = id - firstCrossoverHandle;
        updateFilterHandles();
    }
}

void TierloUI::handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&)
{
    if (id >= firstCrossoverHandle && id < firstCrossoverHandle + Tierlo::numCrossovers)
        tierlo->resetParameterValue(T::CrossoverFrequency + id - firstCrossoverHandle);
    else if (id >= firstBandHandle && id < firstBandHandle + Tierlo::numBands)
        tierlo->resetParameterValue(T::OutputBandGain + id - firstBandHandle);
}

void TierloUI::onTick()
{
    for (auto& strip : strips)
        strip->onTimer();
    const int n = filterEditor.getWidth();
    if (n <= 0)
        return;
    const Signal32 spectrum = tierlo->getOutputSpectrum(n);
    if (spectrum.getNumOfSamples() == 0 || spectrum.getNumOfChannels() == 0)
        return;
    // Levels from -100 to 0 dB as heights, like the meters' histories.
    Curve curve = dynamicspanel::historyCurve(spectrum, 0, minimumSpectrumLevel, juce::Colour(0x80FFFFFF), 0.0f);
    curve.thickness = 1.5f;
    filterEditor.setCurve(spectrumCurve, curve);
    filterEditor.repaint();
}
} // namespace velk::audio
