/*
 * Builds the loudness panel and turns the measurement's power lists into numbers, gauges and a
 * scrolling plot. A block enters through analyze, which feeds the measurement and then has
 * updateMeters and updateCurves redraw from its lists; a full update, which also refreshes
 * integrated loudness, range and the plot's marker, comes about once per second of stream time.
 * The atomic paused flag decides whether blocks are measured, and playback changes and the pause
 * button both write it. Format changes, resets and the start of playback touch the measurement
 * under queueLock. Levels are plotted as fractions of the range from minimumLevel to maximumLevel,
 * so a change of range has to rebuild the curves.
 */
#include "meters/LoudnessMeter.h"

#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
// Divides each channel's distance from 255 by 1 + amount and leaves alpha alone, so the result
// cannot overflow for a positive amount. A channel of 55 with amount 0.05 is 200 away, which
// shrinks to 190.5 and gives 64 after truncation.
juce::Colour brightened(juce::Colour c, float amount)
{
    auto up = [amount](juce::uint8 v) { return juce::uint8(255.0f - (255.0f - float(v)) / (1.0f + amount)); };
    return juce::Colour(up(c.getRed()), up(c.getGreen()), up(c.getBlue()), c.getAlpha());
}

std::unique_ptr<juce::Label> makeLabel(const juce::String& name, const juce::String& text, float height, bool bold)
{
    auto label = std::make_unique<juce::Label>(name, text);
    label->setFont(juce::Font(height, bold ? juce::Font::bold : juce::Font::plain));
    label->setJustificationType(juce::Justification::centred);
    // Neither a single nor a double click opens an editor; the text changes only through setText.
    label->setEditable(false, false, false);
    label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    return label;
}
} // namespace

LoudnessMeter::LoudnessMeter()
{
    dockName = "Loudness Meter";
    setName(juce::translate("Loudness Meter"));
    lastFullUpdateTime = 0.0;
    targetLevel = -23.0f;

    loudnessAxis = std::make_unique<Axis>();
    loudnessAxis->setName("loudnessAxis");
    loudnessCurve = std::make_unique<CurveEditor>();
    loudnessCurve->setName("loudnessCurve");
    momentaryGauge = std::make_unique<GaugeComponent>();
    momentaryGauge->setName("momentaryGauge");
    shortTermHeader = makeLabel("shortTermHeader", juce::translate("Short-term (LUFS)"), 13.0f, false);
    shortTermValue = makeLabel("shortTermValue", "XX.X", 20.0f, true);
    integratedHeader = makeLabel("integratedHeader", juce::translate("Integrated (LUFS)"), 13.0f, false);
    integratedValue = makeLabel("integratedValue", "XX.X", 20.0f, true);
    loudnessRangeHeader = makeLabel("loudnessRangeHeader", juce::translate("Loudness Range (LU)"), 13.0f, false);
    loudnessRangeValue = makeLabel("loudnessRangeValue", "XX.X", 20.0f, true);
    timeAxis = std::make_unique<Axis>();
    timeAxis->setName("timeAxis");
    resetButton = std::make_unique<IconButton>("resetButton", juce::translate("Reset"));
    resetButton->setButtonText(">|<");
    momentaryHeader = makeLabel("momentaryHeader", juce::translate("Momentary (LUFS)"), 13.0f, false);
    momentaryValue = makeLabel("momentaryValue", "XX.X", 20.0f, true);
    shortTermGauge = std::make_unique<GaugeComponent>();
    shortTermGauge->setName("shortTermGauge");
    pauseButton = std::make_unique<IconButton>("pauseButton", juce::translate("Pause"));
    pauseButton->setButtonText("||");
    // Children added later lie in front, and each value follows its header here because their
    // bounds overlap by four pixels. Adding does not transfer ownership: the unique_ptr members
    // keep it.
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             loudnessAxis.get(), loudnessCurve.get(), momentaryGauge.get(), shortTermHeader.get(),
             shortTermValue.get(), integratedHeader.get(), integratedValue.get(), loudnessRangeHeader.get(),
             loudnessRangeValue.get(), timeAxis.get(), resetButton.get(), momentaryHeader.get(),
             momentaryValue.get(), shortTermGauge.get(), pauseButton.get() })
        addAndMakeVisible(c);

    for (auto* gauge : { momentaryGauge.get(), shortTermGauge.get() })
    {
        // The cast selects the overload that takes alpha from 0 to 255, so 0x1a is about a tenth
        // opaque; the float overload expects 0 to 1.
        gauge->setColour(GaugeComponent::backgroundColourId, juce::Colours::white.withAlpha(juce::uint8(0x1a)));
        gauge->setColour(GaugeComponent::barColourId, juce::Colours::steelblue);
    }
    resetButton->setConnectedEdges(juce::Button::ConnectedOnRight);
    pauseButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
    for (auto* button : { resetButton.get(), pauseButton.get() })
    {
        button->setWantsKeyboardFocus(false);
        button->addListener(this);
    }
    resetButton->setIcon(images::create("Reset"));
    pauseButton->setIcon(images::create("Pause"));
    // A size change calls resized at once, and that dereferences the axes, gauges, labels and
    // buttons, so they all have to exist by this point.
    setSize(600, 200);

    settings.setProperty(targetLevelId, -23.0f, false);
    settings.setProperty(minimumLevelId, -59.0f, true);
    settings.setProperty(maximumLevelId, -5.0f, true);
    settingKeys = { { targetLevelId, "TARGET-LEVEL" },
                    { minimumLevelId, "MINIMUM-LEVEL" },
                    { maximumLevelId, "MAXIMUM-LEVEL" } };
    // Seconds of history. It sets the range of the time axis below and the number of points in
    // updateCurves, so the two stay in step.
    curveDuration = 30.0;
    // The same two colours go to the curves in updateCurves, so that gauge, number and curve of
    // one measurement match.
    momentaryGauge->setColour(GaugeComponent::barColourId, momentaryColour);
    momentaryValue->setColour(juce::Label::textColourId, momentaryColour);
    shortTermGauge->setColour(GaugeComponent::barColourId, shortTermColour);
    shortTermValue->setColour(juce::Label::textColourId, shortTermColour);
    loudnessCurve->setColour(CurveEditor::curveEditorOutlineColourId, juce::Colours::grey.withAlpha(juce::uint8(0x1a)));
    loudnessCurve->setColour(CurveEditor::curveEditorBackgroundColourId,
                             brightened(findColour(BaseTheme::displayColourId), 0.05f));
    timeAxis->setPlacement(Axis::bottom);
    // Zero stands for now and lies at the right end, where updateCurves puts the newest point.
    timeAxis->setRange(-curveDuration, 0.0);
    timeAxis->setTitle(juce::translate("Time (s)"));
    loudnessAxis->setPlacement(Axis::right);
    loudnessAxis->setTitle(juce::translate("Loudness (LUFS)"));
    // Every part keeps its picture until it changes (the plot and the values
    // change once per 100 ms block, the scales and buttons rarely), and the
    // plot covers its part of the background.
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             loudnessAxis.get(), loudnessCurve.get(), timeAxis.get(), shortTermHeader.get(), shortTermValue.get(),
             integratedHeader.get(), integratedValue.get(), loudnessRangeHeader.get(), loudnessRangeValue.get(),
             momentaryHeader.get(), momentaryValue.get(), resetButton.get(), pauseButton.get() })
        c->setBufferedToImage(true);
    loudnessCurve->setOpaque(true);
    // On an opaque panel colour the headers and scales fill their own
    // background, so that their pictures are copied rather than blended (the
    // values stay transparent: they overlap the headers' descenders).
    const juce::Colour panel = findColour(BaseTheme::displayColourId);
    // An opaque component has to fill its whole area, because JUCE does not paint the parent
    // behind it. A translucent panel colour could not keep that promise.
    if (panel.isOpaque())
    {
        for (juce::Label* label :
             { shortTermHeader.get(), integratedHeader.get(), loudnessRangeHeader.get(), momentaryHeader.get() })
        {
            label->setColour(juce::Label::backgroundColourId, panel);
            label->setOpaque(true);
        }
        for (Axis* a : { loudnessAxis.get(), timeAxis.get() })
        {
            a->setColour(Axis::axisBackgroundColourId, panel);
            a->setOpaque(true);
        }
        // The settings button lies in the time axis's corner.
        if (settingsButton != nullptr)
            settingsButton->toFront(false);
    }
    // Blocks are turned away until playback starts or the pause button is clicked.
    paused = true;
    // The toggle state mirrors paused and is written by code alone; if a click also flipped it,
    // there would be two sources for one state.
    pauseButton->setClickingTogglesState(false);
    pauseButton->setToggleState(true, juce::dontSendNotification);
    updateMeters(true);
    // Carries the levels to the gauges, the loudness axis and the target curve, which have not
    // received them yet.
    settingsChanged();
}

LoudnessMeter::~LoudnessMeter()
{
    // With the flag set, analyze returns before it touches the measurement or the display. The
    // timer is stopped here because the members are already destroyed when the base class
    // destructor runs.
    paused = true;
    stopTimer();
}

void LoudnessMeter::setFormat(const audio::AudioFormat& newFormat)
{
    std::lock_guard lock(queueLock);
    // The base call comes first, since the lines below read format rather than newFormat.
    BaseAnalyzer::setFormat(newFormat);
    // A tenth of a second, with hop equal to length so that blocks neither overlap nor leave gaps:
    // 4410 samples at 44100 Hz. In the default rounding mode a half goes to the even number, so
    // 11025 Hz gives 1102.
    blockLength = hopLength = int32_t(std::nearbyint(format.sampleRate / 10.0));
    loudness.setFormat(format);
    lastFullUpdateTime = 0.0;
}

// Resuming from Paused continues the measurement, while a start from another state clears it
// first. Starting playback also lifts a pause set with the button. States other than the three
// tested leave the flag as it was.
void LoudnessMeter::onPlaybackStateChanged(PlaybackState oldState, PlaybackState newState)
{
    if (newState == PlaybackState::Stopped || newState == PlaybackState::Paused)
        paused = true;
    else if (newState == PlaybackState::Playing)
    {
        std::lock_guard lock(queueLock);
        if (oldState != PlaybackState::Paused)
        {
            loudness.reset();
            lastFullUpdateTime = 0.0;
        }
        // Cleared only after the reset, so that a block arriving earlier is still refused and
        // cannot add to the old measurement.
        paused = false;
        updateMeters(true);
        updateCurves();
    }
    pauseButton->setToggleState(paused.load(), juce::dontSendNotification);
}

// While paused the block is dropped unmeasured and the result is false. The time counts samples
// and is converted to seconds; without a valid sample rate it is taken as 0.
bool LoudnessMeter::analyze(const audio::Signal32& block, long long time)
{
    if (paused.load())
        return false;
    loudness.measure(block);
    const double t = format.sampleRate > 0.0 ? double(time) / format.sampleRate : 0.0;
    // The absolute difference makes a jump backwards count too: after a full update at 30 s, a
    // block at 5 s triggers another. The display therefore does not wait for the stream to pass
    // its old position.
    if (std::abs(t - lastFullUpdateTime) > 1.0)
    {
        updateMeters(true);
        lastFullUpdateTime = t;
    }
    else
        updateMeters(false);
    updateCurves();
    return true;
}

std::list<std::shared_ptr<BasePropertyRepresentation>> LoudnessMeter::getSettingsRepresentations()
{
    auto t = [](const char* text) { return juce::translate(text).toStdString(); };
    return { std::make_shared<TextEditorRepresentation>(
                 targetLevelId, t("Target level (LUFS)"),
                 std::list<std::string>{ "-14 LUFS (Streaming)", "-23 LUFS (EBU R128)",
                                         "-24 LUFS (ATSC A/85, TR-B32)" }),
             std::make_shared<TextEditorRepresentation>(minimumLevelId, t("Minimum level (LUFS)"),
                                                        std::list<std::string>{}),
             std::make_shared<TextEditorRepresentation>(maximumLevelId, t("Maximum level (LUFS)"),
                                                        std::list<std::string>{}) };
}

// The range has to be settled before the rest, because the gauges, the axis, the marker and the
// curves are all scaled by it.
void LoudnessMeter::settingsChanged()
{
    targetLevel = settings.getProperty<float>(targetLevelId, -23.0f);
    const double low = settings.getProperty<float>(minimumLevelId, -59.0f);
    const double high = settings.getProperty<float>(maximumLevelId, -5.0f);
    // A range that is empty or reversed would divide by zero or turn the
    // plot over: the levels stay as they were.
    if (std::isfinite(low) && std::isfinite(high) && high > low)
    {
        minimumLevel = low;
        maximumLevel = high;
    }
    for (auto* gauge : { momentaryGauge.get(), shortTermGauge.get() })
    {
        gauge->minimum = minimumLevel;
        gauge->maximum = maximumLevel;
        gauge->repaint();
    }
    loudnessAxis->setRange(minimumLevel, maximumLevel);
    loudnessAxis->repaint();
    // The stored curve holds fractions of the range, not levels, so a new target or range means
    // building it again.
    replaceTargetCurve();
    loudnessCurve->repaint();
    // A full update, because the marker's height depends on the range and its colour on the
    // target.
    updateMeters(true);
    updateCurves();
}

// Maps a level to 0 at minimumLevel and 1 at maximumLevel: with -59 and -5, a level of -23 gives
// 36 / 54 = 0.667. Minus infinity clamps to 0. NaN is replaced first, as clamp would pass it
// through. The divisor stays positive because settingsChanged accepts a range only when high
// exceeds low.
float LoudnessMeter::normalised(double level) const
{
    const double v = (level - minimumLevel) / (maximumLevel - minimumLevel);
    return float(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0));
}

// Two equal points make a horizontal edge at the target. The line itself is transparent and only
// the fill shows, between that edge and fillBase, where 1 is the top of the range.
void LoudnessMeter::replaceTargetCurve()
{
    juce::Array<float> values;
    const float v = float((double(targetLevel) - minimumLevel) / (maximumLevel - minimumLevel));
    values.add(v);
    values.add(v);
    Curve target(values, juce::Colours::transparentBlack, juce::Colours::red.withAlpha(juce::uint8(0x1a)));
    target.thickness = 1.5f;
    target.fillBase = 1.0f;
    loudnessCurve->setCurve(targetCurveId, target);
}

// Values below minusInfinityLevel, minus infinity included, become a minus and the infinity sign;
// others get one decimal. The limit itself still prints as -192.0.
juce::String LoudnessMeter::getDecibelValueText(float value) const
{
    if (value < minusInfinityLevel)
        return juce::String("-") + juce::String::charToString(juce::juce_wchar(0x221e));
    return juce::String(value, 1);
}

float LoudnessMeter::lastLoudness(const std::vector<float>& energies) const
{
    return energies.empty() ? -std::numeric_limits<float>::infinity() : loudness.powerToLoudness(energies.back());
}

void LoudnessMeter::showOnGauge(GaugeComponent& gauge, float value, float peak)
{
    // NaN never equals itself, so without the second test a NaN reading would repaint the gauge on
    // every call. Two minus infinities already compare equal.
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    if (same(gauge.value, value) && same(gauge.markerValue, peak))
        return;
    gauge.value = value;
    gauge.markerValue = peak;
    gauge.repaint();
}

// The first part runs for each measured block, about ten times a second. Integrated loudness,
// range and marker wait for a full update and can lag by roughly a second.
void LoudnessMeter::updateMeters(bool full)
{
    const float m = lastLoudness(loudness.momentaryPowers);
    const float mMax = loudness.getMaxMomentaryLoudness();
    momentaryValue->setText(getDecibelValueText(m) + " (" + getDecibelValueText(mMax) + ")",
                            juce::dontSendNotification);
    showOnGauge(*momentaryGauge, m, mMax);
    const float s = lastLoudness(loudness.shortTermPowers);
    const float sMax = loudness.getMaxShortTermLoudness();
    shortTermValue->setText(getDecibelValueText(s) + " (" + getDecibelValueText(sMax) + ")",
                            juce::dontSendNotification);
    showOnGauge(*shortTermGauge, s, sMax);
    if (!full)
        return;
    // The arguments correspond to the gates of ITU-R BS.1770: an absolute one at -70 LUFS and a
    // relative one 10 LU below the ungated level.
    const float integrated = loudness.getIntegratedLoudness(-70.0f, -10.0f);
    integratedValue->setText(getDecibelValueText(integrated), juce::dontSendNotification);
    loudnessRangeValue->setText(getDecibelValueText(loudness.getLoudnessRange()), juce::dontSendNotification);
    CurveEditor::Handle marker;
    marker.x = 1.0f;
    // An integrated loudness of minus infinity puts the marker at the bottom edge, and one outside
    // the range puts it at the nearer edge.
    marker.y = normalised(integrated);
    marker.size = 10.0f;
    marker.shape = CurveEditor::Handle::triangle;
    marker.rotation = 1;
    // Red needs a value strictly above the target; reaching it exactly stays white.
    marker.colour = integrated > targetLevel ? juce::Colours::red : juce::Colours::white;
    marker.guides = CurveEditor::Handle::horizontalGuide;
    // Index 0 is reused on each full update, so the marker is replaced and they do not pile up.
    loudnessCurve->handles.set(0, marker);
    loudnessCurve->repaint();
}

void LoudnessMeter::updateCurves()
{
    // The constructor gets here through settingsChanged before a format is set. The negated
    // comparison also rejects a NaN sample rate.
    if (format.getNumOfChannels() < 1 || !(format.sampleRate > 0.0) || loudnessCurve == nullptr)
        return;
    // One point per 100 ms block: 30 s give 300 points.
    const int n = int(std::lround(curveDuration * 1000.0 / 100.0));
    auto curveOf = [&](const std::vector<float>& energies, juce::Colour colour) {
        audio::Signal32 points(1, n, 0.0f);
        const int count = std::min(n, int(energies.size()));
        float* row = points.getWritePointer(0);
        // Aligns the newest powers with the right edge. With 12 powers and 300 points they fill
        // 288 to 299, and the zeros before them are drawn at the bottom; with more than 300 powers
        // only the last 300 are used.
        std::copy(energies.end() - count, energies.end(), row + (n - count));
        for (int i = 0; i < n; ++i)
        {
            // A power of 0.01 gives -20 dB plus the weighting offset. Zero and negative powers
            // skip the logarithm and become minus infinity, which normalised turns into 0.
            const float level = row[i] > 0.0f ? 10.0f * std::log10(row[i]) + loudness.getWeightingOffset()
                                              : -std::numeric_limits<float>::infinity();
            row[i] = normalised(level);
        }
        return Curve(points, colour, juce::Colours::transparentBlack, 1.5f);
    };
    loudnessCurve->setCurve(momentaryCurveId, curveOf(loudness.momentaryPowers, momentaryColour));
    loudnessCurve->setCurve(shortTermCurveId, curveOf(loudness.shortTermPowers, shortTermColour));
    loudnessCurve->repaint();
}

void LoudnessMeter::buttonClicked(juce::Button* button)
{
    BaseAnalyzer::buttonClicked(button);
    if (button == resetButton.get())
    {
        // The display is redrawn under the same lock as the reset, so it shows the emptied lists.
        // The pause state is left alone, so a reset also works while paused.
        std::lock_guard lock(queueLock);
        loudness.reset();
        lastFullUpdateTime = 0.0;
        updateMeters(true);
        updateCurves();
    }
    else if (button == pauseButton.get())
    {
        // Continuing this way keeps what was measured so far, unlike a fresh start of playback.
        paused = !paused.load();
        pauseButton->setToggleState(paused.load(), juce::dontSendNotification);
    }
}

// The columns right of the plot have fixed widths and the plot takes the rest. At a width of 600
// the plot spans 16 to 376, the gauges start at 380 and 400, the axis at 416 and the numbers at
// 464. Both axes reach 16 pixels past the plot at either end, and the gauges share its top and
// height, so these offsets have to change together.
void LoudnessMeter::resized()
{
    BaseAnalyzer::resized();
    const int w = getWidth(), h = getHeight();
    loudnessAxis->setBounds(w - 184, 0, 48, h - 32);
    loudnessCurve->setBounds(16, 16, w - 240, h - 64);
    momentaryGauge->setBounds(w - 220, 16, 16, h - 64);
    shortTermGauge->setBounds(w - 200, 16, 16, h - 64);
    momentaryHeader->setBounds(w - 136, 8, 128, 16);
    momentaryValue->setBounds(w - 136, 20, 128, 24);
    juce::Label* headers[] = { shortTermHeader.get(), integratedHeader.get(), loudnessRangeHeader.get() };
    juce::Label* values[] = { shortTermValue.get(), integratedValue.get(), loudnessRangeValue.get() };
    for (int i = 0; i < 3; ++i)
    {
        headers[i]->setBounds(w - 136, 48 + 40 * i, 128, 16);
        values[i]->setBounds(w - 136, 60 + 40 * i, 128, 24);
    }
    timeAxis->setBounds(0, h - 48, w - 208, 48);
    // In a dock narrower than the layout the plot has no room, and the time
    // axis's centred title would run into the settings button: both go.
    const int clearOfButton = settingsButton != nullptr ? settingsButton->getRight() : 0;
    // Half the width left over by the title is the title's left edge. An axis 92 wide with a title
    // of 60 starts it at 16, so a settings button ending at 24 would hide plot and axis.
    const bool plotFits = w - 240 > 0 && (timeAxis->getWidth() - timeAxis->getTitleWidth()) / 2 >= clearOfButton;
    loudnessCurve->setVisible(plotFits);
    timeAxis->setVisible(plotFits);
    resetButton->setBounds(w - 184, h - 36, 24, 24);
    pauseButton->setBounds(w - 160, h - 36, 24, 24);
    // Read last, because the marker positions have to belong to the axis sizes set above.
    loudnessCurve->yGrid = loudnessAxis->getCurrentMarkerPositions();
    loudnessCurve->xGrid = timeAxis->getCurrentMarkerPositions();
}

void LoudnessMeter::paint(juce::Graphics& g)
{
    // Only the background is drawn here; the child components paint themselves on top.
    g.fillAll(findColour(BaseTheme::displayColourId));
}
} // namespace velk
