/*
 * Runs the filter removal panel: it lays out the controls, writes user edits into the processor's
 * parameters and draws the correction filter, the spectra and the emphasis curve. The parameters
 * hold the emphasis points; editor handles and the curve are rebuilt from them in 0 … 1
 * coordinates, logarithmic in frequency. Active points sit in the lowest slots in ascending
 * frequency, an order made by sortHandles and relied on while dragging. A timer fetches filter and
 * spectra under the processing lock and builds the curves after releasing it. The two display
 * ranges are properties, and a change to either reaches axis, button and grid through
 * onPropertyChanged.
 */
#include "effects/restoration/FilterRemovalUI.h"

#include "core/dsp/Interpolation.h"
#include "effects/restoration/FilterRemovalEffect.h"
#include "effects/restoration/FilterRemovalFiles.h"
#include "ui/panels/NumberMenu.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/NativeFileChooser.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <tuple>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;
using DC = Deconvolution;

// juce::Colour takes alpha first, so the leading 40 makes both fills about a quarter opaque (64 of
// 255) and lets overlapping curves show through.
const juce::Colour correctionLine(0xFFEEAC18), inputFill(0x40FFAACC), outputFill(0x40AAFFCC);
const juce::Colour handleColour(0xFF69A62A);
constexpr int gainMenuId = 0x3000, analyzerMenuId = 0x3100;

// Each point is spread over three parameters, found by adding its number to a base index. This
// needs the indices of one kind to be consecutive for all numPoints points.
int pointActive(int k) { return DC::PointActiveIndex + k; }
int pointFrequency(int k) { return DC::PointFrequencyIndex + k; }
int pointLevel(int k) { return DC::PointLevelIndex + k; }

// The range menu shows lower limits, so a stored 24 is listed as -24. The order is kept, and an
// index into the result is also an index into the input.
std::vector<int> negated(const int* values, size_t count)
{
    std::vector<int> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(-values[i]);
    return out;
}
} // namespace

// The children are set up first, then the size, the ranges and the axes. Control values, handles
// and curve follow once these exist, and the timer starts last.
LustrenUI::LustrenUI(LustrenProcessor* processor) : ProcessorUI(processor), lustren(processor)
{
    auto label = [this](juce::Label& l, const char* name, const char* text) {
        l.setName(name);
        l.setText(widgets::tr(text), juce::dontSendNotification);
        l.setFont(juce::Font(13.0f, juce::Font::plain).withTypefaceStyle("Regular"));
        l.setJustificationType(juce::Justification::centredTop);
        l.setEditable(false, false, false);
        addAndMakeVisible(l);
    };
    // Registers the panel as listener as well; the link between a knob and its parameter is made
    // later, in updateParameterControls.
    auto knob = [this](ProcessorParameterSlider& s, const char* tooltip) {
        s.setTooltip(widgets::tr(tooltip));
        s.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        s.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 66, 20);
        s.addListener(this);
        addAndMakeVisible(s);
    };
    auto button = [this](juce::Button& b, const char* text, const char* tooltip) {
        b.setButtonText(widgets::tr(text));
        b.setTooltip(widgets::tr(tooltip));
        b.addListener(this);
        addAndMakeVisible(b);
    };
    targetGroup.setText(widgets::tr("Target EQ profile"));
    addAndMakeVisible(targetGroup);
    estimationGroup.setText(widgets::tr("Filter estimation"));
    addAndMakeVisible(estimationGroup);
    editor.setName("filterCurveEditor");
    addAndMakeVisible(editor);
    knob(masterGainSlider, "The master gain in dB");
    label(masterGainLabel, "masterGainLabel", "Master gain (dB):\n");
    gainAxis.setName("gainAxis");
    addAndMakeVisible(gainAxis);
    frequencyAxis.setName("frequencyAxis");
    addAndMakeVisible(frequencyAxis);
    spectrumAxis.setName("spectrumAxis");
    addAndMakeVisible(spectrumAxis);
    knob(filterLengthSlider, "Length of the deconvolution filter in milliseconds");
    label(filterLengthLabel, "detailsSlider", "Filter\nlength (ms)");
    button(saveButton, "Save...", "Save the correction filter to a file");
    button(loadTargetButton, "Load...", "Loads a target filter from file");
    button(emphasisToggle, "Enable emphasis curve",
           "Show or hide an emphasis curve in the filter curve display that allows you to choose a weighting for "
           "the correction filters.");
    label(thresholdLabel, "estimationThresholdLabel", "Signal level\nthreshold (dB)");
    // Its second line needs the caption's whole width: with the usual side
    // insets "(dB)" would wrap onto a third line under the knob.
    thresholdLabel.setBorderSize({1, 0, 1, 0});
    knob(thresholdSlider, "The source filter is only estimated when the signal level is above the threshold level");
    button(analyzerToggle, "Enable spectrum analyzer", "Show or hide the real-time spectrum analyzers");
    button(learnButton, "Learn", "Click to enable or disable the estimation of the correction filter.");
    button(gainRangeButton, "-18", "Click to modify the maximum and minimum gain");
    button(analyzerRangeButton, "-90", "Click to modify the minimum spectral level in the analyzer");
    targetBox.setTooltip(widgets::tr("Allows you to choose the desired frequency distribution. You can optimize for "
                                     "music or speech. The automatic mode extracts the frequency distribution from "
                                     "the input audio or you can use custom profiles based on measurement."));
    targetBox.setEditableText(false);
    targetBox.setJustificationType(juce::Justification::centredLeft);
    targetBox.setTextWhenNothingSelected({});
    targetBox.setTextWhenNoChoicesAvailable(widgets::tr("(no choices)"));
    // Ids start at 1 because juce::ComboBox reserves 0 for no selection. The zero-based position
    // is what gets exchanged with the target model parameter, so the texts have to stay in the
    // order of its values.
    int item = 1;
    for (const char* text : {"Automatic", "Music", "Music (dark)", "Music (less harsh)", "Speech", "Custom"})
        targetBox.addItem(widgets::tr(text), item++);
    targetBox.addListener(this);
    addAndMakeVisible(targetBox);
    header.setName("header");
    addAndMakeVisible(header);
    button(loadSourceButton, "Load...", "Loads a source correction filter from a file");

    // Gives the editor its width before the first emphasis curve is computed, which takes one
    // value per pixel of that width.
    setSize(panelWidth, panelHeight);
    // A range that is already present is kept. The default of 24 has to agree with the fallback in
    // gainRange.
    if (!hasProperty(GainRangeProperty))
        setProperty(GainRangeProperty, 24.0f, true);
    gainAxis.setPlacement(Axis::left);
    gainAxis.setTitle(widgets::tr("Gain correction (dB)"));
    gainAxis.setMarkerInset(21);
    if (!hasProperty(AnalyzerRangeProperty))
        setProperty(AnalyzerRangeProperty, 90.0f, true);
    spectrumAxis.setPlacement(Axis::right);
    spectrumAxis.setTitle(widgets::tr("Spectral level (dB)"));
    spectrumAxis.setMarkerInset(21);
    frequencyAxis.setPlacement(Axis::bottom);
    // The axis has to be logarithmic like xOfFrequency, or its markers would not line up with the
    // curves and handles.
    frequencyAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    frequencyAxis.setTitle(widgets::tr("Frequency (Hz)"));
    frequencyAxis.setMarkerInset(21);
    editor.selectionEnabled = true;
    editor.crosshairEnabled = true;
    editor.addListener(this);
    editor.setColour(0x2001401, juce::Colours::transparentBlack);
    // The display is copied with the rest while it stays unchanged, and
    // composes its own picture while the spectra move.
    layer.keepsQuietDisplays = true;
    editor.composedPaint = true;
    header.attach(this);
    header.addListener(this);
    updateParameterControls();
    editor.horizontalMargin = 5.0f;
    editor.verticalMargin = 5.0f;
    updateEmphasisHandles();
    updateEmphasisGrid();
    // Redraws the correction curve and the spectra about 20 times a second.
    displayTimer.startTimer(50);
}

// The timer is stopped and the panel unregistered while all members still exist, so no callback
// reaches a panel that is partly destroyed.
LustrenUI::~LustrenUI()
{
    displayTimer.stopTimer();
    header.removeListener(this);
    editor.removeListener(this);
}

float LustrenUI::gainRange() const
{
    return getProperty<float>(GainRangeProperty, 24.0f);
}

float LustrenUI::analyzerRange() const
{
    return getProperty<float>(AnalyzerRangeProperty, 90.0f);
}

// The number of decades from 20 Hz to half the sample rate: log10(24000 / 20), about 3.08, at 48
// kHz. The lower bound just above 20 keeps the result positive even at a sample rate of 0, because
// xOfFrequency divides by it.
double LustrenUI::frequencySpan() const
{
    return std::log10(std::max(getCurrentSampleRate() * 0.5, 20.000001) / 20.0);
}

// Maps 20 Hz to 0 and half the sample rate to 1; at 48 kHz, 1000 Hz lies at 1.699 / 3.079, about
// 0.55. The result is not limited: frequencies below 20 Hz come out negative and callers clamp
// where they need to. The floor of 1e-9 keeps a zero frequency out of the logarithm.
double LustrenUI::xOfFrequency(double f) const
{
    return std::log10(std::max(f, 1e-9) / 20.0) / frequencySpan();
}

// The inverse of xOfFrequency at the same sample rate: x = 0.5 at 48 kHz gives 20 * sqrt(1200),
// about 693 Hz.
double LustrenUI::frequencyOfX(double x) const
{
    return 20.0 * std::pow(10.0, x * frequencySpan());
}

void LustrenUI::paint(juce::Graphics& g)
{
    layer.paint(g);
}

void LustrenUI::paintPanel(juce::Graphics& g)
{
    const int h = getHeight();
    paintBackground(g, getWidth(), h);
    // The swatches share their fill constants with the curves of refreshDisplay, so legend and
    // display change colour together. The rows lie 16 pixels apart.
    const struct
    {
        int y;
        juce::Colour fill;
        const char* text;
    } legend[] = {{h - 168, inputFill, "Input"}, {h - 152, outputFill, "Output"}};
    for (const auto& row : legend)
    {
        g.setColour(row.fill);
        g.fillRect(674, row.y, 12, 12);
        g.setColour(juce::Colour(0x4DFFFFFF));
        g.drawRect(674, row.y, 12, 12, 1);
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(12.0f, juce::Font::plain));
        g.drawText(widgets::tr(row.text), 690, row.y - 2, 45, 16, juce::Justification::centredLeft, true);
    }
}

void LustrenUI::resized()
{
    ProcessorUI::resized();
    // Positions in the lower part count from the bottom edge, so a change in height goes to the
    // editor and its side axes.
    const int w = getWidth(), h = getHeight();
    targetGroup.setBounds(360, h - 160, 304, 96);
    estimationGroup.setBounds(16, h - 160, 328, 152);
    editor.setBounds(48, 56, w - 104, h - 260);
    masterGainSlider.setBounds(672, h - 92, 72, 80);
    masterGainLabel.setBounds(664, h - 124, 88, 32);
    // The axes reach 16 pixels beyond the editor at both ends: this one spans 40 … h - 188 where
    // the editor spans 56 … h - 204, and the frequency axis spans 32 … w - 40 against 48 … w - 56.
    // Moving the editor means moving all three axes with it.
    gainAxis.setBounds(8, 40, 40, h - 228);
    frequencyAxis.setBounds(32, h - 204, w - 72, 40);
    spectrumAxis.setBounds(w - 56, 40, 52, h - 228);
    filterLengthSlider.setBounds(248, h - 96, 72, 72);
    filterLengthLabel.setBounds(240, h - 128, 88, 32);
    saveButton.setBounds(32, h - 52, 104, 24);
    loadTargetButton.setBounds(560, h - 124, 88, 24);
    emphasisToggle.setBounds(356, h - 58, 296, 24);
    thresholdLabel.setBounds(152, h - 128, 88, 32);
    thresholdSlider.setBounds(160, h - 96, 72, 72);
    analyzerToggle.setBounds(356, h - 34, 296, 24);
    learnButton.setBounds(32, h - 124, 104, 24);
    gainRangeButton.setBounds(17, h - 217, 26, 18);
    analyzerRangeButton.setBounds(w - 50, h - 217, 32, 18);
    targetBox.setBounds(376, h - 124, 168, 24);
    header.setBounds(0, 0, w, 48);
    loadSourceButton.setBounds(32, h - 88, 104, 24);
}

// Brings the controls into line with the processor; the constructor, a filter load and most button
// clicks end up here. Toggle states are set without notification, so this does not come back as a
// click.
void LustrenUI::updateParameterControls()
{
    learnButton.setToggleState(std::lround(lustren->getParameterValue(DC::EstimationModeIndex)) == DC::Learn,
                               juce::dontSendNotification);
    bool haveTarget = false;
    {
        // Held just for the look at the target filter, and released before the work on the
        // components.
        const Lock lock(lustren->getProcessingLock());
        haveTarget = lustren->targetFilter.getData() != nullptr && lustren->targetFilter.getNumOfSamples() > 0;
    }
    // 6 is the id of "Custom", the last text added in the constructor. It can be chosen once a
    // target filter is present.
    targetBox.setItemEnabled(6, haveTarget);
    // The box follows the parameter silently: only a user's choice writes it.
    targetBox.setSelectedItemIndex(int(std::lround(lustren->getParameterValue(DC::TargetModelIndex))),
                                   juce::dontSendNotification);
    filterLengthSlider.attach(lustren, DC::FilterLengthIndex);
    thresholdSlider.attach(lustren, DC::EstimationThresholdIndex);
    masterGainSlider.attach(lustren, DC::MasterGainIndex);
    analyzerToggle.setToggleState(lustren->getParameterValue(DC::EnableAnalyzersIndex) > 0.5f,
                                  juce::dontSendNotification);
    emphasisToggle.setToggleState(lustren->getParameterValue(DC::EnableEmphasisIndex) > 0.5f,
                                  juce::dontSendNotification);
    updateEmphasisGrid();
    updateEmphasisHandles();
    // Taken anew on each call, since the upper end follows the sample rate.
    frequencyAxis.setRange(20.0, getCurrentSampleRate() * 0.5);
    frequencyAxis.repaint();
}

void LustrenUI::getPersistentProperties(std::vector<std::pair<int, std::string>>& list)
{
    // The base class's entries stay in the list and the two ranges are added to them.
    ProcessorUI::getPersistentProperties(list);
    list.emplace_back(GainRangeProperty, "GainRange");
    list.emplace_back(AnalyzerRangeProperty, "AnalyzerRange");
}

// The one place where a new range takes effect: the menu in buttonClicked merely sets the property
// and leaves the display to this method.
void LustrenUI::onPropertyChanged(int id, const Variant& value)
{
    ProcessorUI::onPropertyChanged(id, value);
    if (id == GainRangeProperty)
        updateGainRange();
    else if (id == AnalyzerRangeProperty)
        updateAnalyzerRange();
}

void LustrenUI::updateGainRange()
{
    // A range of 24 gives an axis of -24 … 24 and the button text "-24", the lower limit.
    const float g = gainRange();
    gainAxis.setRange(-g, g);
    gainRangeButton.setButtonText(juce::String(-int(std::lround(g))));
    updateEmphasisGrid();
}

void LustrenUI::updateAnalyzerRange()
{
    const float x = analyzerRange();
    // Full scale stays at the top: a range of 90 gives -90 … 0 and the button text "-90".
    spectrumAxis.setRange(-x, 0.0);
    analyzerRangeButton.setButtonText(juce::String(-int(std::lround(x))));
    updateEmphasisGrid();
}

void LustrenUI::updateEmphasisGrid()
{
    const double n = getCurrentSampleRate() / 2.0;
    std::vector<float> vertical;
    // Half the sample rate has to exceed 20 Hz, or the divisor log10(n / 20) would be zero or
    // negative. Otherwise there are no vertical lines.
    if (n > 20.0)
    {
        double step = 10.0;
        for (double f = 20.0; f < n; f += step)
        {
            vertical.push_back(float(std::log10(f / 20.0) / std::log10(n / 20.0)));
            // Widens the step at each power of ten: lines fall on 20, 30 … 100, then 200, 300 …
            // 1000, then 2000 and so on. At 100 the step of 10 satisfies 10 * 10 <= 100 and
            // becomes 100.
            if (10.0 * step <= f)
                step *= 10.0;
        }
    }
    // The inner lines at sixths of the height meet markers of both axes, which divide the height
    // into 6 or 12 steps.
    editor.yGrid = {1.0f / 6.0f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 5.0f / 6.0f};
    editor.xGrid = vertical;

    gainAxis.setCustomMarkers(gainMarkers(gainRange()));
    spectrumAxis.setCustomMarkers(levelMarkers(analyzerRange()));
    editor.repaint();
}

std::list<Axis::Marker> LustrenUI::gainMarkers(double g)
{
    // Labels are rounded to whole numbers, so small ranges get fewer of them: a range of 3 is
    // marked -3, -2 … 3. With 12 steps a range of 24 is marked -24, -20 … 24.
    const int steps = g < 6.0 ? 6 : 12;
    std::list<Axis::Marker> list;
    for (int i = 0; i <= steps; ++i)
    {
        const double p = double(i) / steps;
        list.push_back({juce::String(int(std::lround(g * (2.0 * p - 1.0)))), float(p)});
    }
    return list;
}

std::list<Axis::Marker> LustrenUI::levelMarkers(double x)
{
    // 90 does not divide evenly by 12, so it gets 6 steps of 15: -90, -75 … 0. A range of 60 gets
    // 12 steps of 5. The exact comparison works because 90 is represented exactly as a float.
    const int steps = x == 90.0 ? 6 : 12;
    std::list<Axis::Marker> list;
    for (int i = 0; i <= steps; ++i)
    {
        const double p = double(i) / steps;
        list.push_back({juce::String(int(std::lround((p - 1.0) * x))), float(p)});
    }
    return list;
}

void LustrenUI::updateEmphasisHandles()
{
    const bool enabled = lustren->getParameterValue(DC::EnableEmphasisIndex) > 0.5f;
    for (int k = 0; k < DC::numPoints; ++k)
    {
        // Switching the emphasis off removes the handles but leaves the point parameters alone, so
        // the same points return when it is switched on again.
        if (!enabled || lustren->getParameterValue(pointActive(k)) <= 0.5f)
        {
            editor.removeHandle(k);
            continue;
        }
        CurveEditor::Handle h;
        // An existing handle is taken over with its other fields, and just position and
        // selectability are written again; a new one gets its look here.
        if (editor.handles.contains(k))
            h = editor.handles[k];
        else
        {
            h.size = 10.0f;
            h.shape = CurveEditor::Handle::square;
            h.rotation = 2;
            h.colour = handleColour;
        }
        // Levels are stored in percent and drawn in 0 … 1, so 50 becomes 0.5.
        h.x = float(xOfFrequency(lustren->getParameterValue(pointFrequency(k))));
        h.y = lustren->getParameterValue(pointLevel(k)) / 100.0f;
        h.selectable = true;
        editor.handles.set(k, h);
    }
    updateEmphasisCurve();
}

void LustrenUI::updateEmphasisCurve()
{
    if (lustren->getParameterValue(DC::EnableEmphasisIndex) <= 0.5f)
    {
        editor.removeCurve(emphasisCurveId);
        return;
    }
    std::vector<Coordinate2D> points;
    // Points are taken in slot order, which sortHandles makes ascending in frequency.
    for (int k = 0; k < DC::numPoints; ++k)
        if (lustren->getParameterValue(pointActive(k)) > 0.5f)
            points.push_back({xOfFrequency(lustren->getParameterValue(pointFrequency(k))),
                              lustren->getParameterValue(pointLevel(k)) / 100.0});
    // Without an active point a single one at level 1.0, that is 100 %, is used, so the
    // interpolation is not built from an empty list.
    if (points.empty())
        points.push_back({0.5, 1.0});
    const TrigonometricInterpolation curve(points);
    // At least 2, because the positions below are divided by w - 1. The values then run from x = 0
    // to x = 1 inclusive.
    const int w = std::max(editor.getWidth(), 2);
    juce::Array<float> values;
    for (int j = 0; j < w; ++j)
        values.add(float(curve.evaluate(double(j) / double(w - 1))));
    editor.setCurve(emphasisCurveId, Curve(values, juce::Colours::white, juce::Colours::transparentBlack));
}

// Moves the active points into slots 0, 1, 2 … by ascending frequency and switches the remaining
// slots off. With slot 0 at 1000 Hz, slot 1 off and slot 2 at 200 Hz, slot 0 ends up at 200 Hz,
// slot 1 at 1000 Hz and slot 2 off. Handle ids equal slot numbers, so callers have to run
// updateEmphasisHandles afterwards.
void LustrenUI::sortHandles()
{
    // The values are collected before the first write, because writing a slot would overwrite a
    // point that is still to be read.
    std::vector<std::pair<float, float>> active;
    for (int k = 0; k < DC::numPoints; ++k)
        if (lustren->getParameterValue(pointActive(k)) > 0.5f)
            active.emplace_back(lustren->getParameterValue(pointFrequency(k)), lustren->getParameterValue(pointLevel(k)));
    // Stable, so points at the same frequency keep their relative order.
    std::stable_sort(active.begin(), active.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int k = 0; k < DC::numPoints; ++k)
    {
        if (k < int(active.size()))
        {
            lustren->setParameterValue(pointActive(k), 1.0f, nullptr, true);
            lustren->setParameterValue(pointFrequency(k), active[size_t(k)].first, nullptr, true);
            lustren->setParameterValue(pointLevel(k), active[size_t(k)].second, nullptr, false);
        }
        else
            lustren->setParameterValue(pointActive(k), 0.0f, nullptr, true);
    }
}

// Turns linear magnitudes, evenly spaced in frequency, into a curve logarithmic in frequency and
// in dB, where lo maps to 0 and hi to 1. Channels are averaged. Missing data or a width of 0
// yields a curve with its colours but no points. hi has to differ from lo, and the sample rate has
// to be above 40 Hz for the span to be positive.
Curve LustrenUI::createCurve(const Signal32& spectrum, juce::Colour line, juce::Colour fill, int points, float lo,
                             float hi) const
{
    Curve curve;
    curve.lineColour = line;
    curve.fillColour = fill;
    curve.thickness = 1.5f;
    const int B = spectrum.getNumOfSamples(), C = spectrum.getNumOfChannels();
    if (spectrum.getData() == nullptr || B <= 0 || C <= 0 || points <= 0)
        return curve;
    const double sr = getCurrentSampleRate();
    // The factor between neighbouring steps, chosen so that the given number of steps leads from
    // 20 Hz to half the sample rate. At 48 kHz and 600 points it is 1200^(1/600), about 1.0118.
    const double r = std::pow(sr / 40.0, 1.0 / points);
    const double d = sr / 2.0 + 1.0;
    // With 1024 bins at 48 kHz, 1000 Hz gives 1000 / 24001 * 1024, about 42.7, hence bin 43. The
    // limit keeps the highest frequencies inside the last bin.
    auto binOf = [&](double f) { return juce::jlimit(0, B - 1, int(std::lround(f / d * B))); };
    auto meanAt = [&](int k) {
        double sum = 0.0;
        for (int c = 0; c < C; ++c)
            sum += spectrum.getReadPointer(c)[k];
        return sum / C;
    };
    double f = 20.0;
    int u = binOf(f);
    bool first = true;
    const double span = std::log10((sr / 2.0) / 20.0);
    for (int i = 0; i < points; ++i)
    {
        const double g = f * r;
        const int b = binOf(g);
        // At low frequencies several steps share a bin and would draw a staircase, so a point is
        // added once the bin changes. The first step adds one regardless, which starts the curve
        // at x = 0.
        if (b != u || first)
        {
            // At high frequencies one step crosses many bins. Taking the largest of u … b - 1
            // keeps a narrow peak visible that sampling one bin could miss.
            double top = meanAt(u);
            for (int k = u + 1; k < b; ++k)
                top = std::max(top, meanAt(k));
            // With lo = -90 and hi = 0 a magnitude of 0.1 is -20 dB and lands at 70 / 90, about
            // 0.78.
            curve.points.add({float(std::log10(f / 20.0) / span), float((20.0 * std::log10(top) - lo) / (hi - lo))});
            u = b;
            first = false;
        }
        f = g;
    }
    return curve;
}

// Called by the timer. The correction curve is drawn whether or not the analyzers are on, and
// scaled to the gain axis; the spectra are scaled to the level axis on the right.
void LustrenUI::refreshDisplay()
{
    const float G = gainRange(), A = analyzerRange();
    Signal32 correction, input, output;
    {
        const Lock lock(lustren->getProcessingLock());
        correction = lustren->correctionMagnitudes;
    }
    const int width = std::max(editor.getWidth(), 1);
    // Without magnitudes the curve already in the editor is left as it is.
    if (correction.getData() != nullptr && correction.getNumOfSamples() > 0)
        editor.setCurveAndRepaint(correctionCurveId,
                                  createCurve(correction, correctionLine, juce::Colours::transparentBlack, width, -G, G));
    if (lustren->getParameterValue(DC::EnableAnalyzersIndex) <= 0.5f)
    {
        editor.removeCurve(inputCurveId);
        editor.removeCurve(outputCurveId);
    }
    else
    {
        {
            // Input and output are taken under one lock, so that they cannot come from different
            // moments of the processing.
            const Lock lock(lustren->getProcessingLock());
            input = lustren->inputSpectrum;
            output = lustren->outputSpectrum;
        }
        if (input.getData() != nullptr && input.getNumOfSamples() > 0 && output.getData() != nullptr
            && output.getNumOfSamples() > 0)
        {
            // 0x4C is 76 of 255, a white outline of about 30 % opacity.
            const auto line = juce::Colours::white.withAlpha(juce::uint8(0x4C));
            // Jagged, about a point a pixel: drawn column by column.
            for (const auto& [id, spectrum, fill] : {std::tuple{inputCurveId, &input, inputFill},
                                                     std::tuple{outputCurveId, &output, outputFill}})
            {
                auto curve = createCurve(*spectrum, line, fill, width, -A, 0.0f);
                curve.columns = true;
                editor.setCurveAndRepaint(id, curve);
            }
        }
    }
}

void LustrenUI::getCursorInfoFromPoint(CurveEditor*, juce::Point<float> p, juce::String& text)
{
    // Vertical positions are read on the gain scale, not on the spectral one: with a range of 24
    // the height 0.75 reads (1.5 - 1) * 24 = 12 dB.
    text = juce::String::formatted("%.1f Hz, %.1f dB", frequencyOfX(p.x), (2.0 * p.y - 1.0) * gainRange());
}

void LustrenUI::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    // Stored once before the first movement, so that one undo step covers the drag.
    lustren->storeUndoState();
}

void LustrenUI::backGroundDoubleClick(CurveEditor*, juce::Point<float> p)
{
    if (lustren->getParameterValue(DC::EnableEmphasisIndex) <= 0.5f)
        return;
    // Uses the first free slot, whatever its place in the frequency order, and lets sortHandles
    // put the point where it belongs. When all slots are taken the double click does nothing.
    for (int k = 0; k < DC::numPoints; ++k)
        if (lustren->getParameterValue(pointActive(k)) <= 0.5f)
        {
            lustren->setParameterValue(pointActive(k), 1.0f, nullptr, true);
            lustren->setParameterValue(pointFrequency(k), float(frequencyOfX(p.x)), nullptr, true);
            lustren->setParameterValue(pointLevel(k), 100.0f * p.y, nullptr, true);
            sortHandles();
            updateEmphasisHandles();
            return;
        }
}

void LustrenUI::handleDoubleClick(CurveEditor*, int id, CurveEditor::Handle&)
{
    if (id < 0 || id >= DC::numPoints)
        return;
    // Switching the point off leaves a gap, which sortHandles closes: after slot 1 of three is
    // removed, the former slot 2 becomes slot 1. The handles then have to be rebuilt, as their ids
    // refer to the new slots.
    lustren->setParameterValue(pointActive(id), 0.0f, nullptr, true);
    sortHandles();
    updateEmphasisHandles();
}

void LustrenUI::handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle)
{
    if (id < 0 || id >= DC::numPoints)
        return;
    // The parameters still hold the place before this movement while the handle already has the
    // new one; the difference is the shift wanted for the group.
    const double qx = xOfFrequency(lustren->getParameterValue(pointFrequency(id)));
    const double qy = lustren->getParameterValue(pointLevel(id)) / 100.0;
    double dx = handle.x - qx, dy = handle.y - qy;
    juce::Array<int> selected = editor.getSelectedHandleIds();
    // A handle can be dragged without being selected, and it has to move all the same.
    if (!selected.contains(id))
        selected.add(id);
    auto xOfPoint = [this](int k) { return xOfFrequency(lustren->getParameterValue(pointFrequency(k))); };
    // The group moves as one: each handle limits the shift for all.
    for (const int s : selected)
    {
        if (s < 0 || s >= DC::numPoints)
            continue;
        const double hx = xOfPoint(s), hy = lustren->getParameterValue(pointLevel(s)) / 100.0;
        double nx = juce::jlimit(0.0, 1.0, hx + dx);
        // The slot below is used without asking whether it is active, since sortHandles leaves no
        // gaps beneath an active point; the slot above may be unused and is checked. Neighbours
        // count at their present position even when they are selected too. With points at 0.2, 0.5
        // and 0.6, moving the middle one by 0.3 stops at 0.6.
        if (s > 0)
            nx = std::max(nx, xOfPoint(s - 1));
        if (s < DC::numPoints - 1 && lustren->getParameterValue(pointActive(s + 1)) > 0.5f)
            nx = std::min(nx, xOfPoint(s + 1));
        const double ny = juce::jlimit(0.0, 1.0, hy + dy);
        // The reduced shift is what the next handle starts from, so after the loop it suits the
        // whole selection. At a level of 90 % an upward shift of 0.2 shrinks to 0.1 for the group.
        dx = nx - hx;
        dy = ny - hy;
    }
    // The handle is passed by reference, so this puts the dragged one at its limited position in
    // place of the mouse's.
    handle.x = float(qx + dx);
    handle.y = float(qy + dy);
    for (int i = 0; i < selected.size(); ++i)
    {
        const int s = selected[i];
        if (s < 0 || s >= DC::numPoints)
            continue;
        // Read before the writes below, which change the very parameters it comes from.
        const double x = xOfPoint(s) + dx;
        const float level = lustren->getParameterValue(pointLevel(s)) + float(100.0 * dy);
        lustren->setParameterValue(pointActive(s), 1.0f, this, false);
        lustren->setParameterValue(pointFrequency(s), float(frequencyOfX(x)), this, false);
        lustren->setParameterValue(pointLevel(s), level, this, i == selected.size() - 1);
        // The dragged handle was set through its reference above; the others have to be moved in
        // the editor here.
        if (s != id && editor.handles.contains(s))
        {
            CurveEditor::Handle moved = editor.handles[s];
            moved.x = float(x);
            moved.y = level / 100.0f;
            editor.handles.set(s, moved);
        }
    }
    updateEmphasisCurve();
    // The text shows the level in percent, unlike the dB of getCursorInfoFromPoint, because a
    // handle sets an emphasis and not a gain.
    editor.cursorInfo = juce::String::formatted("%.1f Hz, %.1f %%", frequencyOfX(handle.x), 100.0 * handle.y);
}

void LustrenUI::showError(const std::string& message)
{
    // Returns at once and leaves the message box open. The text is decoded as UTF-8, since it may
    // contain a file name outside ASCII.
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, widgets::tr("Error occurred"),
                                           juce::String::fromUTF8(message.c_str()), widgets::tr("OK"));
}

void LustrenUI::loadFilter(bool source)
{
    ui::NativeFileChooser chooser(widgets::tr("Please select the filter file you want to load...").toStdString(),
                                  files::File(), files::FileFilter("Filter files", "filter"));
    chooser.initialDirectory = filterfiles::defaultFolder().string();
    // The panel may be deleted while the chooser is open. The pointer then turns null, and the
    // check below returns before a member is used; a cancelled dialog leaves the same way.
    juce::Component::SafePointer<LustrenUI> safe(this);
    if (!chooser.show(ui::FileChooserMode::openFile, nullptr) || chooser.results.empty() || safe == nullptr)
        return;
    std::string message;
    if (!lustren->loadFilterFile(chooser.results.front(), !source, message))
        showError(message);
    // Run after a failure as well as a success. A loaded target enables the "Custom" entry, and a
    // loaded source turns the Learn button off.
    updateParameterControls();
}

void LustrenUI::saveFilter()
{
    ui::NativeFileChooser chooser(
        widgets::tr("Please choose a file name for the filter you want to save...").toStdString(), files::File(),
        files::FileFilter("Filter files", "filter"));
    chooser.initialDirectory = filterfiles::defaultFolder().string();
    juce::Component::SafePointer<LustrenUI> safe(this);
    if (!chooser.show(ui::FileChooserMode::saveFile, nullptr) || chooser.results.empty() || safe == nullptr)
        return;
    std::string message;
    // Saving changes no parameter, so the controls need no refresh here.
    if (!lustren->saveFilterFile(chooser.results.front(), message))
        showError(message);
}

void LustrenUI::buttonClicked(juce::Button* button)
{
    // Stored before the branches, so that undo returns to the state ahead of the click.
    lustren->storeUndoState();
    if (button == &saveButton)
        saveFilter();
    else if (button == &loadTargetButton)
        loadFilter(false);
    else if (button == &emphasisToggle)
    {
        // The emphasis and analyzer switches copy the button's toggle state into the parameter.
        // Learn works the other way round: it inverts the parameter, and the button's state
        // follows in updateParameterControls.
        lustren->setParameterValue(DC::EnableEmphasisIndex, emphasisToggle.getToggleState() ? 1.0f : 0.0f, nullptr,
                                   true);
        updateEmphasisHandles();
    }
    else if (button == &analyzerToggle)
        lustren->setParameterValue(DC::EnableAnalyzersIndex, analyzerToggle.getToggleState() ? 1.0f : 0.0f, nullptr,
                                   true);
    else if (button == &learnButton)
    {
        const bool learning = std::lround(lustren->getParameterValue(DC::EstimationModeIndex)) == DC::Learn;
        lustren->setParameterValue(DC::EstimationModeIndex, float(learning ? DC::Hold : DC::Learn), nullptr, true);
    }
    else if (button == &gainRangeButton || button == &analyzerRangeButton)
    {
        const bool gain = button == &gainRangeButton;
        const auto& values = gain ? std::vector<int>(LustrenEditorConstants::gainRanges.begin(),
                                                     LustrenEditorConstants::gainRanges.end())
                                  : std::vector<int>(LustrenEditorConstants::analyzerRanges.begin(),
                                                     LustrenEditorConstants::analyzerRanges.end());
        juce::Component::SafePointer<LustrenUI> safe(this);
        // The menu reports an index later, possibly after this method has returned, so the lambda
        // holds its own copy of the values and a pointer that turns null with the panel. The
        // labels are negative, but the positive value at the same index goes into the property.
        NumberMenu::show(negated(values.data(), values.size()), *button, gain ? gainMenuId : analyzerMenuId,
                         [safe, values, gain](int index) {
                             if (safe == nullptr || index < 0 || index >= int(values.size()))
                                 return;
                             safe->setProperty(gain ? GainRangeProperty : AnalyzerRangeProperty,
                                               float(values[size_t(index)]), true);
                         });
        // No range has been chosen yet, so nothing needs refreshing; onPropertyChanged does that
        // when the property is set.
        return;
    }
    else if (button == &loadSourceButton)
    {
        loadFilter(true);
        lustren->setParameterValue(DC::EstimationModeIndex, float(DC::Hold), nullptr, true);
    }
    updateParameterControls();
}

void LustrenUI::comboBoxChanged(juce::ComboBox* box)
{
    if (box != &targetBox)
        return;
    // Reached by a user's choice, as updateParameterControls selects silently. The position in the
    // list is written as the model's value.
    lustren->setParameterValue(DC::TargetModelIndex, float(targetBox.getSelectedItemIndex()), nullptr, true);
}
} // namespace velk::audio
