/*
 * Measures peak, RMS and held peak per channel and paints them as bars on a decibel scale that is
 * compressed below midLevel. settingsChanged turns the stored properties into the working values,
 * then relabels the axis and resets the levels. For each block, analyze chooses the plain or an
 * oversampled signal and hands it to prepareAnalysis, which updates the levels that paint reads.
 * updateLayout computes the rectangles for paint and has to follow changes of size or channel
 * count. meterLock guards the oversampling factor and the converters against a change in the
 * middle of a block.
 */
#include "meters/LevelMeter.h"

#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velk
{
namespace
{
// Candidates for all scales; updateAxis drops those beyond the current top.
const float markerLevels[] = { -100, -90, -80, -70, -60, -50, -40, -30, -20, -18, -16, -14, -12, -10, -8,
                               -6,   -4,  -2,  0,   2,   4,   6,   8,   10,  12,  14,  16,  18,  20 };

juce::String minusInfinity()
{
    return juce::String("-") + juce::String::charToString(juce::juce_wchar(0x221e));
}

juce::String levelText(float decibels)
{
    // The negated test also sends NaN and the negative infinity from toDecibels to the infinity
    // sign.
    if (!(decibels >= -192.0f))
        return minusInfinity();
    return juce::String::formatted("%.2f", double(decibels));
}

float toDecibels(float amplitude)
{
    // Zero has no logarithm, so it gets negative infinity; 0.5 gives -6.02.
    return amplitude > 0.0f ? 20.0f * std::log10(amplitude) : -std::numeric_limits<float>::infinity();
}
} // namespace

LevelMeter::LevelMeter()
{
    dockName = "Level Meter";
    setName(juce::translate("Level Meter"));
    settings.setProperty(meterScaleId, LevelMeterMode::digitalFullScale, false);
    settings.setProperty(measurementModeId, MeasurementMode::truePeak, false);
    settings.setProperty(peakHoldTimeId, 3.0f, false);
    settings.setProperty(dropRateId, 48.0f, false);
    settings.setProperty(midLevelId, -20.0f, false);
    settings.setProperty(lowLevelScaleId, int32_t(4), false);
    // These texts name the values in the settings XML. Changing one means that values saved under
    // the old name are no longer found.
    settingKeys = { { meterScaleId, "METERSCALE-ID" }, { measurementModeId, "MEASUREMENT-MODE" },
                    { peakHoldTimeId, "PEAKHOLDTIME" }, { dropRateId, "DROPRATE" },
                    { midLevelId, "MIDLEVEL" },         { lowLevelScaleId, "LOWLEVELSCALE" } };
    // The axis has to exist before updateAxis and updateLayout, which use it without a null check.
    axis = std::make_unique<Axis>();
    axis->setVisible(true);
    addAndMakeVisible(axis.get());
    updateAxis();
    reset();
    // updateLayout reads this to choose between the bare bars and the full panel.
    compact = 0;
    updateLayout();
    colourChanged();
    // The meter shows its own settings from the start, saved or not.
    settingsChanged();
}

LevelMeter::~LevelMeter()
{
    // Ends the timer while the levels and converters still exist.
    stopTimer();
}

// Prepares both converters for the current format, whichever of them analyze will use. Callers
// hold meterLock.
void LevelMeter::configureUpsampler()
{
    // Without a usable format nothing is prepared; setFormat comes back here when a format
    // arrives.
    if (format.getNumOfChannels() <= 0 || !(format.sampleRate > 0.0))
        return;
    // The length is a tenth of a second, at most 65536 samples: 4800 at 48 kHz.
    truePeakOversampler.prepare(format.getNumOfChannels(), int(std::min(format.sampleRate * 0.1, 65536.0)));
    audio::AudioFormat output = format;
    // Only the rate differs from the input: 48 kHz at factor 4 becomes 192 kHz.
    output.sampleRate = format.sampleRate * oversamplingFactor;
    upsampler.setFormat(format, output);
    upsampler.updateSincTables();
    upsampler.reset();
}

void LevelMeter::setFormat(const audio::AudioFormat& newFormat)
{
    // The mutex is recursive, so calls made from here may lock it again. The order is queueLock
    // first, then meterLock.
    std::lock_guard lock(queueLock);
    BaseAnalyzer::setFormat(newFormat);
    // The number of bars follows the channel count, so the rectangles are computed again.
    updateLayout();
    if (oversamplingFactor > 1)
    {
        {
            std::lock_guard meter(meterLock);
            configureUpsampler();
        }
        upsampler.setParameterValue(audio::SampleRateConversion::LinearInterpolation, 0.0f, nullptr, true);
        upsampler.setParameterValue(audio::SampleRateConversion::UpSamplingFactor, float(oversamplingFactor), nullptr,
                                    true);
        upsampler.setParameterValue(audio::SampleRateConversion::CutOffScaling, 100.0f, nullptr, true);
    }
    // Sizes the level arrays for the new channel count, which paint compares with the number of
    // bars.
    reset();
}

void LevelMeter::reset()
{
    BaseAnalyzer::reset();
    const size_t channels = size_t(std::max(format.getNumOfChannels(), 0));
    // Gain reduction rests at 1, which is 0 dB, because smaller values are its extremes. Levels
    // rest at 0.
    const float start = meterMode == int32_t(LevelMeterMode::gainReduction) ? 1.0f : 0.0f;
    rmsLevels.assign(channels, start);
    peakLevels.assign(channels, start);
    holdLevels.assign(channels, start);
    // Old entries may have another channel count or come from another mode.
    peakHistory.clear();
    if (oversamplingFactor > 1)
    {
        upsampler.reset();
        truePeakOversampler.reset();
    }
    maximumPeak = 0.0f;
    repaint();
}

// Starting playback clears the overall maximum but leaves the bars and held peaks to run out by
// themselves. Stopping keeps the maximum on display.
void LevelMeter::onPlaybackStateChanged(PlaybackState, PlaybackState newState)
{
    if (newState == PlaybackState::Playing)
    {
        maximumPeak = 0.0f;
        repaint();
    }
}

// Returns whether the meter still has something to show: in gain reduction mode always once a
// format is set, otherwise while a held peak is above 1e-10, which is -200 dB. As held peaks
// outlast the sound by the hold time, the result stays true for that long.
bool LevelMeter::analyze(const audio::Signal32& block, long long)
{
    // Keeps setOversamplingFactor from changing the factor or the converters while a block passes
    // through them.
    std::lock_guard lock(meterLock);
    if (format.getNumOfChannels() <= 0 || !(format.sampleRate > 0.0))
        return false;
    if (oversamplingFactor < 2)
        prepareAnalysis(block);
    else if (oversamplingFactor == audio::TruePeakOversampler::factor)
    {
        // Used when the factor equals the one this oversampler is built for; other factors above 1
        // go through the general converter. If either yields no samples, the levels stay as they
        // were.
        truePeakOversampler.process(block, oversampled);
        if (oversampled.getNumOfSamples() > 0)
            prepareAnalysis(oversampled);
    }
    else
    {
        const audio::Signal32 converted = upsampler.process(block, false);
        if (converted.getNumOfSamples() > 0)
            prepareAnalysis(converted);
    }
    if (meterMode == int32_t(LevelMeterMode::gainReduction))
        return true;
    if (holdLevels.empty())
        return false;
    return *std::max_element(holdLevels.begin(), holdLevels.end()) > 1e-10f;
}

// Takes plain or oversampled samples, so n may count samples at the raised rate. The levels are
// computed per block and then smoothed from block to block.
void LevelMeter::prepareAnalysis(const audio::Signal32& block)
{
    const int channels = block.getNumOfChannels();
    const int n = block.getNumOfSamples();
    if (channels <= 0 || n <= 0 || block.getData() == nullptr)
        return;
    const bool reduction = meterMode == int32_t(LevelMeterMode::gainReduction);
    std::vector<float> rms(static_cast<size_t>(channels)), peaks(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
    {
        const float* row = block.getReadPointer(c);
        const float squares = float(vec::sumOfSquares(row, n));
        // Peaks (true peaks on the oversampled block) without branches.
        float extreme = reduction ? std::numeric_limits<float>::max() : vec::maxAbs(row, n);
        // For gain reduction the smallest gain matters, so the search starts at the largest float
        // and goes down.
        if (reduction)
            for (int i = 0; i < n; ++i)
                extreme = std::min(extreme, std::fabs(row[i]));
        // The factor of root two makes a full-scale sine read 0 dB: 0.7071 * 1.4142 = 1.
        rms[size_t(c)] = std::sqrt(squares) / std::sqrt(float(n)) * 1.4142135f;
        peaks[size_t(c)] = extreme;
    }
    maximumPeak = std::max(maximumPeak, *std::max_element(peaks.begin(), peaks.end()));
    // Existing values are kept, as the smoothing below continues from them; added channels start
    // at rest.
    rmsLevels.resize(size_t(channels), reduction ? 1.0f : 0.0f);
    peakLevels.resize(size_t(channels), reduction ? 1.0f : 0.0f);
    // k is the fall over the duration of this block. 7680 samples at four times 48 kHz last 0.04
    // s, so 48 dB/s gives 1.92 dB and k = 0.80. Dividing by the factor makes the fall independent
    // of the oversampling.
    const float k =
        std::pow(10.0f, -(float(n) * dropRate / (float(oversamplingFactor) * float(format.sampleRate))) / 20.0f);
    auto follow = [&](float& shown, float value) {
        // A new extreme is shown at once, anything less is approached gradually: with k = 0.80,
        // 0.5 followed by silence shows 0.40. For gain reduction the directions are swapped.
        const bool jump = reduction ? value < shown : value > shown;
        shown = jump ? value : k * shown + (1.0f - k) * value;
    };
    for (size_t c = 0; c < size_t(channels); ++c)
    {
        follow(peakLevels[c], peaks[c]);
        follow(rmsLevels[c], rms[c]);
    }
    // The history takes the raw block peaks, not the smoothed ones, so a held peak keeps its exact
    // height.
    peakHistory.push_back(peaks);
    // An entry counts as blockLength samples at the input rate, whatever the oversampling. With
    // 1920 samples at 48 kHz and 3 s, 75 entries stay and the next one pushes out the oldest.
    while (!peakHistory.empty() &&
           double(peakHistory.size()) * double(blockLength) / format.sampleRate > double(holdTime))
        peakHistory.pop_front();
    // Starting from the current peaks gives a valid result when a hold time of 0 has emptied the
    // history.
    holdLevels = peaks;
    for (const auto& entry : peakHistory)
        for (size_t c = 0; c < std::min(entry.size(), holdLevels.size()); ++c)
            holdLevels[c] = reduction ? std::min(holdLevels[c], entry[c]) : std::max(holdLevels[c], entry[c]);
}

// Returns the block peaks over the hold time, one row per channel and one column per block, oldest
// first.
audio::Signal32 LevelMeter::getPeakHistory()
{
    if (blockLength == 0)
        return audio::Signal32::empty;
    const int channels = std::max(format.getNumOfChannels(), 0);
    // 3 s at 48 kHz with blocks of 1920 samples gives 75 columns.
    const int n = int(double(holdTime) * format.sampleRate / double(blockLength));
    const float start = meterMode == int32_t(LevelMeterMode::gainReduction) ? 1.0f : 0.0f;
    // This pads the member itself, not a copy. The added resting values cannot alter a held peak,
    // and prepareAnalysis drops them first as new blocks come in.
    while (int(peakHistory.size()) < n)
        peakHistory.push_front(std::vector<float>(size_t(channels), start));
    if (channels == 0 || n <= 0)
        return audio::Signal32::empty;
    audio::Signal32 out(channels, n, 0.0f);
    int k = 0;
    for (auto it = peakHistory.begin(); it != peakHistory.end() && k < n; ++it, ++k)
        for (int c = 0; c < channels && c < int(it->size()); ++c)
            out.getWritePointer(c)[k] = (*it)[size_t(c)];
    return out;
}

std::list<std::shared_ptr<BasePropertyRepresentation>> LevelMeter::getSettingsRepresentations()
{
    using Scale = LevelMeterMode;
    using Measure = MeasurementMode;
    auto t = [](const char* text) { return juce::translate(text).toStdString(); };
    std::list<std::shared_ptr<BasePropertyRepresentation>> list;
    // Gain reduction is not among the choices, although the analysis and the painting handle it.
    list.push_back(std::make_shared<MultipleChoiceRepresentation<Scale>>(
        meterScaleId, t("Meter scales"),
        std::vector<std::tuple<Scale, std::string>>{ { Scale::digitalFullScale, t("Digital full-scale") },
                                                     { Scale::k20, t("K-20 (K-System large theater)") },
                                                     { Scale::k14, t("K-14 (K-System home theater)") },
                                                     { Scale::k12, t("K-12 (K-System broadcast)") } }));
    list.push_back(std::make_shared<MultipleChoiceRepresentation<Measure>>(
        measurementModeId, t("Measurement mode"),
        std::vector<std::tuple<Measure, std::string>>{ { Measure::samplePeak, t("Sample peak") },
                                                       { Measure::truePeak, t("True peak") } }));
    // The numbers offered here and below lie within the limits that settingsChanged applies.
    list.push_back(std::make_shared<TextEditorRepresentation>(peakHoldTimeId, t("Peak hold time (s)"),
                                                              std::list<std::string>{ "3", "5", "10", "30", "60" }));
    list.push_back(std::make_shared<TextEditorRepresentation>(dropRateId, t("Level drop rate (dB/s)"),
                                                              std::list<std::string>{ "24", "48", "72", "96" }));
    list.push_back(std::make_shared<TextEditorRepresentation>(
        midLevelId, t("Level Scale Threshold (dB)"),
        std::list<std::string>{ "-16", "-20", "-24", "-28", "-32", "-36", "-40", "-48" }));
    list.push_back(std::make_shared<TextEditorRepresentation>(lowLevelScaleId, t("Downscaling factor for low levels"),
                                                              std::list<std::string>{ "1", "2", "4", "6", "8" }));
    return list;
}

// Brings the working values in line with the properties. The steps depend on each other: the scale
// range limits midLevel, and the axis needs both together with the low level factor.
void LevelMeter::settingsChanged()
{
    // With 0 as the first argument, std::max turns a NaN into 0 as well. At a rate of 0 the shown
    // levels do not fall.
    dropRate = std::max(0.0f, settings.getProperty<float>(dropRateId, 48.0f));
    holdTime = std::clamp(settings.getProperty<float>(peakHoldTimeId, 3.0f), 0.0f, 60.0f);
    // std::clamp lets a NaN through, as its comparisons are false; this test catches it.
    if (!(holdTime >= 0.0f))
        holdTime = 0.0f;
    int factor = 4;
    // A missing property or one of another type leaves the factor at 4, the true peak setting.
    if (settings.hasProperty(measurementModeId) && settings.getVariant(measurementModeId).isType<MeasurementMode>())
        factor = settings.getProperty<MeasurementMode>(measurementModeId, MeasurementMode::truePeak) ==
                         MeasurementMode::truePeak
                     ? 4
                     : 1;
    setOversamplingFactor(factor);

    const auto mode = settings.getProperty<LevelMeterMode>(meterScaleId, LevelMeterMode::digitalFullScale);
    const float mid = settings.getProperty<float>(midLevelId, -20.0f);
    struct Scale
    {
        // All four are decibels on the meter's own scale. top is also the offset from full scale:
        // with a top of 20, a level of -20 dB reads 0. lower and upper divide the bar into its
        // colour zones.
        float top, bottom, lower, upper;
    };
    // Indexed by the numeric value of the mode, so the rows have to follow the order of the enum.
    static const Scale scales[] = {
        { 0, -100, -14, -10 }, { 20, -100, 0, 4 }, { 14, -100, 0, 4 }, { 12, -100, 0, 4 }, { 0, -100, -100, -100 }
    };
    const int m = int(mode);
    // An unknown mode keeps the previous scale and just brings midLevel back into its range.
    if (m >= 0 && m <= 4)
    {
        meterMode = m;
        scaleTop = scales[m].top;
        scaleBottom = scales[m].bottom;
        lowerThreshold = scales[m].lower;
        upperThreshold = scales[m].upper;
        midLevel = std::clamp(std::isfinite(mid) ? mid : -20.0f, -100.0f, scaleTop);
    }
    else
        midLevel = std::clamp(midLevel, scaleBottom, scaleTop);

    // The factor before the axis, or the scale is labelled for the old one.
    const int n = settings.getProperty<int32_t>(lowLevelScaleId, 1);
    // A setting of 4 gives 0.25. Values below 2 mean no compression, and 64 is the limit.
    lowLevelFactor = 1.0f / float(n < 2 ? 1 : std::min(n, 64));
    updateAxis();
    reset();
}

void LevelMeter::setOversamplingFactor(int factor)
{
    // The factor and the converter set-up change under one lock, so analyze never sees one without
    // the other.
    std::lock_guard lock(meterLock);
    // prepareAnalysis divides by the factor, so it must not be 0.
    oversamplingFactor = std::max(factor, 1);
    // Peaks taken at another factor are not comparable with the new ones.
    peakHistory.clear();
    if (oversamplingFactor > 1)
        configureUpsampler();
}

// Maps decibels on the scale to 0 at the bottom and 1 at the top, with the part below midLevel
// shrunk by lowLevelFactor. From -100 to 0 with midLevel -20 and factor 0.25 the total is 80 *
// 0.25 + 20 = 40, so -60 lands at 0.25, -20 at 0.5 and -10 at 0.75. Levels above the top give more
// than 1, which callers must handle.
float LevelMeter::getScalePositionOfLevel(float v) const
{
    // Also catches NaN, which then counts as the bottom.
    if (!(v >= scaleBottom))
        v = scaleBottom;
    const float s = lowLevelFactor;
    const float total = (midLevel - scaleBottom) * s + (scaleTop - midLevel);
    const float n = v <= midLevel ? (v - scaleBottom) * s : (midLevel - scaleBottom) * s + (v - midLevel);
    return total > 0.0f ? n / total : 0.0f;
}

float LevelMeter::getScalePosition(float amplitude) const
{
    // Adding scaleTop puts an amplitude of 1 at the top of whichever scale is set.
    return getScalePositionOfLevel(amplitude > 0.0f ? 20.0f * std::log10(amplitude) + scaleTop : scaleBottom);
}

void LevelMeter::updateAxis()
{
    axis->setRange(scaleBottom, scaleTop);
    std::list<Axis::Marker> markers;
    for (float level : markerLevels)
    {
        const float p = getScalePositionOfLevel(std::max(level, scaleBottom));
        // On a scale that ends at 0, the markers from 2 to 20 come out above 1 and are left out.
        if (p >= 0.0f && p <= 1.0f)
            markers.push_back({ juce::String(int(level)), p });
    }
    // This copy stays in ascending order, unlike the list handed to the axis.
    scaleMarkers = markers;
    // Where the compressed low range crowds the labels, the axis keeps the
    // multiples of 20 dB first, so that they stay labelled at any factor.
    std::list<Axis::Marker> ordered;
    for (const bool major : { true, false })
        for (const auto& marker : markers)
            if ((marker.text.getIntValue() % 20 == 0) == major)
                ordered.push_back(marker);
    axis->setCustomMarkers(ordered);
    axis->repaint();
}

bool LevelMeter::isVertical() const
{
    if (orientation == 0)
        return false;
    if (orientation == 1)
        return true;
    // Any other orientation follows the shape of the panel; a square one counts as vertical.
    return getWidth() <= getHeight();
}

void LevelMeter::resized()
{
    BaseAnalyzer::resized();
    updateLayout();
}

void LevelMeter::updateLayout()
{
    const int w = getWidth(), h = getHeight();
    // Without a size the old rectangles stay. paint compares their number with the levels before
    // using them.
    if (w <= 0 || h <= 0)
        return;
    const bool vertical = isVertical();
    if (compact != 0)
    {
        axisSize = 0;
        axisGap = 1;
        margin = 0;
        rowSpacing = 1;
        textStrip = 0;
        summaryTextArea = {};
        settingsButton->setVisible(false);
    }
    else
    {
        axisSize = vertical ? 30 : 18;
        axisGap = 12;
        margin = 8;
        rowSpacing = 8;
        textStrip = vertical ? 18 : 36;
        settingsButton->setVisible(true);
        summaryTextArea = { std::min(w, int(axisSize)), h - 18, std::abs(w - axisSize), 18 };
    }
    // 4 pixels with the normal margin of 8, and 0 in compact form, where the clip indicators
    // vanish.
    clipThickness = std::max(margin, 4) - 4;
    const int n = std::max(format.getNumOfChannels(), 0);
    barAreas.resize(size_t(n));
    clipIndicatorAreas.resize(size_t(n));
    valueTextAreas.resize(size_t(n));
    const int m = margin, t = textStrip, k = clipThickness, d = rowSpacing;
    if (vertical)
    {
        // For 150 by 300 pixels and two channels a column is (150 - 30 - 12) / 2 = 54 wide. The
        // bars are 42 wide, start at x = 42 and 96, and run from y = 20 to 262. Dividing by at
        // least 1 covers a format without channels.
        const int column = (w - axisSize - axisGap) / std::max(n, 1);
        for (int i = 0; i < n; ++i)
        {
            const int width = column - axisGap < 2 ? 1 : column - axisGap;
            const juce::Rectangle<int> bar(axisSize + axisGap + i * column, axisGap + m, width,
                                           h - 2 * m - t - 2 * axisGap);
            barAreas[size_t(i)] = bar;
            clipIndicatorAreas[size_t(i)] = { bar.getX(), axisGap, bar.getWidth(), k };
            // Three pixels wider than the bar on both sides, which the gap of 12 between bars
            // leaves room for.
            valueTextAreas[size_t(i)] = { bar.getX() - 3, bar.getBottom(), bar.getWidth() + 6, t };
        }
        // The axis extends axisGap beyond the bars at both ends; the marker inset set below
        // depends on the same value.
        axis->setBounds(axisGap, m, axisSize, h - 2 * m - t);
        axis->setPlacement(Axis::left);
    }
    else
    {
        const int b = w - m - t - 2 * axisGap;
        // The height left after the axis, margins and row gaps is shared equally. Without channels
        // there is nothing to divide.
        const int r = n > 0 ? (h - 2 * axisGap - axisSize - m - (n - 1) * d) / n : 0;
        for (int i = 0; i < n; ++i)
        {
            const juce::Rectangle<int> bar(axisGap + t, axisGap + i * (r + d), b, r < 2 ? 1 : r);
            barAreas[size_t(i)] = bar;
            // The bar ends at w - 20, so the indicator starts 4 pixels to its right.
            clipIndicatorAreas[size_t(i)] = { w - axisGap - m + 4, bar.getY(), k, bar.getHeight() };
            valueTextAreas[size_t(i)] = { axisGap, bar.getY(), t - 4, bar.getHeight() };
        }
        axis->setBounds(t, h - m - axisGap - axisSize, b + 2 * axisGap, axisSize);
        axis->setPlacement(Axis::bottom);
    }
    axis->setVisible(compact == 0);
    axis->setMarkerInset(axisGap + 1);
    axis->repaint();
}

void LevelMeter::colourChanged()
{
    // By their use in paint: 0 is the panel, 1 an empty bar or unlit clip indicator, 4, 2 and 3
    // the low, middle and top zones.
    for (int i = 0; i < 5; ++i)
        meterColours[size_t(i)] = findColour(0x2002000 + i);
}

void LevelMeter::paint(juce::Graphics& g)
{
    g.fillAll(meterColours[0]);
    // The levels and the layout can briefly disagree on the channel count; until they match, just
    // the background is drawn.
    if (peakLevels.size() != barAreas.size())
        return;
    const bool vertical = isVertical();
    const bool reduction = meterMode == int32_t(LevelMeterMode::gainReduction);
    for (size_t i = 0; i < barAreas.size(); ++i)
    {
        const auto bar = barAreas[i];
        if (bar.getWidth() <= 0 || bar.getHeight() <= 0)
            continue;
        g.setColour(meterColours[1]);
        g.fillRect(bar);
        // Pixel row (vertical) or column (horizontal) of a scale position.
        auto at = [&](float p) {
            return vertical ? bar.getY() + int((1.0f - p) * float(bar.getHeight()))
                            : bar.getX() + int(p * float(bar.getWidth()));
        };
        // In a vertical bar a higher level has a smaller row number, so the comparisons below are
        // mirrored between the two directions.
        const int lower = at(getScalePositionOfLevel(lowerThreshold));
        const int upper = at(getScalePositionOfLevel(upperThreshold));
        const int peak = at(getScalePosition(peakLevels[i]));
        const int hold = at(getScalePosition(i < holdLevels.size() ? holdLevels[i] : 0.0f));
        const int rms = at(getScalePosition(i < rmsLevels.size() ? rmsLevels[i] : 0.0f));
        // A span of rows [from, to) or columns within the bar.
        auto fill = [&](juce::Colour c, int from, int to) {
            if (to <= from)
                return;
            g.setColour(c);
            if (vertical)
                g.fillRect(bar.getX(), from, bar.getWidth(), to - from);
            else
                g.fillRect(from, bar.getY(), to - from, bar.getHeight());
        };
        auto line = [&](juce::Colour c, int position) {
            // A level beyond the top of the scale is drawn at the end of the bar instead of
            // outside it.
            if (vertical)
                fill(c, std::max(position, bar.getY()), std::max(position, bar.getY()) + 2);
            else
                fill(c, std::min(position, bar.getRight()) - 2, std::min(position, bar.getRight()));
        };
        const float holdLevel = i < holdLevels.size() ? holdLevels[i] : 0.0f;
        // The reading is on the meter's scale: full scale shows as 20.00 when the top is 20.
        const float holdScaled = toDecibels(holdLevel) + scaleTop;
        if (reduction)
        {
            if (vertical)
                fill(meterColours[3], bar.getY(), std::max(peak, bar.getY()));
            else
                fill(meterColours[3], bar.getX(), std::min(peak, bar.getRight()));
            line(meterColours[3], hold);
            line(juce::Colours::white, rms);
        }
        else if (vertical)
        {
            // Each zone is cut off at the peak. With upper at row 50, lower at 70 and the peak at
            // 60, the low zone is full, the middle one covers rows 60 to 70 and the top one stays
            // empty.
            fill(meterColours[4], std::max(peak, lower), bar.getBottom());
            if (peak < lower)
                fill(meterColours[2], std::max(peak, upper), lower);
            if (peak < upper)
                fill(meterColours[3], std::max(peak, bar.getY()), upper);
        }
        else
        {
            fill(meterColours[4], bar.getX(), std::min(peak, lower));
            if (peak > lower)
                fill(meterColours[2], lower, std::min(peak, upper));
            if (peak > upper)
                fill(meterColours[3], upper, std::min(peak, bar.getRight()));
        }
        if (!reduction)
        {
            // A level exactly on a threshold belongs to the zone below it.
            const juce::Colour holdColour = holdScaled <= lowerThreshold   ? meterColours[4]
                                            : holdScaled > upperThreshold ? meterColours[3]
                                                                          : meterColours[2];
            line(holdColour, hold);
            line(juce::Colours::white, rms);
            if (i < clipIndicatorAreas.size())
            {
                // Lights at an amplitude of 1 on any scale and goes out when that peak leaves the
                // hold window.
                g.setColour(holdLevel >= 1.0f ? meterColours[3] : meterColours[1]);
                g.fillRect(clipIndicatorAreas[i]);
            }
        }
        if (compact == 0 && i < valueTextAreas.size())
        {
            // The text changes colour at 0 on the meter's scale, not at full scale: with a top of
            // 20 that is an amplitude of 0.1.
            const bool over = holdLevel >= std::pow(10.0f, -scaleTop / 20.0f);
            g.setColour(over ? meterColours[3] : juce::Colours::white);
            g.drawText(levelText(holdScaled), valueTextAreas[i],
                       vertical ? juce::Justification::centredBottom : juce::Justification::centredRight, false);
        }
    }
    if (compact == 0)
    {
        juce::String text;
        // In a narrow panel the label is dropped so that the number still fits.
        if (summaryTextArea.getWidth() > 96)
            text << juce::translate(oversamplingFactor >= 4 ? "True peak" : "Peak") << ": ";
        // Unlike the bar readings, this one is relative to full scale, without scaleTop added.
        const float highest = toDecibels(maximumPeak);
        text << levelText(highest);
        g.setColour(highest >= scaleTop ? meterColours[3] : juce::Colours::white);
        g.drawText(text, summaryTextArea, juce::Justification::centredTop, true);
    }
}
} // namespace velk
