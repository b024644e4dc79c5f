/*
 * Builds a panel that shows how strongly earlier spectra relate to a mean power spectrum, as a Mel
 * spectrogram with a white curve over it. The constructor sets up the controls and starts a timer
 * last. refreshDisplay copies the processor's spectra under its processing lock, stops if nothing
 * has changed, then divides each lag's spectrum by the mean power bin by bin. Those ratios feed
 * both pictures: mapped to Mel they become the spectrogram's frames, and summed per lag they
 * become the curve through echoLevels. echoCurve computes the same sums on its own and serves as
 * the fallback when the spectra differ in shape.
 */
#include "effects/restoration/MeasurementEchogram.h"

#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace velk::audio
{
const UUID NadrelProcessor::m_uuid = processor_ids::NadrelProcessor;

NadrelProcessor::NadrelProcessor()
{
    initializePresetHandling(this);
}

NadrelProcessor::~NadrelProcessor() = default;

// Allocates a new panel on each call and keeps no pointer to it here.
juce::Component* NadrelProcessor::createUserInterface()
{
    return new NadrelUI(this);
}

// The processor must not be null, since its sample rate and history length are read directly for
// the axis ranges.
NadrelUI::NadrelUI(NadrelProcessor* processor) : ProcessorUI(processor)
{
    auto label = [this](juce::Label& l, const char* name, const char* text, juce::Font font) {
        l.setName(name);
        l.setText(widgets::tr(text), juce::dontSendNotification);
        l.setFont(font);
        l.setJustificationType(juce::Justification::centredLeft);
        l.setEditable(false, false, false);
        l.setColour(juce::TextEditor::textColourId, juce::Colours::black);
        l.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        addAndMakeVisible(l);
    };
    header.setName("header");
    addAndMakeVisible(header);
    frequencyAxis.setName("spectrogramFrequencyAxis");
    addAndMakeVisible(frequencyAxis);
    timeAxis.setName("timeAxis");
    addAndMakeVisible(timeAxis);
    editor.setName("spectrogramCurveEditor");
    addAndMakeVisible(editor);
    label(echogramLabel, "echoGramLabel", "Echogram", juce::Font(15.0f, juce::Font::bold));
    learnButton.setTooltip(widgets::tr("Click to enable or disable the estimation of the correction filter."));
    learnButton.setButtonText(widgets::tr("Learn"));
    learnButton.addListener(this);
    addAndMakeVisible(learnButton);
    thresholdSlider.setRange(0.0, 1000.0, 1.0);
    thresholdSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    thresholdSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 48, 20);
    thresholdSlider.addListener(this);
    addAndMakeVisible(thresholdSlider);
    label(repetitionsLabel, "repetitionsLabel", "Repetitions:",
          juce::Font(13.0f, juce::Font::plain).withTypefaceStyle("Regular"));

    // The children are added before this, because the size change runs resized(), which places
    // them.
    setSize(panelWidth, panelHeight);
    // The displays are copied with the rest while they stay unchanged.
    layer.keepsQuietDisplays = true;
    header.attach(this);
    header.addListener(this);
    frequencyAxis.setPlacement(Axis::left);
    frequencyAxis.setTitle(widgets::tr("Spectral level (dB)"));
    frequencyAxis.setRange(0.0, processor->getInputFormat().sampleRate * 0.5);
    // The spectrogram is drawn with this same mapping, so the axis marks line up with its rows.
    frequencyAxis.setValueMapping(melMapping);
    timeAxis.setPlacement(Axis::bottom);
    timeAxis.setTitle(widgets::tr("Time (s)"));
    timeAxis.setRange(0.0, processor->historySeconds);
    editor.addListener(this);
    editor.setColour(0x2001401, juce::Colours::transparentBlack);
    updateParameterControls();
    displayTimer.startTimer(100);
}

NadrelUI::~NadrelUI()
{
    // The listeners are removed in this body while the child components still exist, as members
    // are destroyed only after it.
    displayTimer.stopTimer();
    header.removeListener(this);
    editor.removeListener(this);
    learnButton.removeListener(this);
    thresholdSlider.removeListener(this);
}

void NadrelUI::paint(juce::Graphics& g)
{
    layer.paint(g);
}

void NadrelUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    // Both axes reach 16 pixels past the editor at each end: this one spans y = 64 to h - 104
    // beside an editor spanning 80 to h - 120. Change their bounds together.
    frequencyAxis.setBounds(16, 64, 64, h - 168);
    timeAxis.setBounds(64, h - 120, w - 72, 48);
    editor.setBounds(80, 80, w - 104, h - 200);
    echogramLabel.setBounds(80, 60, w - 112, 16);
    learnButton.setBounds(16, h - 48, 104, 24);
    thresholdSlider.setBounds(248, h - 56, w - 272, 40);
    repetitionsLabel.setBounds(144, h - 48, 128, 24);
}

namespace
{
// The echo levels from each lag's summed ratio to the mean power (see
// echoCurve).
std::vector<float> echoLevels(const std::vector<double>& sums, int frameLength)
{
    std::vector<float> values(sums.size(), 0.0f);
    // A one-sided spectrum has frameLength / 2 + 1 bins, so the scale doubles the mean ratio per
    // bin. With a frame length of 2048 and one channel, a ratio of 0.5 in all 1025 bins sums to
    // 512.5 and gives 1.0; larger sums are clamped there.
    const double scale = 2.0 / (frameLength / 2 + 1);
    for (size_t u = 0; u < values.size(); ++u)
        values[u] = float(std::clamp(scale * sums[u], 0.0, 1.0));
    if (values.empty())
        return values;
    // Stretches the values so that the smallest becomes 0 while 1 stays 1: 0.2, 0.6, 1.0 turn into
    // 0, 0.5, 1. When the minimum is within 1e-6 of 1 the step is skipped, as it would divide by
    // almost zero.
    const float m = *std::min_element(values.begin(), values.end());
    if (1.0f - m >= 1e-6f)
        for (float& v : values)
            v = (v - m) * (1.0f / (1.0f - m));
    return values;
}
} // namespace

std::vector<float> NadrelUI::echoCurve(const std::vector<Signal32>& lagSpectra, const Signal32& meanPower,
                                       int frameLength, int lags)
{
    // One entry per lag, starting at zero; a negative count gives an empty curve instead of a huge
    // size. Lags without a spectrum keep their zero.
    std::vector<double> sums(static_cast<size_t>(std::max(lags, 0)), 0.0);
    if (meanPower.getData() == nullptr || meanPower.getNumOfSamples() == 0 || frameLength <= 0)
        return std::vector<float>(sums.size(), 0.0f);
    for (size_t u = 0; u < sums.size() && u < lagSpectra.size(); ++u)
    {
        const Signal32& e = lagSpectra[u];
        if (e.getData() == nullptr)
            continue;
        double sum = 0.0;
        // Only the channels and bins that both spectra have are summed, and the 1e-12 keeps a
        // silent bin from dividing by zero.
        for (int c = 0; c < std::min(e.getNumOfChannels(), meanPower.getNumOfChannels()); ++c)
            for (int k = 0; k < std::min(e.getNumOfSamples(), meanPower.getNumOfSamples()); ++k)
                sum += e.getReadPointer(c)[k] / (meanPower.getReadPointer(c)[k] + 1e-12f);
        sums[u] = sum;
    }
    return echoLevels(sums, frameLength);
}

void NadrelUI::refreshDisplay()
{
    auto* nadrel = dynamic_cast<NadrelProcessor*>(getProcessor());
    if (nadrel == nullptr)
        return;
    const double rate = nadrel->getInputFormat().sampleRate;
    // The handles are copied under the lock; the work is done after it.
    std::vector<Signal32> lags;
    Signal32 meanPower;
    int frameLength = 0, lagCount = 0;
    MapScale mel;
    {
        const std::lock_guard<std::recursive_mutex> lock(nadrel->getProcessingLock());
        lags = nadrel->lagEchoSpectra;
        meanPower = nadrel->meanPowerSpectrum;
        frameLength = nadrel->getFrameLength();
        lagCount = nadrel->historyLength;
        // The scale is copied too, so that the Mel mapping below can run without the lock.
        mel = nadrel->melScale;
    }
    std::vector<Signal32> shownSignals;
    shownSignals.reserve(lags.size() + 1);
    shownSignals.push_back(meanPower);
    shownSignals.insert(shownSignals.end(), lags.begin(), lags.end());
    // The editor's size is among the compared values, so a resize counts as a change even when the
    // spectra stay the same.
    shownFrom.collect({float(rate), float(frameLength), float(lagCount), float(editor.getWidth()),
                       float(editor.getHeight())},
                      shownSignals);
    if (!shownFrom.changed())
        return;
    // The Mel frames of the last tick keep their buffers (the editor holds
    // none of them); one ratio buffer serves every lag.
    size_t shown = 0;
    // The ratios' sums give the echo curve as echoCurve does, when every
    // lag with data has the mean power's shape.
    std::vector<double> sums(static_cast<size_t>(std::max(lagCount, 0)), 0.0);
    bool summed = meanPower.getData() != nullptr && meanPower.getNumOfSamples() > 0 && frameLength > 0;
    if (meanPower.getData() != nullptr && meanPower.getNumOfSamples() > 0)
        for (size_t u = 0; u < lags.size(); ++u)
        {
            const Signal32& e = lags[u];
            if (e.getData() == nullptr)
                continue;
            if (e.getNumOfSamples() != meanPower.getNumOfSamples()
                || e.getNumOfChannels() != meanPower.getNumOfChannels())
            {
                // A lag of another shape gets no spectrogram frame, and the whole curve is then
                // left to echoCurve, which handles the common part.
                summed = false;
                continue;
            }
            Signal32& ratio = ratioScratch;
            // The scratch buffer is reused only if nobody else holds it and its shape fits;
            // writing into a shared one would change the other holder's data.
            if (ratio.getData() == nullptr || ratio.getData().use_count() != 1
                || ratio.getNumOfChannels() != e.getNumOfChannels() || ratio.getNumOfSamples() != e.getNumOfSamples())
                ratio = Signal32(e.getNumOfChannels(), e.getNumOfSamples());
            double sum = 0.0;
            for (int c = 0; c < e.getNumOfChannels(); ++c)
            {
                const float *from = e.getReadPointer(c), *mean = meanPower.getReadPointer(c);
                float* to = ratio.getWritePointer(c);
                const int n = e.getNumOfSamples();
                // The divisions in one pass the compiler vectorises, the
                // sum in order in another.
                for (int k = 0; k < n; ++k)
                    to[k] = from[k] / (mean[k] + 1e-12f);
                for (int k = 0; k < n; ++k)
                    sum += to[k];
            }
            // Lags beyond the history length still get a frame but do not enter the curve.
            if (u < sums.size())
                sums[u] = sum;
            if (melFrames.size() <= shown)
                melFrames.emplace_back();
            mel.apply(ratio, melFrames[shown++]);
        }
    // Drops frames left from an earlier, longer tick: after 10 frames and now 8, the last two go.
    // Without mean power, none remain.
    melFrames.resize(shown);
    editor.setBackgroundSpectrogram(melFrames, types::Range<float>(-12.0f, 0.0f), melMapping,
                                    types::Range<float>(0.0f, float(rate * 0.5)), rate);
    const auto values = summed ? echoLevels(sums, frameLength) : echoCurve(lags, meanPower, frameLength, lagCount);
    // At least one sample is allocated, so a history length of zero yields a single 0.
    Signal32 curve(1, std::max(int(values.size()), 1), 0.0f);
    std::copy(values.begin(), values.end(), curve.getWritePointer(0));
    editor.setCurveAndRepaint(0, Curve(curve, juce::Colours::white, juce::Colours::transparentBlack, 1.5f));
}
} // namespace velk::audio
