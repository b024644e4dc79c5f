/*
 * Designs second-order filter taps, runs recursive filters over blocks and computes filter
 * magnitude curves directly from formulas. Taps pass from IirCoefficients through
 * IirSection::setTaps, which divides by a0, to run or runBiquadPair, which filter one or two
 * channels. IirFilter32 and IirFilter64 own the per-channel memory as one flat array, so setFilter
 * has to size it before process can produce channels. The Butterworth functions share none of this
 * state: each passes a formula to evaluate or evaluateInto, which calls it once per frequency.
 */
#include "core/dsp/IirFilter.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

double designOmega(double frequency, double sampleRate)
{
    // The cap keeps w at or below 0.9 pi, so sin(w) stays clear of zero near half the sample rate.
    // For example 30000 Hz at 48000 Hz gives 0.625, which becomes 0.45.
    return 2.0 * kPi * std::min(frequency / sampleRate, 0.45);
}
} // namespace

IirCoefficients IirCoefficients::createLowPass(double frequency, double sampleRate, double q)
{
    IirCoefficients c;
    c.setLowPass(frequency, sampleRate, q);
    return c;
}

void IirCoefficients::setLowPass(double frequency, double sampleRate, double q)
{
    const double w = designOmega(frequency, sampleRate);
    const double cw = std::cos(w);
    // alpha sets the damping: a larger q gives a smaller alpha and a sharper peak. At a quarter of
    // the sample rate with q = 0.5, cw is 0 and alpha is 1, so the taps are 0.5, 1, 0.5 over 2, 0,
    // 0; divided by a0 they become 0.25, 0.5, 0.25, which sum to a gain of 1 at 0 Hz.
    const double alpha = std::sin(w) / (2.0 * q);
    numerator.assign({(1.0 - cw) / 2.0, 1.0 - cw, (1.0 - cw) / 2.0});
    denominator.assign({1.0 + alpha, -2.0 * cw, 1.0 - alpha});
}

IirCoefficients IirCoefficients::createHighPass(double frequency, double sampleRate, double q)
{
    const double w = designOmega(frequency, sampleRate);
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    // The numerator sums to zero, which blocks 0 Hz. At half the sample rate numerator and
    // denominator both come to 2 + 2 cw, so the gain there is 1.
    return IirCoefficients({(1.0 + cw) / 2.0, -(1.0 + cw), (1.0 + cw) / 2.0}, {1.0 + alpha, -2.0 * cw, 1.0 - alpha});
}

IirCoefficients IirCoefficients::createHighShelf(double frequency, double gain, double sampleRate)
{
    const double w = designOmega(frequency, sampleRate);
    const double cw = std::cos(w);
    // A is the square root of the linear gain because the design reaches A squared at the top: the
    // response is 1 at 0 Hz and gain at half the sample rate. A gain of 4 gives A = 2.
    const double A = std::sqrt(gain);
    // Equals sin(w) / (2 q) for q = 1 / sqrt(2).
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double beta = 2.0 * std::sqrt(A) * alpha;
    return IirCoefficients({A * ((A + 1.0) + (A - 1.0) * cw + beta), -2.0 * A * ((A - 1.0) + (A + 1.0) * cw),
                            A * ((A + 1.0) + (A - 1.0) * cw - beta)},
                           {(A + 1.0) - (A - 1.0) * cw + beta, 2.0 * ((A - 1.0) - (A + 1.0) * cw),
                            (A + 1.0) - (A - 1.0) * cw - beta});
}

int IirCoefficients::getOrder() const
{
    const std::size_t n = std::max(numerator.size(), denominator.size());
    // Three taps give order 2. Two empty lists give 0 rather than -1.
    return n > 0 ? static_cast<int>(n) - 1 : 0;
}

namespace detail
{
template <typename T>
void IirSection<T>::setTaps(const IirCoefficients& c, bool singlePrecisionTaps)
{
    order = c.getOrder();
    // Both lists get order + 1 entries, zero where the set has fewer taps, so the loops in run can
    // index them alike. An empty denominator leaves a[0] at 0 and so makes the section silent.
    b.assign(static_cast<std::size_t>(order) + 1, 0.0);
    a.assign(static_cast<std::size_t>(order) + 1, 0.0);
    // Rounding to float happens on the taps as designed, before the division by a0, which stays in
    // double. Rounding after the division would give different taps.
    auto tap = [singlePrecisionTaps](double v) { return singlePrecisionTaps ? double(float(v)) : v; };
    for (std::size_t i = 0; i < c.numerator.size(); ++i)
        b[i] = tap(c.numerator[i]);
    for (std::size_t i = 0; i < c.denominator.size(); ++i)
        a[i] = tap(c.denominator[i]);
    // Copied out because the last loop divides a[0] itself; dividing by a[0] in place would leave
    // the later taps unnormalised.
    const double a0 = a.empty() ? 0.0 : a[0];
    silent = !(a0 != 0.0 && std::isfinite(a0));
    if (silent)
        return;
    for (auto& v : b)
        v /= a0;
    for (auto& v : a)
        v /= a0;
}

// Transposed direct form II: each output is b0 x plus the first state value, and each state value
// then takes in the next one. State and arithmetic are double even for float samples. z must hold
// at least order values, and it carries the filter from one block to the next.
template <typename T>
void IirSection<T>::run(const T* in, T* out, int n, double* z) const
{
    // The taps were left undivided in this case, so they must not be used. The state is not
    // touched.
    if (silent)
    {
        std::fill(out, out + n, T(0));
        return;
    }
    if (order == 2)
    {
        // The general loop written out for two state values, held in locals during the block and
        // stored back at the end.
        const double b0 = b[0], b1 = b[1], b2 = b[2], a1 = a[1], a2 = a[2];
        double z0 = z[0], z1 = z[1];
        for (int i = 0; i < n; ++i)
        {
            const double x = in[i];
            const double y = b0 * x + z0;
            z0 = b1 * x - a1 * y + z1;
            z1 = b2 * x - a2 * y;
            out[i] = static_cast<T>(y);
        }
        z[0] = z0;
        z[1] = z1;
        return;
    }
    // Without feedback or delay there is no state, and the general loop below would write z[-1].
    if (order == 0)
    {
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<T>(b[0] * in[i]);
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        const double x = in[i];
        const double y = b[0] * x + z[0];
        // Ascending k matters: z[k] needs z[k + 1] from the previous sample, before this sample
        // overwrites it. For order 1 the loop does nothing and the line after it sets z[0].
        for (int k = 0; k + 1 < order; ++k)
            z[k] = b[k + 1] * x - a[k + 1] * y + z[k + 1];
        z[order - 1] = b[order] * x - a[order] * y;
        out[i] = static_cast<T>(y);
    }
}

template struct IirSection<float>;
template struct IirSection<double>;

namespace
{
bool isBiquad(const auto& section)
{
    // Silent sections are excluded because runBiquadPair does not check for them and would run on
    // undivided taps.
    return section.order == 2 && !section.silent;
}

// Two biquads side by side: two independent recursions per step keep the
// processor's pipelines busy.
template <typename T>
void runBiquadPair(const IirSection<T>& s0, const IirSection<T>& s1, const T* in0, const T* in1, T* out0, T* out1,
                   int n, double* z0, double* z1)
{
    // The same recursion as the order 2 branch of run, once per channel. s0 and s1 may be the same
    // section, as IirFilter64 passes them, since only the states z0 and z1 are written; those two
    // must not overlap.
    const double b00 = s0.b[0], b01 = s0.b[1], b02 = s0.b[2], a01 = s0.a[1], a02 = s0.a[2];
    const double b10 = s1.b[0], b11 = s1.b[1], b12 = s1.b[2], a11 = s1.a[1], a12 = s1.a[2];
    double p0 = z0[0], p1 = z0[1], q0 = z1[0], q1 = z1[1];
    for (int i = 0; i < n; ++i)
    {
        const double x = in0[i], u = in1[i];
        const double y = b00 * x + p0;
        const double v = b10 * u + q0;
        p0 = b01 * x - a01 * y + p1;
        q0 = b11 * u - a11 * v + q1;
        p1 = b02 * x - a02 * y;
        q1 = b12 * u - a12 * v;
        out0[i] = static_cast<T>(y);
        out1[i] = static_cast<T>(v);
    }
    z0[0] = p0;
    z0[1] = p1;
    z1[0] = q0;
    z1[1] = q1;
}
} // namespace
} // namespace detail

// ---------------------------------------------------------------------------

void IirFilter32::setFilter(const std::vector<IirCoefficients>& newCoefficients)
{
    // Compared before the old sets are overwritten, and channel by channel: going from orders 2, 1
    // to 1, 2 restarts the filter although the highest order is unchanged. The count check comes
    // first so that coefficients[i] exists.
    bool sameStructure = static_cast<int>(newCoefficients.size()) == numChannels;
    for (std::size_t i = 0; sameStructure && i < newCoefficients.size(); ++i)
        sameStructure = newCoefficients[i].getOrder() == coefficients[i].getOrder();

    coefficients = newCoefficients;
    sections.resize(coefficients.size());
    for (std::size_t i = 0; i < coefficients.size(); ++i)
        sections[i].setTaps(coefficients[i], true);
    if (sameStructure)
        return; // every channel continues from its memory

    numChannels = static_cast<int>(coefficients.size());
    maxOrder = 0;
    for (const auto& c : coefficients)
        maxOrder = std::max(maxOrder, c.getOrder());
    // Every channel gets maxOrder values even if its own order is lower, so channel c starts at c
    // * maxOrder. Orders 2 and 4 give 8 values, with channel 1 starting at 4.
    state.assign(static_cast<std::size_t>(numChannels) * static_cast<std::size_t>(maxOrder), 0.0);
    reserveOutputs(reservedLength);
}

void IirFilter32::reserveOutputs(int maxBlockLength)
{
    // Kept for later calls too: setFilter and process both use this length when they make a new
    // buffer.
    reservedLength = std::max(maxBlockLength, 1);
    const auto& data = output.getData();
    if (numChannels < 1)
        output = Signal32();
    else if (data == nullptr || data.use_count() > 1 || data->channels < numChannels || data->length < reservedLength)
        output = Signal32(numChannels, reservedLength);
}

void IirFilter32::setFilter(int channels, const IirCoefficients& c)
{
    // A negative channel count is treated as 0.
    setFilter(std::vector<IirCoefficients>(static_cast<std::size_t>(std::max(channels, 0)), c));
}

Signal32 IirFilter32::process(const Signal32& in)
{
    const int n = in.getNumOfSamples();
    if (in.getData() == nullptr || n <= 0)
        return Signal32();
    const auto& data = output.getData();
    // Taking the longer of n and reservedLength stops a short block from leaving a small buffer
    // that the next longer block would have to replace.
    if (data == nullptr || data.use_count() > 1 || data->channels < numChannels || data->length < n)
        output = Signal32(numChannels, std::max(n, reservedLength));
    output.setSize(numChannels, n);
    Signal32& out = output;
    const int available = std::min(numChannels, in.getNumOfChannels());
    for (int c = 0; c < numChannels; ++c)
    {
        float* dst = out.getWritePointer(c);
        double* z = state.data() + static_cast<std::size_t>(c) * maxOrder;
        const auto& section = sections[static_cast<std::size_t>(c)];
        // Neighbours are paired only if both exist in the input and both are working biquads.
        // Three such channels run as 0 with 1, then 2 alone. If channel 1 is not a biquad, channel
        // 0 runs alone and the test starts again at channel 1.
        if (c + 1 < available && detail::isBiquad(section) && detail::isBiquad(sections[static_cast<std::size_t>(c) + 1]))
        {
            detail::runBiquadPair(section, sections[static_cast<std::size_t>(c) + 1], in.getReadPointer(c),
                                  in.getReadPointer(c + 1), dst, out.getWritePointer(c + 1), n, z, z + maxOrder);
            // The second channel of the pair is done; without this step it would be filtered twice
            // and its state advanced twice.
            ++c;
        }
        else if (c < available)
            section.run(in.getReadPointer(c), dst, n, z);
        else
            std::fill(dst, dst + n, 0.0f);
    }
    return out;
}

void IirFilter32::reset()
{
    // Clears only the memory; taps and channel count stay, so the next block starts from silence
    // with the same filter.
    std::fill(state.begin(), state.end(), 0.0);
}

// ---------------------------------------------------------------------------

void IirFilter64::setFilter(int channels, const IirCoefficients& c)
{
    channels = std::max(channels, 0);
    // Must be evaluated before order and numChannels are updated below, or every change would look
    // like the same structure and state would keep its old size.
    const bool sameStructure = channels == numChannels && c.getOrder() == order;
    coefficients = c;
    section.setTaps(c, false);
    if (sameStructure)
        return;
    numChannels = channels;
    order = c.getOrder();
    state.assign(static_cast<std::size_t>(numChannels) * static_cast<std::size_t>(order), 0.0);
}

Signal64 IirFilter64::process(const Signal64& in)
{
    if (in.getData() == nullptr || in.getNumOfSamples() <= 0)
        return Signal64();
    // A new block for each call, unlike IirFilter32, which reuses its own; callers wanting to
    // avoid the allocation use the overload with out.
    Signal64 out(numChannels, in.getNumOfSamples());
    process(in, out);
    return out;
}

void IirFilter64::process(const Signal64& in, Signal64& out)
{
    const int n = in.getNumOfSamples();
    if (in.getData() == nullptr || n <= 0)
    {
        out.setSize(numChannels, 0);
        return;
    }
    out.setSize(numChannels, n);
    const int available = std::min(numChannels, in.getNumOfChannels());
    for (int c = 0; c < numChannels; ++c)
    {
        double* dst = out.getWritePointer(c);
        double* z = state.data() + static_cast<std::size_t>(c) * order;
        // All channels share one section, so either every available pair qualifies or none does;
        // with an odd count the last channel runs alone.
        if (c + 1 < available && detail::isBiquad(section))
        {
            detail::runBiquadPair(section, section, in.getReadPointer(c), in.getReadPointer(c + 1), dst,
                                  out.getWritePointer(c + 1), n, z, z + order);
            ++c;
        }
        else if (c < available)
            section.run(in.getReadPointer(c), dst, n, z);
        else
            std::fill(dst, dst + n, 0.0);
    }
}

void IirFilter64::reset()
{
    std::fill(state.begin(), state.end(), 0.0);
}

// ---------------------------------------------------------------------------

namespace
{
void evaluateInto(const std::vector<float>& frequencies, auto&& response, Signal32& out)
{
    const int n = static_cast<int>(frequencies.size());
    // A buffer that others also hold is replaced, so their curve does not change under them.
    if (out.getData() == nullptr || out.getData().use_count() != 1 || out.getNumOfChannels() != 1 ||
        out.getNumOfSamples() != n)
        out = Signal32(1, n);
    if (n == 0)
        return;
    float* dst = out.getWritePointer(0);
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<float>(response(static_cast<double>(frequencies[static_cast<std::size_t>(i)])));
}

Signal32 evaluate(const std::vector<float>& frequencies, auto&& response)
{
    Signal32 out;
    evaluateInto(frequencies, response, out);
    return out;
}

double lowPassAt(double f, double cutoff, double order, double resonance)
{
    // resonance shifts the level at the cutoff in dB. There r is 1 and the result is sqrt(g / 2):
    // about 0.707 for 0 dB, where c is 0 and the curve is plain Butterworth, and about 1.41 for 6
    // dB. Since g is positive, c stays above -2, which keeps the sum under the root positive.
    const double g = std::pow(10.0, resonance / 10.0);
    const double c = 2.0 / g - 2.0;
    const double r = (f / cutoff) * (f / cutoff);
    return 1.0 / std::sqrt(std::pow(r, order) + c * std::pow(r, order / 2.0) + 1.0);
}

double highPassAt(double f, double cutoff, double order, double resonance)
{
    // Avoids dividing by zero in cutoff / f and gives the curve's limit at 0 Hz. The rest is
    // lowPassAt with the frequency ratio inverted.
    if (f <= 0.0)
        return 0.0;
    const double g = std::pow(10.0, resonance / 10.0);
    const double c = 2.0 / g - 2.0;
    const double r = (cutoff / f) * (cutoff / f);
    return 1.0 / std::sqrt(std::pow(r, order) + c * std::pow(r, order / 2.0) + 1.0);
}

// The resonance that makes the shelf reach gain + resonance at its cutoff.
double shelfResonance(double absGain, double resonance, double k)
{
    // A zero gain gives k = 0, where the shelf is flat whatever the resonance and the division
    // below would fail.
    if (!(k > 0.0))
        return 0.0;
    // A target below unity cannot be reached by a boost; keep the logarithm
    // finite so that the curve stays a (flat-topped) shelf.
    const double ratio = std::max((std::pow(10.0, (absGain + resonance) / 20.0) - 1.0) / k, 1e-6);
    // With resonance 0 the ratio is 1 and the result 0 dB. A gain and a resonance of 6.02 dB each
    // give k = 1, a target of 4, a ratio of 3 and about 9.5 dB. A tiny k makes the ratio huge,
    // hence the cap.
    return std::min(20.0 * std::log10(ratio), 48.0);
}

double shelfAt(double f, double gain, double cutoff, double order, double resonance, bool high)
{
    const double absGain = std::fabs(gain);
    const double k = std::pow(10.0, absGain / 20.0) - 1.0;
    const double res = shelfResonance(absGain, resonance, k);
    const double l = high ? highPassAt(f, cutoff, order, res) : lowPassAt(f, cutoff, order, res);
    // A cut is the reciprocal of the equal boost, so the two curves multiply to 1. For 20 dB k is
    // 9: where l is 1 the shelf gives 10, and for -20 dB it gives 0.1.
    return gain > 0.0 ? 1.0 + k * l : 1.0 / (1.0 + k * l);
}

// |centre^2 - f^2| Q / (f centre); infinite at f <= 0.
double bandDistance(double f, double centre, double bandwidth)
{
    if (f <= 0.0)
        return HUGE_VAL;
    const double B = std::pow(2.0, static_cast<double>(bandwidth));
    // This q puts x = 1 at the band edges, centre times and divided by sqrt(B). A centre of 1000
    // Hz and one octave give edges near 707 and 1414 Hz.
    const double q = std::sqrt(B) / (B - 1.0);
    const double x = std::fabs(centre * centre - f * f) * q / (f * centre);
    // A bandwidth of 0 makes q infinite, and at the centre itself zero times infinity is not a
    // number; the centre then counts as distance 0.
    return std::isnan(x) ? 0.0 : x;
}
} // namespace

Signal32 Butterworth::evaluateLowPassFilter(const std::vector<float>& frequencies, float cutoff, float order,
                                            float resonance)
{
    return evaluate(frequencies, [&](double f) { return lowPassAt(f, cutoff, order, resonance); });
}

Signal32 Butterworth::evaluateHighPassFilter(const std::vector<float>& frequencies, float cutoff, float order,
                                             float resonance)
{
    return evaluate(frequencies, [&](double f) { return highPassAt(f, cutoff, order, resonance); });
}

Signal32 Butterworth::evaluateLowShelfFilter(const std::vector<float>& frequencies, float gain, float cutoff,
                                             float order, float resonance)
{
    return evaluate(frequencies, [&](double f) { return shelfAt(f, gain, cutoff, order, resonance, false); });
}

Signal32 Butterworth::evaluateHighShelfFilter(const std::vector<float>& frequencies, float gain, float cutoff,
                                              float order, float resonance)
{
    return evaluate(frequencies, [&](double f) { return shelfAt(f, gain, cutoff, order, resonance, true); });
}

Signal32 Butterworth::evaluateTiltFilter(const std::vector<float>& frequencies, float gain, float cutoff, float order)
{
    return evaluate(frequencies, [&](double f) {
        // A boost below the cutoff times an equal cut above it; at the cutoff the two cancel to
        // about 1. A gain of 6.02 dB tends to 2 at the low end and 0.5 at the high end. Each
        // factor is rounded to float before the product, which affects the last bits.
        return float(shelfAt(f, gain, cutoff, order, 0.0, false)) * float(shelfAt(f, -gain, cutoff, order, 0.0, true));
    });
}

Signal32 Butterworth::evaluateBandStopFilter(const std::vector<float>& frequencies, float centre, float bandwidth,
                                             float order)
{
    return evaluate(frequencies, [&](double f) {
        const double x = bandDistance(f, centre, bandwidth);
        // Zero at the centre for a positive order, about 0.293 at the band edges for any order.
        // The infinite case is handled apart so that 0 Hz passes unchanged even at order 0.
        return std::isinf(x) ? 1.0 : 1.0 - 1.0 / std::sqrt(std::pow(x, order) + 1.0);
    });
}

namespace
{
double peakAt(double f, double gain, double centre, double bandwidth, double order)
{
    const double k = std::pow(10.0, std::fabs(gain) / 20.0) - 1.0;
    const double x = bandDistance(f, centre, bandwidth);
    // p is 1 at the centre for a positive order and about 0.707 at the band edges. With 20 dB, k
    // is 9, giving 10 at the centre and about 7.4 at the edges; negative gains give the
    // reciprocals.
    const double p = std::isinf(x) ? 0.0 : 1.0 / std::sqrt(std::pow(x, order) + 1.0);
    return gain > 0.0 ? 1.0 + k * p : 1.0 / (1.0 + k * p);
}
} // namespace

Signal32 Butterworth::evaluatePeakFilter(const std::vector<float>& frequencies, float gain, float centre,
                                         float bandwidth, float order)
{
    return evaluate(frequencies, [&](double f) { return peakAt(f, gain, centre, bandwidth, order); });
}

void Butterworth::evaluatePeakFilter(const std::vector<float>& frequencies, float gain, float centre, float bandwidth,
                                     float order, Signal32& out)
{
    // Uses the same formula as the returning overload, so both give the same values; the overloads
    // below pair up likewise. Change both of a pair together.
    evaluateInto(frequencies, [&](double f) { return peakAt(f, gain, centre, bandwidth, order); }, out);
}

void Butterworth::evaluateLowPassFilter(const std::vector<float>& frequencies, float cutoff, float order, float resonance, Signal32& out)
{
    evaluateInto(frequencies, [&](double f) { return lowPassAt(f, cutoff, order, resonance); }, out);
}

void Butterworth::evaluateHighPassFilter(const std::vector<float>& frequencies, float cutoff, float order, float resonance, Signal32& out)
{
    evaluateInto(frequencies, [&](double f) { return highPassAt(f, cutoff, order, resonance); }, out);
}

void Butterworth::evaluateLowShelfFilter(const std::vector<float>& frequencies, float gain, float cutoff, float order, float resonance, Signal32& out)
{
    evaluateInto(frequencies, [&](double f) { return shelfAt(f, gain, cutoff, order, resonance, false); }, out);
}

void Butterworth::evaluateHighShelfFilter(const std::vector<float>& frequencies, float gain, float cutoff, float order, float resonance, Signal32& out)
{
    evaluateInto(frequencies, [&](double f) { return shelfAt(f, gain, cutoff, order, resonance, true); }, out);
}
} // namespace velk::audio
