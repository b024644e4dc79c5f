/*
 * Turns blocks of audio into profiles of pitch deviation in cents, then paints them as coloured
 * columns or traces them into a curve in semitones. Both paths rest on one estimator: initialize
 * sets up its tables and buffers, and get finds a block's period, follows its doublings and
 * spreads each fitting lag over the rows. A render job holds copies of the settings and shares the
 * source and pool, so it doesn't reach back into the visualizer. The curve takes two passes on the
 * calling thread, the second steered by a predictor drawn from the first. A frame size of 0 makes
 * both paths give nothing.
 */
#include "overlays/PitchDeviationVisualizer.h"

#include "core/Localization.h"
#include "core/audio/SignalQueue.h"
#include "core/dsp/LinearPrediction.h"
#include "core/dsp/WindowFunctions.h"
#include "core/graphics/Palettes.h"
#include "core/vector/VectorOps.h"
#include "overlays/ColumnReadAhead.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace velk::audio
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// The vertex of the parabola through a[n - 1], a[n], a[n + 1]: its offset
// from n (within half a sample) and its value.
std::pair<double, double> vertex(const float* a, int n)
{
    const double l = a[n - 1], c = a[n], r = a[n + 1];
    const double d = l - 2.0 * c + r;
    // Only a downward curving triple (d < 0) has a maximum to refine; otherwise n itself stands.
    // For 1, 3, 2 d is -3, the offset 1/6 and the value about 3.04. Both neighbours of n must
    // exist, which the callers see to.
    const double offset = d < 0.0 ? std::clamp(0.5 * (l - r) / d, -0.5, 0.5) : 0.0;
    return {offset, c - 0.25 * (l - r) * offset};
}

struct PitchSettings
{
    types::Range<float> cents;
    float tuning = 440.0f;
    // 0 when there is no source or usable rate; render then leaves the bitmap as it is.
    int frameSize = 0;
};

class PitchDeviationJob : public BaseAudioVisualizer::RenderJob
{
public:
    PitchDeviationJob(std::shared_ptr<editing::BaseMediaSource> source, PitchSettings settings,
                      std::vector<uint32_t> palette, std::shared_ptr<ThreadPool> pool)
        : m_source(std::move(source)), m_settings(settings), m_palette(std::move(palette)), m_pool(std::move(pool))
    {
    }

    // Returns false only when painting stopped early, by cancellation or for want of a block;
    // columns already painted stay. Having nothing to paint counts as complete.
    bool render(graphics::BitmapImage* target, types::Range<long long> range, const std::vector<int>& laneHeights,
                const std::atomic<bool>* cancel) override
    {
        if (target == nullptr || m_source == nullptr || m_palette.empty() || target->getBytesPerPixel() != 4)
            return true;
        const AudioFormat format = m_source->getAudioFormat();
        const int C = format.getNumOfChannels();
        const int W = target->getWidth();
        const int H = target->getHeight();
        const int N = m_settings.frameSize;
        if (C <= 0 || W <= 0 || H <= 0 || N <= 0)
            return true;
        std::vector<int> heights(static_cast<size_t>(C), 0);
        std::vector<PitchDeviationVisualizer::DeviationEstimator> estimators(static_cast<size_t>(C));
        for (int c = 0; c < C; ++c)
        {
            // A channel without a given height, or with a negative one, gets no lane.
            heights[static_cast<size_t>(c)] =
                c < static_cast<int>(laneHeights.size()) ? std::max(laneHeights[static_cast<size_t>(c)], 0) : 0;
            // One estimator per visible channel, since the row count is fixed at initialize. Those
            // of hidden channels stay uninitialised and are skipped below.
            if (heights[static_cast<size_t>(c)] > 0)
                estimators[static_cast<size_t>(c)].initialize(1, heights[static_cast<size_t>(c)], N, m_settings.cents,
                                                              format.sampleRate, m_settings.tuning);
        }
        auto reader = m_source->createAudioReader(0);
        // The pixels are only requested once a reader exists, so the early return has nothing to
        // release.
        uint32_t* pixels = reader != nullptr ? reinterpret_cast<uint32_t*>(target->createBitmapDataPointer()) : nullptr;
        if (pixels == nullptr)
            return true;

        const long long length = range.end - range.start;
        // One column (a bitmap one pixel wide) stands at the range start.
        ColumnReadAhead columns(m_pool, reader, C, N, W, [&](int i) {
            // The block is centred on its column's time, the first column on the range start and
            // the last on its end. With 1000 samples over 5 columns the centres lie 250 apart. W =
            // 1 is split off because it would divide by zero.
            return range.start - N / 2 + (W > 1 ? length * i / (W - 1) : 0);
        });
        Signal32 one(1, N);
        bool complete = true;
        for (int j = 0; j < W; ++j)
        {
            const Signal32* block = columns.take(j);
            if (block == nullptr || visualizer_detail::cancelled(cancel))
            {
                complete = false;
                break;
            }
            // Lanes are stacked from the bottom up, last channel lowest, and row 0 of a profile is
            // the lowest cents, so one falling row counter serves both. Lanes taller than the
            // bitmap together are cut off at the top.
            int row = H - 1;
            for (int c = C - 1; c >= 0 && row >= 0; --c)
            {
                const int h = heights[static_cast<size_t>(c)];
                if (h <= 0)
                    continue;
                // The estimators are set up for a single channel, so each lane's channel is copied
                // out of the block first.
                vec::move(block->getReadPointer(c), one.getWritePointer(0), N);
                const Signal32 profile = estimators[static_cast<size_t>(c)].get(one);
                const float* p = profile.getReadPointer(0);
                for (int r = 0; r < h && row >= 0; ++r, --row)
                {
                    const float scaled = p[r] * 1024.0f;
                    // The palette must hold 1024 entries. 0.5 gives entry 512, and 1.0 would give
                    // 1024 but is limited to 1023. NaN, which get yields for silence, passes
                    // through clamp and must be caught before the cast to int.
                    const int k = std::isnan(scaled) ? 0 : static_cast<int>(std::clamp(scaled, 0.0f, 1023.0f));
                    pixels[static_cast<size_t>(row) * static_cast<size_t>(W) + static_cast<size_t>(j)] =
                        m_palette[static_cast<size_t>(k)];
                }
            }
        }
        target->releaseBitmapDataPointer();
        return complete;
    }

private:
    std::shared_ptr<editing::BaseMediaSource> m_source;
    PitchSettings m_settings;
    std::vector<uint32_t> m_palette;
    std::shared_ptr<ThreadPool> m_pool;
};
} // namespace

// DeviationEstimator -------------------------------------------------------------

void PitchDeviationVisualizer::DeviationEstimator::initialize(int channelCount, int rowCount, int size,
                                                              types::Range<float> cents, double sampleRate,
                                                              float tuningHz)
{
    channels = std::max(channelCount, 1);
    rows = std::max(rowCount, 1);
    frameSize = std::max(size, 2);
    rate = sampleRate;
    low = cents.start;
    high = cents.end;
    // Twelve neighbouring semitones around an eighth of the tuning: at 440 Hz class 5 is 55 Hz,
    // class 0 about 41.2 Hz and class 11 about 77.8 Hz.
    for (int c = 0; c < 12; ++c)
        references[static_cast<size_t>(c)] = (tuningHz / 8.0) * std::pow(2.0, (c - 5) / 12.0);
    // The lag range covers the highest class at the top of the cents range to the lowest class at
    // its bottom. At 48000 Hz, 440 Hz tuning and -100 to 100 cents that is about 582 to 1234
    // samples.
    shortest = sampleRate / (references[11] * std::pow(2.0, high / 1200.0));
    longest = sampleRate / (references[0] * std::pow(2.0, low / 1200.0));
    // A peak spreads over a few cents, and over at least a row and a half.
    width = std::max(4.0, 1.5 * (high - low) / rows);
    const float span = static_cast<float>(high - low);
    // The number of rows in 100 cents: 400 rows over 200 cents give 200. A span under 75 cents
    // leaves it 0, and get then scales by the largest value instead of a local envelope.
    smoothing = 0;
    if (span >= 75.0f)
        smoothing = static_cast<int>(std::nearbyint(static_cast<float>(rows) * 100.0f / span));
    kernel.assign(static_cast<size_t>(smoothing), 0.0f);
    // A raised cosine whose weights sum to 1 from two taps up, so smoothing a flat envelope leaves
    // its level alone.
    for (int j = 0; j < smoothing; ++j)
        kernel[static_cast<size_t>(j)] =
            static_cast<float>((2.0 / smoothing) * (0.5 - 0.5 * std::cos(2.0 * pi * (j + 0.5) / smoothing)));
    maximum.mode = SlidingFilter<float>::Maximum;
    maximum.windowLength = std::max(smoothing, 1);
    window = WindowFunctions::generateHannWindow(channels, frameSize);
    // Scaling each window to a sum of 1 keeps the spectrum's level independent of the frame size.
    for (int c = 0; c < channels; ++c)
    {
        float* w = window.getWritePointer(c);
        const float total = vec::sum(w, frameSize);
        vec::mulC(w, 1.0f / total, w, frameSize);
    }
    // The lag function's peaks are kept a few samples wide so that their
    // heights and places don't hang on where the samples fall: the spectrum
    // rolls off between rate / 16 and rate / 8.
    const int bins = frameSize / 2 + 1;
    band.assign(static_cast<size_t>(bins), 1.0f);
    for (int k = 0; k < bins; ++k)
    {
        const double f = static_cast<double>(k) / frameSize; // in units of the rate
        if (f >= 0.125)
            band[static_cast<size_t>(k)] = 0.0f;
        else if (f > 0.0625)
            band[static_cast<size_t>(k)] = static_cast<float>(0.5 + 0.5 * std::cos(pi * (f - 0.0625) / 0.0625));
    }
    peaks.clear();
    // Peaks are only sought below half the frame, so this capacity suffices and get needn't
    // reallocate.
    peaks.reserve(static_cast<size_t>(frameSize / 2));
    // One entry more than samples: energy[k] is the sum over the first k squares, so any stretch's
    // energy is a difference of two entries.
    energy.assign(static_cast<size_t>(frameSize) + 1, 0.0);
    transform.allocate(frameSize);
    spectrum = ComplexSignal32(1, bins);
    windowed = Signal32(1, frameSize);
    lags = Signal32(1, frameSize);
    // The extra rows are there because the kernel reads the envelope up to smoothing rows beyond
    // the last profile row.
    extended = Signal32(1, rows + smoothing, 0.0f);
    envelope = Signal32(1, rows + smoothing, 0.0f);
}

void PitchDeviationVisualizer::DeviationEstimator::deposit(float* profile, double lag, float height) const
{
    const double spacing = (high - low) / rows;
    // An empty cents range or a lag that isn't positive has no row, and the division and logarithm
    // below need both.
    if (!(spacing > 0.0) || !(lag > 0.0))
        return;
    for (const double f : references)
    {
        // How far the frequency rate / lag lies from the class, in cents. At 48000 Hz a lag of
        // 1000 is 48 Hz: about -36 cents from the class at 49.0 Hz and 64 from the one at 46.2 Hz,
        // so a range of -100 to 100 shows both. Octaves aren't folded here; the caller brings the
        // lag into range.
        const double x = 1200.0 * std::log2(rate / (f * lag));
        if (!std::isfinite(x) || x < low - width || x > high + width)
            continue;
        // The rows within width of x, cut to the profile. With 400 rows from -100 to 100 cents, x
        // = -35.7 and a width of 4, these are rows 121 to 136.
        const int first = std::max(0, static_cast<int>(std::ceil((x - width - low) / spacing)));
        const int last = std::min(rows - 1, static_cast<int>(std::floor((x + width - low) / spacing)));
        for (int r = first; r <= last; ++r)
        {
            const double d = std::fabs(low + spacing * r - x) / width;
            // A triangle that falls to 0 at the width. Bumps add up, so several octave links at
            // the same deviation strengthen each other.
            if (d < 1.0)
                profile[r] += static_cast<float>(height * (1.0 - d));
        }
    }
}

// Climbs from the rounded lag to a nearby local maximum of the normalised correlation, then
// refines it by a parabola. It reads energy, which get must have filled from this same block
// beforehand.
double PitchDeviationVisualizer::DeviationEstimator::matchedLag(const float* x, double lag)
{
    const int N = frameSize;
    // Normalised so that the fall of the overlap with the lag doesn't pull
    // the peak toward shorter lags.
    const auto match = [&](int L) {
        // Lags outside the block score the lowest possible value, so the climb never steps onto
        // them.
        if (L < 1 || L >= N)
            return -1.0;
        // Four sums side by side keep the adds from waiting on each other.
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        const int count = N - L;
        const float* y = x + L;
        int n = 0;
        for (; n + 4 <= count; n += 4)
        {
            s0 += static_cast<double>(x[n]) * y[n];
            s1 += static_cast<double>(x[n + 1]) * y[n + 1];
            s2 += static_cast<double>(x[n + 2]) * y[n + 2];
            s3 += static_cast<double>(x[n + 3]) * y[n + 3];
        }
        for (; n < count; ++n)
            s0 += static_cast<double>(x[n]) * y[n];
        const double s = (s0 + s1) + (s2 + s3);
        // The product of the energies of the two overlapping stretches, the first N - L and the
        // last N - L samples. This bounds the score to -1 .. 1 up to rounding; a silent stretch
        // gives 0.
        const double d = std::sqrt(energy[static_cast<size_t>(N - L)] * (energy[static_cast<size_t>(N)] -
                                                                           energy[static_cast<size_t>(L)]));
        return d > 0.0 ? s / d : 0.0;
    };
    int L = static_cast<int>(std::lround(lag));
    double l = match(L - 1), c = match(L), r = match(L + 1);
    // Each step reuses two of the three scores and computes one. The limit of 16 keeps the search
    // near the starting lag and bounds its cost.
    for (int step = 0; step < 16 && (l > c || r > c); ++step)
    {
        if (r > c)
        {
            ++L;
            l = c;
            c = r;
            r = match(L + 1);
        }
        else
        {
            --L;
            r = c;
            c = l;
            l = match(L - 1);
        }
    }
    const double d = l - 2.0 * c + r;
    return L + (d < 0.0 ? std::clamp(0.5 * (l - r) / d, -0.5, 0.5) : 0.0);
}

Signal32 PitchDeviationVisualizer::DeviationEstimator::get(const Signal32& block)
{
    const int C = std::min(channels, block.getNumOfChannels());
    Signal32 profile(channels, rows, 0.0f);
    // A block that is too short gives all zeros, unlike silence, which ends as NaN.
    if (frameSize <= 0 || block.getNumOfSamples() < frameSize)
        return profile;
    const int N = frameSize;
    const int bins = N / 2 + 1;
    const int half = N / 2;
    float* w = windowed.getWritePointer(0);
    std::complex<float>* X = spectrum.getWritePointer(0);
    float* a = lags.getWritePointer(0);
    for (int c = 0; c < C; ++c)
    {
        const float* x = block.getReadPointer(c);
        vec::mul(x, window.getReadPointer(c), w, N);
        transform.forward(w, X);
        // Dropping the phases makes the inverse transform an even function of lag with its
        // greatest value at 0, so the lags up to half the frame tell everything.
        for (int k = 0; k < bins; ++k)
            X[k] = std::complex<float>(std::abs(X[k]) * band[static_cast<size_t>(k)], 0.0f);
        transform.inverse(X, a);
        // Past the central lobe (the first lag under half of lag 0).
        const float top = a[0];
        int start = 1;
        while (start < half && a[start] > 0.5f * top)
            ++start;
        for (int n = 0; n < N; ++n)
        {
            // Negative lobes are cut first, or squaring would turn them into peaks.
            const float v = std::max(a[n], 0.0f);
            a[n] = v * v;
        }
        if (!(top > 0.0f))
            continue;
        peaks.clear();
        float strongest = 0.0f, strongestInRange = 0.0f;
        for (int n = std::max(start, 2); n < half - 1; ++n)
            if (a[n] > a[n - 1] && a[n] >= a[n + 1] && a[n] > 0.0f)
            {
                peaks.push_back(n);
                strongest = std::max(strongest, a[n]);
                if (n <= longest)
                    strongestInRange = std::max(strongestInRange, a[n]);
            }
        if (peaks.empty())
            continue;
        // The period: the first peak at 70 % of the strongest. A note has
        // peaks at every multiple of its period, but only the octave
        // multiples (period x 2^j) lie at its own class's lag; the others
        // land on other classes' lags a few cents off their grid (the third
        // multiple 2 cents, the fifth 14) and would pull the profile. So
        // only the octave chain of the period counts, each link the peak
        // found near twice the one before.
        const float threshold = 0.7f * (strongestInRange > 0.0f ? strongestInRange : strongest);
        int first = peaks.front();
        for (const int n : peaks)
            if (a[n] >= threshold)
            {
                first = n;
                break;
            }
        for (int k = 0; k < N; ++k)
            energy[static_cast<size_t>(k) + 1] = energy[static_cast<size_t>(k)] + static_cast<double>(x[k]) * x[k];
        double period = first + vertex(a, first).first;
        double lag = period;
        // Doubles the lag until it leaves the rows' range. At 48000 Hz a 440 Hz tone has period
        // 109.1; it goes through 218.2 and 436.4 to 872.7, which is deposited, and the next, 1745,
        // is too long.
        for (int octave = 0; lag <= longest && lag < half - 2;)
        {
            if (lag >= shortest)
            {
                // The lag function's peaks lean toward short lags as its
                // envelope falls; the block matched with itself places it.
                const int n = static_cast<int>(std::lround(lag));
                // The height comes from the lag function, the place from matchedLag. The clamp
                // keeps the parabola's neighbours inside the array.
                const float height = static_cast<float>(vertex(a, std::clamp(n, 1, N - 2)).second);
                deposit(profile.getWritePointer(c), matchedLag(x, lag), height);
            }
            const double predicted = 2.0 * lag;
            ++octave;
            int best = -1;
            double bestScore = 0.0;
            // peaks is in rising order, which the binary search needs. The window is a third of a
            // period either way, so neighbouring multiples stay out.
            auto it = std::lower_bound(peaks.begin(), peaks.end(), static_cast<int>(std::ceil(predicted - period / 3.0)));
            for (; it != peaks.end() && *it <= predicted + period / 3.0; ++it)
            {
                // Height weighted by closeness to the prediction: full at the predicted lag, a
                // third at the window's edge.
                const double score = a[*it] * (1.0 - std::fabs(*it - predicted) / (period / 2.0));
                if (score > bestScore)
                {
                    bestScore = score;
                    best = *it;
                }
            }
            if (best < 0)
                break;
            lag = best + vertex(a, best).first;
            // A link 2^octave periods long gives the period that much more finely: 872.7 / 8 is
            // 109.09.
            period = lag / std::exp2(octave);
        }
    }
    if (smoothing == 0)
    {
        float largest = 0.0f;
        for (int c = 0; c < channels; ++c)
            largest = std::max(largest, vec::max(profile.getReadPointer(c), rows));
        for (int c = 0; c < channels; ++c)
        {
            float* p = profile.getWritePointer(c);
            // If nothing was deposited this is 0 / 0, so the rows become NaN, which render paints
            // as entry 0.
            for (int r = 0; r < rows; ++r)
                p[r] /= largest;
        }
        return profile;
    }
    const int total = rows + smoothing;
    float* e = extended.getWritePointer(0);
    float* m = envelope.getWritePointer(0);
    for (int c = 0; c < channels; ++c)
    {
        float* p = profile.getWritePointer(c);
        vec::move(p, e, rows);
        // Clears the rows left there by the previous channel.
        vec::zero(e + rows, smoothing);
        maximum.clear();
        maximum.setNumChannels(1);
        maximum.processRow(0, e, m, total);
        // t = m through the kernel; only t[r + R] is needed.
        for (int r = 0; r < rows; ++r)
        {
            // The kernel reads envelope rows r + 1 to r + smoothing, all within total. Dividing by
            // this local envelope brings weak and strong semitone neighbourhoods to a similar
            // height; an envelope of 0 again gives NaN.
            const int n = r + smoothing;
            double t = 0.0;
            for (int j = 0; j < smoothing && j <= n; ++j)
                t += static_cast<double>(kernel[static_cast<size_t>(j)]) * m[n - j];
            p[r] = static_cast<float>(p[r] / t);
        }
    }
    return profile;
}

// PitchDeviationVisualizer ---------------------------------------------------------

PitchDeviationVisualizer::PitchDeviationVisualizer()
    : BaseAudioVisualizer("PITCHDEVIATION-VIEW-SETTINGS"),
      m_palette(graphics::Palettes::createColorTable(graphics::Standard)),
      m_pool(std::make_shared<ThreadPool>(1))
{
    setProperty(Tuning, 440.0f, false);
    addSettingsName(Tuning, "TUNING");
    m_verticalRange = getVerticalViewDefaultRange();
}

PitchDeviationVisualizer::~PitchDeviationVisualizer() = default;

int PitchDeviationVisualizer::frameSizeFor(double sampleRate)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        return 0;
    // The cap on the rate keeps the result well within an int, at most 1048576.
    const long long d = std::llround(std::min(sampleRate, 1.0e7) / 12.5);
    if (d <= 1)
        return 2;
    long long e = 1;
    while (e < d)
        e *= 2;
    const long long below = e / 2;
    // d lies above e / 2 and at most at e, so one of the two is nearest; a tie takes the lower.
    // 48000 Hz gives d = 3840, 256 from 4096 and 1792 from 2048, hence 4096.
    return static_cast<int>(e - d < std::llabs(below - d) ? e : below);
}

void PitchDeviationVisualizer::setSourceContent(std::shared_ptr<editing::BaseMediaSource> source)
{
    // Setting the same source again keeps the vertical range the view has now.
    if (source == m_source)
        return;
    m_source = std::move(source);
    m_verticalRange = getVerticalViewDefaultRange();
    m_frameSize = m_source != nullptr ? frameSizeFor(m_source->getAudioFormat().sampleRate) : 0;
}

std::string PitchDeviationVisualizer::getVerticalAxisUnit() const
{
    return localization::translate("Cents");
}

types::Range<float> PitchDeviationVisualizer::getVerticalViewLimits() const
{
    return {-200.0f, 200.0f};
}

types::Range<float> PitchDeviationVisualizer::getVerticalViewDefaultRange() const
{
    return {-100.0f, 100.0f};
}

float PitchDeviationVisualizer::tuning() const
{
    const float t = getFloatProperty(Tuning, 440.0f);
    // Keeps the reference positive and finite, as the logarithms and lag limits of the estimator
    // need.
    return std::isfinite(t) && t > 0.0f ? t : 440.0f;
}

std::shared_ptr<BaseAudioVisualizer::RenderJob> PitchDeviationVisualizer::createRenderJob() const
{
    PitchSettings s;
    s.cents = m_verticalRange;
    s.tuning = tuning();
    s.frameSize = m_frameSize;
    return std::make_shared<PitchDeviationJob>(m_source, s, m_palette, m_pool);
}

bool PitchDeviationVisualizer::acceptStoredValue(int id, const std::string& text, Variant& value) const
{
    double v = 0.0;
    if (id != Tuning || !visualizer_detail::parseNumber(text, v) || v < 100.0 || v > 1000.0)
        return false;
    value = Variant(static_cast<float>(v));
    return true;
}

Signal32 PitchDeviationVisualizer::estimateDeviationCurve(long long start, long long end) const
{
    const int N = m_frameSize;
    if (m_source == nullptr || N <= 0 || end <= start)
        return Signal32(1, 0);
    const AudioFormat format = m_source->getAudioFormat();
    const int C = format.getNumOfChannels();
    auto reader = m_source->createAudioReader(0);
    if (C <= 0 || reader == nullptr)
        return Signal32(1, 0);
    const int hop = std::max(N / 16, 1);
    // Rounded up so that a last partial hop gets a value too: 10000 samples at a hop of 256 give
    // 40. The limit below also keeps the count within an int.
    const long long count = (end - start + hop - 1) / hop;
    if (count > (1LL << 26))
        return Signal32(1, 0);

    DeviationEstimator estimator;
    // One row per cent over exactly one semitone: row r stands for r - 50 cents, and the second
    // pass can wrap around its ends.
    constexpr int rows = 100;
    estimator.initialize(1, rows, N, {-50.0f, 50.0f}, format.sampleRate, tuning());

    SignalQueue<Signal32> fifo;
    // Half a frame of zeros ahead of the audio centres frame 0 on start. The audio before start
    // isn't read.
    fifo.add(Signal32(C, N / 2, 0.0f));
    reader->setPosition(start);
    Signal32 head(C, N / 2);
    reader->read(head);
    fifo.add(head);

    std::vector<std::vector<float>> profiles(static_cast<size_t>(count));
    Signal32 first(1, static_cast<int>(count), 0.0f);
    Signal32 frame(C, N), channel0(1, N);
    float previous = 0.0f;
    for (long long i = 0; i < count; ++i)
    {
        fifo.peek(frame);
        // Each turn drops one hop and appends one below, so the queue holds N samples at every
        // peek.
        fifo.skip(hop);
        vec::move(frame.getReadPointer(0), channel0.getWritePointer(0), N);
        const Signal32 profile = estimator.get(channel0);
        const float* p = profile.getReadPointer(0);
        profiles[static_cast<size_t>(i)].assign(p, p + rows);
        int best = -1;
        float bestValue = -1.0f;
        // Row 0, -50 cents, is the same place as +50 of the class below and is left out, so this
        // pass stays within -0.49 to 0.49.
        for (int r = 1; r < rows; ++r)
            if (p[r] > bestValue)
            {
                bestValue = p[r];
                best = r;
            }
        // Without any value (digital silence) the frame keeps the previous one.
        previous = best >= 0 ? static_cast<float>(best - 50) / 100.0f : previous;
        first.getWritePointer(0)[i] = previous;
        Signal32 more(C, hop);
        reader->read(more);
        fifo.add(more);
    }

    // The first pass, windowed, gives the predictor of the second.
    const int n = static_cast<int>(count);
    Signal32 windowedCurve(1, n);
    for (int i = 0; i < n; ++i)
        windowedCurve.getWritePointer(0)[i] =
            first.getReadPointer(0)[i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / n));
    constexpr int order = 30;
    const Signal32 coefficients = LinearPrediction::analyse(windowedCurve, order);
    const float* a = coefficients.getReadPointer(0);
    const int taps = std::min(order, coefficients.getNumOfSamples());

    Signal32 result(1, n);
    float* y = result.getWritePointer(0);
    // history[k - 1] = y[i - k]. It starts at the first frame's value: a
    // history of zeros would make the predictor extrapolate the step from 0
    // to the first value and run away from the curve.
    std::vector<double> history(order, n > 0 ? static_cast<double>(first.getReadPointer(0)[0]) : 0.0);
    for (int i = 0; i < n; ++i)
    {
        double predicted = 0.0;
        // Predicts from the curve already put out, newest value first; a[0] takes no part.
        for (int k = 1; k < taps; ++k)
            predicted -= static_cast<double>(a[k]) * history[static_cast<size_t>(k - 1)];
        // A row number that isn't wrapped, so the curve can run past half a semitone. A prediction
        // of 0.62 gives 112, which is row 12 of the profile.
        const long long D = std::llround(std::nearbyint((predicted + 0.5) * 100.0));
        const std::vector<float>& p = profiles[static_cast<size_t>(i)];
        int bestK = 0;
        float bestValue = -std::numeric_limits<float>::infinity();
        // Searches 20 cents either way, so a stronger peak further off can't make the curve jump.
        // With D = 112 and the best at k = 3 the value is (115 - 50) / 100 = 0.65.
        for (int k = -20; k <= 20; ++k)
        {
            // The second remainder is for negative numbers, as % keeps the sign: -5 becomes row
            // 95.
            const int r = static_cast<int>(((D + k) % rows + rows) % rows);
            if (p[static_cast<size_t>(r)] > bestValue)
            {
                bestValue = p[static_cast<size_t>(r)];
                bestK = k;
            }
        }
        // A weak peak, or a silent frame whose NaN rows leave bestValue at minus infinity, isn't
        // followed; the prediction carries the curve on.
        const double value = bestValue > 0.8f ? static_cast<double>(D + bestK - 50) / 100.0 : predicted;
        y[i] = static_cast<float>(value);
        // Moves every value one place older. The oldest lands in front and is overwritten.
        std::rotate(history.rbegin(), history.rbegin() + 1, history.rend());
        history[0] = value;
    }
    return result;
}
} // namespace velk::audio
