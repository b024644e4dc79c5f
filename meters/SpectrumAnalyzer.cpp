/*
 * Turns blocks of audio into a held magnitude spectrum and draws it as filled curves. setFormat
 * picks the block length and calls settingsChanged, which sizes the buffers, window, tilt factors
 * and axes and ends in updateLayout, where the map from bins to pixels is made. After that,
 * analyze windows a block, transforms it and merges the bins into heldSpectrum through one of the
 * hold kernels. It only marks the paths as outdated; paint rebuilds them from heldSpectrum when it
 * next runs.
 */
#include "meters/SpectrumAnalyzer.h"

#include "core/dsp/WindowFunctions.h"
#include "core/vector/VectorOps.h"

#include <algorithm>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <cmath>

namespace velk
{
namespace
{
// One hop's update of the held spectrum from n bins (interleaved pairs):
// each magnitude |re + i im| times its tilt factor rises at once, or falls by
// the part `fall` of the way down. Returns the highest held value. Values
// that are not numbers leave the held value as it was. All paths compute
// the same operations in the same order, so they agree to the bit.
float holdScalar(const float* pairs, const float* tilt, float* held, int n, float fall, float highest)
{
    // With held 1.0, a new level of 0.2 and fall 0.1, delta is -0.8 and held becomes 0.92; a new
    // level of 1.5 is taken over at once. A NaN delta fails both comparisons and adds 0.
    for (int i = 0; i < n; ++i)
    {
        const float re = pairs[2 * i], im = pairs[2 * i + 1];
        const float delta = std::sqrt(re * re + im * im) * tilt[i] - held[i];
        held[i] += (delta > 0.0f ? delta : 0.0f) + fall * (delta < 0.0f ? delta : 0.0f);
        highest = held[i] > highest ? held[i] : highest;
    }
    return highest;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The attribute allows AVX2 in this function alone, so the rest still runs on any x86-64
// processor. Call it only after the processor check in hold.
__attribute__((target("avx2"))) float holdAvx2(const float* pairs, const float* tilt, float* held, int n, float fall)
{
    const __m256 zero = _mm256_setzero_ps(), f = _mm256_set1_ps(fall);
    __m256 top = zero;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        // Pairs of bins 0-1, 2-3 | 4-5, 6-7: the shuffles give each lane's
        // re and im in the order 0, 1, 4, 5 | 2, 3, 6, 7, put right below.
        const __m256 a = _mm256_loadu_ps(pairs + 2 * i), b = _mm256_loadu_ps(pairs + 2 * i + 8);
        // The shuffle works within each 128-bit lane, so bins 2 and 3 land in the upper half and 4
        // and 5 in the lower.
        const __m256 re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 squares = _mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im));
        // Swapping the two middle 64-bit pairs restores the order 0 to 7, which must match tilt
        // and held before they are combined.
        const __m256 magnitude = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_sqrt_ps(squares)),
                                                                        _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256 h = _mm256_loadu_ps(held + i);
        const __m256 delta = _mm256_sub_ps(_mm256_mul_ps(magnitude, _mm256_loadu_ps(tilt + i)), h);
        // max / min against 0 give 0 for NaN, as the comparisons above do.
        const __m256 step = _mm256_add_ps(_mm256_max_ps(delta, zero), _mm256_mul_ps(f, _mm256_min_ps(delta, zero)));
        const __m256 next = _mm256_add_ps(h, step);
        _mm256_storeu_ps(held + i, next);
        // The operand order matters: with a NaN the instruction returns its second operand, so top
        // survives a NaN in next.
        top = _mm256_max_ps(next, top);
    }
    // The aligned store below needs a 32-byte boundary.
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, top);
    float highest = 0.0f;
    for (float v : lanes)
        highest = v > highest ? v : highest;
    // The bins left over after the groups of eight go through the scalar loop, which carries on
    // from the maximum so far. With 4097 bins that is one bin.
    return holdScalar(pairs + 2 * i, tilt + i, held + i, n - i, fall, highest);
}

float holdSse2(const float* pairs, const float* tilt, float* held, int n, float fall)
{
    const __m128 zero = _mm_setzero_ps(), f = _mm_set1_ps(fall);
    __m128 top = zero;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 a = _mm_loadu_ps(pairs + 2 * i), b = _mm_loadu_ps(pairs + 2 * i + 4);
        // A single 128-bit lane leaves the bins in the order 0 to 3, so no reordering follows as
        // it does for AVX2.
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 magnitude = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
        const __m128 h = _mm_loadu_ps(held + i);
        const __m128 delta = _mm_sub_ps(_mm_mul_ps(magnitude, _mm_loadu_ps(tilt + i)), h);
        const __m128 next = _mm_add_ps(h, _mm_add_ps(_mm_max_ps(delta, zero), _mm_mul_ps(f, _mm_min_ps(delta, zero))));
        _mm_storeu_ps(held + i, next);
        top = _mm_max_ps(next, top);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, top);
    float highest = 0.0f;
    for (float v : lanes)
        highest = v > highest ? v : highest;
    return holdScalar(pairs + 2 * i, tilt + i, held + i, n - i, fall, highest);
}
#endif

// Chooses the kernel for one channel. The processor is asked once, but baselineKernels is read on
// every call, so a test can switch it between hops. SSE2 needs no check because every x86-64
// processor has it.
float hold(const float* pairs, const float* tilt, float* held, int n, float fall)
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && !SpectrumAnalyzer::baselineKernels ? holdAvx2(pairs, tilt, held, n, fall)
                                                      : holdSse2(pairs, tilt, held, n, fall);
#else
    return holdScalar(pairs, tilt, held, n, fall, 0.0f);
#endif
}
} // namespace

SpectrumAnalyzer::SpectrumAnalyzer()
{
    dockName = "Spectrum Analyzer";
    setName(juce::translate("Spectrum Analyzer"));
    // The block fills a quarter of the transform and zeros fill the rest, which puts the bins
    // closer together: 2048 samples at 48000 Hz give 8192 points, 5.86 Hz apart.
    fftLengthFactor = 4;
    binCount = 0;
    displayCount = 0;
    // The enum value itself: a text here would count as "Stereo".
    settings.setProperty(channelModeId, SpectrumChannelMode::sumChannels, false);
    settings.setProperty(minimumFrequencyId, 20.0f, true);
    settings.setProperty(minimumAmplitudeId, -96.0f, true);
    settings.setProperty(maximumAmplitudeId, -0.0f, true);
    settings.setProperty(dropRateId, 48.0f, true);
    settings.setProperty(spectrumTiltId, 0.0f, true);
    settingKeys = { { channelModeId, "CHANNEL-MODE" },         { minimumFrequencyId, "MINIMUM-FREQUENCY" },
                    { minimumAmplitudeId, "MINIMUM-AMPLITUDE" }, { maximumAmplitudeId, "MAXIMUM-AMPLITUDE" },
                    { dropRateId, "DROPRATE" },                { spectrumTiltId, "SPECTRUM-TILT" } };
}

SpectrumAnalyzer::~SpectrumAnalyzer()
{
    // Stops the timer while this class's members still exist, since they are destroyed before the
    // base class.
    stopTimer();
}

// Sets the block to the power of two nearest to 1/25 second and the hop to half of it. At 48000 Hz
// the target is 1920; 2048 is 128 away and 1024 is 896 away, so 2048 wins. A tie goes to the lower
// one, and a rate below 25 gives length 0, which analyze refuses.
void SpectrumAnalyzer::setFormat(const audio::AudioFormat& newFormat)
{
    // settingsChanged takes the same lock again further down, so queueLock has to be one that its
    // owning thread can lock twice.
    std::lock_guard lock(queueLock);
    BaseAnalyzer::setFormat(newFormat);
    const int target = int(format.sampleRate / 25.0);
    int length = 0;
    if (target >= 1)
    {
        int lower = 1;
        while (lower * 2 <= target)
            lower *= 2;
        const int upper = lower * 2;
        length = (upper - target) < (target - lower) ? upper : lower;
    }
    blockLength = length;
    hopLength = length / 2;
    // Must come after blockLength is set, because the buffers are sized from it.
    settingsChanged();
}

// Clears the signal and the held levels but keeps the window, tilt and layout, so analysis can go
// on without settingsChanged.
void SpectrumAnalyzer::reset()
{
    BaseAnalyzer::reset();
    for (auto* s : { &fftInput, &heldSpectrum })
        for (int c = 0; c < s->getNumOfChannels(); ++c)
            std::fill_n(s->getWritePointer(c), s->getNumOfSamples(), 0.0f);
    // Without earlier curves there is nothing on screen to flatten, so no rebuild is asked for.
    pathsOutdated = !spectrumPaths.empty();
    repaint();
}

std::list<std::shared_ptr<BasePropertyRepresentation>> SpectrumAnalyzer::getSettingsRepresentations()
{
    auto t = [](const char* text) { return juce::translate(text).toStdString(); };
    std::list<std::shared_ptr<BasePropertyRepresentation>> list;
    list.push_back(std::make_shared<MultipleChoiceRepresentation<SpectrumChannelMode>>(
        channelModeId, t("Channel mode"),
        std::vector<std::tuple<SpectrumChannelMode, std::string>>{
            { SpectrumChannelMode::sumChannels, t("Sum channels") }, { SpectrumChannelMode::stereo, t("Stereo") } }));
    const std::pair<int, const char*> fields[] = { { minimumFrequencyId, "Minimum frequency (Hz)" },
                                                   { minimumAmplitudeId, "Minimum amplitude (dB)" },
                                                   { maximumAmplitudeId, "Maximum amplitude (dB)" },
                                                   { dropRateId, "Drop rate (dB/s)" } };
    // Each id ties its entry to the property that settingsChanged reads back.
    for (auto [id, label] : fields)
        list.push_back(std::make_shared<TextEditorRepresentation>(id, t(label), std::list<std::string>{}));
    list.push_back(std::make_shared<TextEditorRepresentation>(spectrumTiltId, t("Spectrum tilt (dB/oct.)"),
                                                              std::list<std::string>{ "0", "1.5", "3", "4.5", "6" }));
    return list;
}

// Reads all settings again and rebuilds what depends on them or on the format. With a valid block
// length the held spectrum is allocated anew, so the curve starts from zero after a change of any
// setting.
void SpectrumAnalyzer::settingsChanged()
{
    std::lock_guard lock(queueLock);
    const double r = format.sampleRate;
    const int length = blockLength;
    // A stored value that is not of the enum type counts as stereo, hence the typed default in the
    // constructor.
    const bool stereoMode = !settings.getVariant(channelModeId).isType<SpectrumChannelMode>() ||
                            settings.getProperty<SpectrumChannelMode>(channelModeId, SpectrumChannelMode::stereo) ==
                                SpectrumChannelMode::stereo;
    // Two plots need exactly two channels: a six-channel format shows one plot of the sum even in
    // stereo mode.
    displayCount = format.getNumOfChannels() == 2 && stereoMode ? 2 : 1;

    auto finite = [](float v, float fallback) { return std::isfinite(v) ? v : fallback; };
    minimumFrequency = finite(settings.getProperty<float>(minimumFrequencyId, 20.0f), 20.0f);
    const float low = settings.getProperty<float>(minimumAmplitudeId, -96.0f);
    const float high = settings.getProperty<float>(maximumAmplitudeId, -0.0f);
    // An empty or reversed range would divide by zero: keep the last one.
    if (std::isfinite(low) && std::isfinite(high) && high > low)
    {
        minimumAmplitude = low;
        maximumAmplitude = high;
    }
    // A negative drop rate would make the spectrum grow: it holds instead.
    dropRate = std::max(0.0f, finite(settings.getProperty<float>(dropRateId, 48.0f), 48.0f));
    tilt = finite(settings.getProperty<float>(spectrumTiltId, 0.0f), 0.0f);

    plotAreas.resize(size_t(displayCount));
    // Both axis lists shrink and grow together; updateLayout checks the size of one and indexes
    // both.
    while (int(amplitudeAxes.size()) > displayCount)
    {
        amplitudeAxes.pop_back();
        frequencyAxes.pop_back();
    }
    while (int(amplitudeAxes.size()) < displayCount)
    {
        auto frequency = std::make_unique<Axis>();
        frequency->setPlacement(Axis::bottom);
        frequency->setValueMapping(std::make_shared<LogarithmicValueMapping>());
        auto amplitude = std::make_unique<Axis>();
        // Adding by raw pointer leaves ownership with the vectors below.
        addAndMakeVisible(frequency.get());
        addAndMakeVisible(amplitude.get());
        frequencyAxes.push_back(std::move(frequency));
        amplitudeAxes.push_back(std::move(amplitude));
    }
    // A logarithmic axis cannot start at 0, so it starts at 1 Hz or above. Without a sample rate
    // the top is twice the lowest, which keeps the range from being empty.
    const double lowest = std::max(double(minimumFrequency), 1.0);
    const double top = r > 0.0 ? r / 2.0 : lowest * 2.0;
    for (size_t i = 0; i < frequencyAxes.size(); ++i)
    {
        frequencyAxes[i]->setRange(lowest, top);
        amplitudeAxes[i]->setRange(minimumAmplitude, maximumAmplitude);
    }
    if (displayCount > 0 && length > 0)
    {
        const int n = fftLengthFactor * length;
        fftInput = audio::Signal32(displayCount, n, 0.0f);
        // A real transform of n points has n / 2 + 1 distinct bins, from 0 Hz to half the sample
        // rate: 8192 points give 4097.
        binCount = n / 2 + 1;
        heldSpectrum = audio::Signal32(displayCount, binCount, 0.0f);
        bins = audio::ComplexSignal32(displayCount, binCount);
        analysisSignal = audio::Signal32(displayCount, length, 0.0f);
        // Estimated: the same plan in every process, as fast here as FFTW's
        // measured one (bench/meters.cpp CoreReal8192).
        fft.allocate(n);
        window = audio::WindowFunctions::generateHannWindow(displayCount, length);
        double sum = 0.0;
        for (int c = 0; c < displayCount; ++c)
            for (int i = 0; i < length; ++i)
                sum += window.getReadPointer(c)[i];
        // The sum runs over all channels, so this is 2 divided by the sum of one channel's window.
        // A sine of amplitude 1 centred on a bin then reads 1, or 0 dB, provided the transform
        // itself does not scale. For 2048 samples a Hann window sums to about 1024, giving about
        // 0.00195.
        const float scale = float(2.0 * displayCount / sum);
        for (int c = 0; c < displayCount; ++c)
        {
            float* w = window.getWritePointer(c);
            for (int i = 0; i < length; ++i)
                w[i] *= scale;
        }
    }
    // The part of the way down for one hop, derived from dB per second. At 48 dB/s, 1024 samples
    // at 48000 Hz last 21.3 ms, or 1.024 dB, so the result is about 0.111. Over silence the curve
    // falls at just that rate; towards a level above zero it slows as it gets near. A drop rate of
    // 0 gives 0 and holds forever.
    fallPerHop = r > 0.0 ? 1.0f - float(std::pow(10.0, -double(dropRate) * (length / 2) / r / 20.0)) : 0.0f;
    lowestShown = std::pow(10.0f, minimumAmplitude / 20.0f);
    tiltFactors.assign(size_t(std::max(binCount, 0)), 1.0f);
    // Doubling the bin number multiplies the factor by the tilt in dB: for 3 dB that is about
    // 1.41. Bin 0 gets the factor 0 and disappears. A tilt of 0 or less leaves all factors at 1.
    if (tilt > 0.0f && length > 0)
        for (int i = 0; i < binCount; ++i)
            tiltFactors[size_t(i)] = float(std::pow(double(i) * r / (double(length) * 1000.0), double(tilt) / 6.0206003));
    if (displayCount == 2)
    {
        // Finds left and right by speaker, not by position: channels ordered R, L give { 1, 0 }. A
        // speaker that is absent stays -1 and its plot gets silence.
        channelMap = { -1, -1 };
        for (int k = 0; k < format.getNumOfChannels(); ++k)
        {
            if (format.speakers[size_t(k)] == audio::SpeakerId::L)
                channelMap[0] = k;
            else if (format.speakers[size_t(k)] == audio::SpeakerId::R)
                channelMap[1] = k;
        }
    }
    // Comes last, as the pixel map needs the new binCount, minimum frequency and plot areas.
    updateLayout();
}

// Processes one hop. Returns true while some held level is above the bottom of the amplitude
// range, so it stays true after the sound ends until the curve has sunk.
bool SpectrumAnalyzer::analyze(const audio::Signal32& block, long long)
{
    const int channels = block.getNumOfChannels();
    const int length = blockLength;
    // Also refuses blocks while the buffers do not yet match displayCount, and those shorter than
    // the window.
    if (channels < 1 || block.getData() == nullptr || length <= 0 || fftInput.getNumOfChannels() != displayCount ||
        block.getNumOfSamples() < length)
        return false;

    // The analysis signal, windowed, into the first quarter of the FFT input
    // (the rest stays zero).
    for (int c = 0; c < displayCount; ++c)
    {
        float* in = fftInput.getWritePointer(c);
        const float* w = window.getReadPointer(c);
        if (displayCount == 1)
        {
            if (channels == 1)
                vec::mul(block.getReadPointer(0), w, in, length);
            else
            {
                // The channels are added, not averaged: the same signal in two channels reads 6 dB
                // higher than in one. The window is applied once, to the finished sum.
                vec::add(block.getReadPointer(0), block.getReadPointer(1), in, length);
                for (int k = 2; k < channels; ++k)
                    vec::addInPlace(block.getReadPointer(k), in, length);
                vec::mul(in, w, in, length);
            }
        }
        else
        {
            // The map can name a channel that this block does not have; such a plot is fed zeros
            // and falls at the drop rate.
            const int source = channelMap.size() > size_t(c) ? channelMap[size_t(c)] : -1;
            if (source >= 0 && source < channels)
                vec::mul(block.getReadPointer(source), w, in, length);
            else
                std::fill_n(in, length, 0.0f);
        }
    }
    fft.forwardReal(fftInput, bins);

    float highest = 0.0f;
    for (int c = 0; c < displayCount; ++c)
        highest = std::max(highest, hold(reinterpret_cast<const float*>(bins.getReadPointer(c)), tiltFactors.data(),
                                         heldSpectrum.getWritePointer(c), binCount, fallPerHop));

    // The picture is built when it is painted: hops between two paints
    // would build it for nothing.
    pathsOutdated = true;
    return highest > lowestShown;
}

// Builds one closed outline per plot, with x and y from 0 to 1 and y pointing down, so that paint
// can stretch it to any plot size.
void SpectrumAnalyzer::updateSpectrumPaths()
{
    pathsOutdated = false;
    const audio::Signal32 shown = mapScale.apply(heldSpectrum);
    const int points = shown.getNumOfSamples();
    const float span = maximumAmplitude - minimumAmplitude;
    spectrumPaths.clear();
    for (int c = 0; c < displayCount && points > 0; ++c)
    {
        auto path = std::make_unique<juce::Path>();
        // A start or line takes three values in a juce::Path; the extra three entries cover the
        // start, the last corner and the close.
        path->preallocateSpace(3 * (points + 3));
        path->startNewSubPath(0.0f, 1.0f);
        const float* v = shown.getReadPointer(c);
        // One point is drawn at the left edge rather than at 0 / 0.
        const float across = points > 1 ? float(points - 1) : 1.0f;
        for (int k = 0; k < points; ++k)
        {
            // Zero has no logarithm; it becomes minus infinity, which the clamp below puts at the
            // bottom.
            const float level = v[k] > 0.0f ? 20.0f * std::log10(v[k]) : -std::numeric_limits<float>::infinity();
            // From -96 to 0 dB, a level of -24 gives 0.75 and is drawn at 0.25 from the top.
            const float y = std::clamp((level - minimumAmplitude) / span, 0.0f, 1.0f);
            // std::clamp passes NaN through, so it is caught here before it can enter the path.
            path->lineTo(float(k) / across, 1.0f - (std::isnan(y) ? 0.0f : y));
        }
        path->lineTo(1.0f, 1.0f);
        path->closeSubPath();
        spectrumPaths.push_back(std::move(path));
    }
}

void SpectrumAnalyzer::resized()
{
    BaseAnalyzer::resized();
    updateLayout();
}

// Splits the width into equal columns with a margin of 16 and up to 24 pixels for each axis. At
// width 800 with two plots a column is 400, and the first plot starts at 40 and is 344 wide. The
// limits keep sizes from going negative in a small component.
void SpectrumAnalyzer::updateLayout()
{
    const int w = getWidth(), h = getHeight();
    const int n = displayCount >= 2 ? displayCount : 1;
    const int column = w / n;
    for (size_t j = 0; j < plotAreas.size(); ++j)
    {
        const juce::Rectangle<int> outer(16 + int(j) * column, 16, std::max(column - 32, 0), std::max(h - 32, 0));
        const int a = std::min(outer.getWidth(), 24), b = std::min(outer.getHeight(), 24);
        const juce::Rectangle<int> plot(outer.getX() + a, outer.getY(), outer.getWidth() - a, outer.getHeight() - b);
        plotAreas[j] = plot;
        if (j < amplitudeAxes.size())
        {
            // The axes reach 16 pixels past the plot at both ends, and their positions are shifted
            // to match.
            amplitudeAxes[j]->setBounds(outer.getX(), outer.getY() - 16, a, plot.getHeight() + 32);
            frequencyAxes[j]->setBounds(plot.getX() - 16, plot.getBottom(), plot.getWidth() + 32, b);
        }
    }
    // resized can run before the first settingsChanged, when there is no plot to map to.
    if (plotAreas.empty())
        return;
    const double r = format.sampleRate;
    const float lo = std::log10(std::max(minimumFrequency, 1.0f));
    const float hi = std::log10(float(r / 2.0));
    const double half = r / 2.0;
    // Maps x to a fraction of half the sample rate in equal logarithmic steps. From 20 Hz to 24000
    // Hz, x = 0.5 is 693 Hz, or about 0.029. All plots have the same width, so one map serves
    // them.
    mapScale.createInterpolationMap(binCount, plotAreas[0].getWidth(), [lo, hi, half](double x) {
        return half > 0.0 ? std::pow(10.0, double(lo) + double(hi - lo) * x) / half : 0.0;
    });
}

void SpectrumAnalyzer::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff16161c));
    g.setColour(juce::Colour(0xff212126));
    for (const auto& plot : plotAreas)
        g.fillRect(plot);
    if (pathsOutdated)
        updateSpectrumPaths();
    // After a change of the plot count the old curves no longer match the areas; nothing is drawn
    // until they are rebuilt.
    if (spectrumPaths.size() != plotAreas.size() || g.getClipBounds().isEmpty())
        return;
    g.setColour(juce::Colour(0xffffde6f));
    for (size_t c = 0; c < spectrumPaths.size(); ++c)
    {
        const auto& plot = plotAreas[c];
        if (spectrumPaths[c]->isEmpty() || plot.isEmpty())
            continue;
        g.fillPath(*spectrumPaths[c], juce::AffineTransform::scale(float(plot.getWidth()), float(plot.getHeight()))
                                          .translated(float(plot.getX()), float(plot.getY())));
    }
}
} // namespace velk
