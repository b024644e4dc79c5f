#include "dsp/dynamics/Spindra.h"

#include "dsp/dynamics/BlockBuffers.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// The power of two nearest to n, the smaller one on a tie.
int nearestPowerOfTwo(int n)
{
    int lower = 1;
    while (lower * 2 <= n)
        lower *= 2;
    const int upper = lower * 2;
    return (n - lower <= upper - n) ? lower : upper;
}

// Least-squares fit of the sections' log magnitude to a target in dB on a
// grid from 0 Hz to half the rate, by Levenberg-Marquardt. Parameters: the
// gain in dB, then every zero and pole as tanh(u), which keeps them inside
// the unit circle. The workspace is made with the filter: a redesign on the
// processing thread does not allocate.
constexpr int kRoots = 2 * Spindra::kSections;
constexpr int kParams = 1 + kRoots;
constexpr int kGrid = 200;
constexpr double kLimitU = 9.0; // |tanh| below 1 - 3e-8
constexpr double kDb = 10.0 / std::numbers::ln10;

// The pole (or zero) a time constant in seconds gives at the rate: 0 for a
// constant of 0, which removes its factor.
double rootOf(double seconds, double rate)
{
    return seconds > 0.0 ? std::exp(-1.0 / (seconds * rate)) : 0.0;
}
} // namespace

struct Spindra::Fit
{
    std::array<double, kGrid> cosine{}, target{}, residual{};
    std::array<std::array<double, kParams>, kGrid> jacobian{};

    // Residuals (and the Jacobian when asked); the sum of their squares.
    double evaluate(const std::array<double, kParams>& p, bool withJacobian)
    {
        std::array<double, kRoots> a{};
        for (int i = 0; i < kRoots; ++i)
            a[size_t(i)] = std::tanh(p[size_t(1 + i)]);
        double cost = 0.0;
        for (int k = 0; k < kGrid; ++k)
        {
            const double c = cosine[size_t(k)];
            double m = p[0];
            for (int i = 0; i < kRoots; ++i)
            {
                const double x = a[size_t(i)];
                const double q = 1.0 - 2.0 * x * c + x * x;
                const double sign = i < Spindra::kSections ? 1.0 : -1.0;
                m += sign * kDb * std::log(q);
                if (withJacobian)
                    jacobian[size_t(k)][size_t(1 + i)] = sign * kDb * (2.0 * x - 2.0 * c) / q * (1.0 - x * x);
            }
            if (withJacobian)
                jacobian[size_t(k)][0] = 1.0;
            const double r = m - target[size_t(k)];
            residual[size_t(k)] = r;
            cost += r * r;
        }
        return cost;
    }

    // Solves (J'J + lambda diag(J'J)) step = -J'r by Cholesky; false when
    // the matrix is not positive definite.
    bool solve(double lambda, std::array<double, kParams>& step) const
    {
        std::array<std::array<double, kParams>, kParams> m{};
        std::array<double, kParams> g{};
        for (int k = 0; k < kGrid; ++k)
            for (int i = 0; i < kParams; ++i)
            {
                const double ji = jacobian[size_t(k)][size_t(i)];
                g[size_t(i)] -= ji * residual[size_t(k)];
                for (int j = 0; j <= i; ++j)
                    m[size_t(i)][size_t(j)] += ji * jacobian[size_t(k)][size_t(j)];
            }
        for (int i = 0; i < kParams; ++i)
            m[size_t(i)][size_t(i)] += lambda * m[size_t(i)][size_t(i)] + 1e-12;
        for (int i = 0; i < kParams; ++i)
        {
            for (int j = 0; j <= i; ++j)
            {
                double s = m[size_t(i)][size_t(j)];
                for (int k = 0; k < j; ++k)
                    s -= m[size_t(i)][size_t(k)] * m[size_t(j)][size_t(k)];
                if (i == j)
                {
                    if (!(s > 0.0))
                        return false;
                    m[size_t(i)][size_t(i)] = std::sqrt(s);
                }
                else
                    m[size_t(i)][size_t(j)] = s / m[size_t(j)][size_t(j)];
            }
        }
        for (int i = 0; i < kParams; ++i)
        {
            double s = g[size_t(i)];
            for (int k = 0; k < i; ++k)
                s -= m[size_t(i)][size_t(k)] * step[size_t(k)];
            step[size_t(i)] = s / m[size_t(i)][size_t(i)];
        }
        for (int i = kParams - 1; i >= 0; --i)
        {
            double s = step[size_t(i)];
            for (int k = i + 1; k < kParams; ++k)
                s -= m[size_t(k)][size_t(i)] * step[size_t(k)];
            step[size_t(i)] = s / m[size_t(i)][size_t(i)];
        }
        return true;
    }

    void run(std::array<double, kParams>& p)
    {
        double cost = evaluate(p, true);
        double lambda = 1e-3;
        for (int iteration = 0; iteration < 400 && cost > 0.0; ++iteration)
        {
            bool accepted = false;
            while (!accepted && lambda < 1e12)
            {
                std::array<double, kParams> step{}, trial = p;
                if (solve(lambda, step))
                {
                    for (int i = 0; i < kParams; ++i)
                        trial[size_t(i)] += step[size_t(i)];
                    for (int i = 1; i < kParams; ++i)
                        trial[size_t(i)] = std::clamp(trial[size_t(i)], -kLimitU, kLimitU);
                    const double next = evaluate(trial, false);
                    if (next < cost)
                    {
                        const bool settled = cost - next < 1e-12 * cost;
                        p = trial;
                        cost = evaluate(p, true);
                        lambda = std::max(lambda / 3.0, 1e-12);
                        accepted = true;
                        if (settled)
                            return;
                        continue;
                    }
                }
                lambda *= 4.0;
            }
            if (!accepted)
                return;
        }
    }
};

Spindra::Spindra() : fit(std::make_unique<Fit>())
{
    filterMode.initialize("Filter mode", "", Emphasis, Deemphasis, Deemphasis, 0);
    setParameterSlot(FilterModeIndex, &filterMode);
    outputLevel.initialize("Output level", "dB", -24.0f, 24.0f, 0.0f, 1);
    setParameterSlot(OutputLevelIndex, &outputLevel);
    t1.initialize("T1", "\xce\xbcs", 0.0f, 10000.0f, 3180.0f, 1);
    setParameterSlot(T1Index, &t1);
    t2.initialize("T2", "\xce\xbcs", 0.0f, 10000.0f, 318.0f, 1);
    setParameterSlot(T2Index, &t2);
    t3.initialize("T3", "\xce\xbcs", 0.0f, 10000.0f, 75.0f, 1);
    setParameterSlot(T3Index, &t3);
}

Spindra::~Spindra() = default;

std::string Spindra::getName() const
{
    return "Spindra";
}

std::complex<double> Spindra::evaluateTransferFunction(std::complex<double> s, double a, double b, double c) const
{
    const std::complex<double> one(1.0, 0.0);
    const std::complex<double> deemphasis = (one + s * b) / ((one + s * a) * (one + s * c));
    return filterMode.getValue() != Emphasis ? deemphasis : one / deemphasis;
}

Signal32 Spindra::evaluateReponseCurve(const std::vector<float>& frequencies) const
{
    const double a = t1.getValue() / 1e6, b = t2.getValue() / 1e6, c = t3.getValue() / 1e6;
    const double w = 2.0 * std::numbers::pi;
    const double reference = std::abs(evaluateTransferFunction({0.0, w * 1000.0}, a, b, c));
    Signal32 out(1, static_cast<int>(frequencies.size()));
    float* y = out.getWritePointer(0);
    for (size_t i = 0; i < frequencies.size(); ++i)
        y[i] = static_cast<float>(std::abs(evaluateTransferFunction({0.0, w * frequencies[i]}, a, b, c)) / reference);
    return out;
}

void Spindra::updateFilter()
{
    const Lock lock(getProcessingLock());
    const double rate = getInputFormat().sampleRate;
    const int channels = getInputFormat().getNumOfChannels();
    if (!(rate > 0.0) || channels < 1)
        return;
    const int length = nearestPowerOfTwo(std::max(static_cast<int>(std::nearbyint(rate * 50.0 / 1000.0)), 2));

    // The target on a grid dense in both octaves and hertz.
    const double a = t1.getValue() / 1e6, b = t2.getValue() / 1e6, c = t3.getValue() / 1e6;
    const double w = 2.0 * std::numbers::pi;
    const double reference = std::abs(evaluateTransferFunction({0.0, w * 1000.0}, a, b, c));
    const double nyquist = rate / 2.0;
    for (int k = 0; k < kGrid; ++k)
    {
        const int half = kGrid / 2;
        const double f = k < half ? nyquist * std::pow(1e-4, double(half - 1 - k) / (half - 1))
                                  : nyquist * double(k - half) / (kGrid - half);
        fit->cosine[size_t(k)] = std::cos(std::numbers::pi * f / nyquist);
        fit->target[size_t(k)] = 20.0 * std::log10(std::abs(evaluateTransferFunction({0.0, w * f}, a, b, c)) / reference);
    }
    // Start: the analog roots mapped as e^(-1/(T fs)), and for the slope the
    // analog curve keeps up to half the rate, zeros and poles near -1 and
    // between (found by fitting the RIAA curve; they fit every setting).
    const bool emphasis = filterMode.getValue() == Emphasis;
    std::array<double, kSections> zeros = {rootOf(b, rate), -0.87, -0.48, -0.08};
    std::array<double, kSections> poles = {rootOf(a, rate), rootOf(c, rate), -0.39, -0.86};
    if (emphasis)
        std::swap(zeros, poles);
    std::array<double, kParams> p{};
    for (int i = 0; i < kSections; ++i)
    {
        p[size_t(1 + i)] = std::clamp(std::atanh(std::clamp(zeros[size_t(i)], -0.999, 0.999999)), -kLimitU, kLimitU);
        p[size_t(1 + kSections + i)] =
            std::clamp(std::atanh(std::clamp(poles[size_t(i)], -0.999, 0.999999)), -kLimitU, kLimitU);
    }
    fit->run(p);

    // Each section pairs the zero and pole of the same rank, which keeps
    // every section's own gain moderate.
    Sections designed;
    for (int i = 0; i < kSections; ++i)
    {
        designed.zeros[size_t(i)] = std::tanh(p[size_t(1 + i)]);
        designed.poles[size_t(i)] = std::tanh(p[size_t(1 + kSections + i)]);
    }
    std::sort(designed.zeros.begin(), designed.zeros.end());
    std::sort(designed.poles.begin(), designed.poles.end());
    designed.gain = std::pow(10.0, p[0] / 20.0);
    sections = designed;

    if (length != filterLength || channels != filterChannels)
    {
        // A new format: the history starts empty.
        filterLength = length;
        filterChannels = channels;
        history.assign(size_t(channels) * size_t(length), 0.0f);
        historyPosition = 0;
        state.assign(size_t(channels), {});
        return;
    }
    // The new sections start from the response of the kept input, as a
    // filter of the design length would.
    for (auto& s : state)
        s.fill(0.0);
    const auto& z = sections.zeros;
    const auto& q = sections.poles;
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& s = state[size_t(ch)];
        const float* ring = history.data() + size_t(ch) * size_t(length);
        for (int i = 0; i < length; ++i)
        {
            double v = ring[(historyPosition + i) % length];
            for (int k = 0; k < kSections; ++k)
            {
                const double y = v - z[size_t(k)] * s[size_t(k)] + q[size_t(k)] * s[size_t(k + 1)];
                s[size_t(k)] = v;
                v = y;
            }
            s[kSections] = v;
        }
    }
}

bool Spindra::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    const bool equal = input.sampleRate == output.sampleRate;
    if (equal && input.getNumOfChannels() >= 1 && input.sampleRate > 0.0)
    {
        consumeParametersModified(FilterModeIndex, T3Index);
        updateFilter();
        reset();
    }
    dynamics::reserveBlockFor(*this, this->output);
    return equal;
}

void Spindra::setEstimatedBlockSize(int samples)
{
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    dynamics::reserveBlockFor(*this, output);
}

void Spindra::reset()
{
    const Lock lock(getProcessingLock());
    for (auto& s : state)
        s.fill(0.0);
    std::fill(history.begin(), history.end(), 0.0f);
    historyPosition = 0;
}

void Spindra::runSections(const Signal32& input, int n, float level)
{
    const auto& z = sections.zeros;
    const auto& q = sections.poles;
    const double g = sections.gain * double(level);
    for (int ch = 0; ch < filterChannels; ++ch)
    {
        auto& st = state[size_t(ch)];
        double x1 = st[0], y1 = st[1], y2 = st[2], y3 = st[3], y4 = st[4];
        const float* x = input.getReadPointer(ch);
        float* y = output.getWritePointer(ch);
        for (int i = 0; i < n; ++i)
        {
            const double v = x[i];
            const double a = v - z[0] * x1 + q[0] * y1;
            const double b = a - z[1] * y1 + q[1] * y2;
            const double c = b - z[2] * y2 + q[2] * y3;
            const double d = c - z[3] * y3 + q[3] * y4;
            x1 = v;
            y1 = a;
            y2 = b;
            y3 = c;
            y4 = d;
            y[i] = float(g * d);
        }
        // Decayed states are cleared before they turn subnormal.
        for (double* s : {&x1, &y1, &y2, &y3, &y4})
            if (std::abs(*s) < 1e-30)
                *s = 0.0;
        st = {x1, y1, y2, y3, y4};
    }
}

Signal32 Spindra::process(const Signal32& input, bool bypass)
{
    const Lock lock(getProcessingLock());
    if (bypass)
        return input;
    // Each flag is tested and cleared at once, so a change made now is
    // applied at the next block at the latest.
    const bool mode = consumeParameterModified(FilterModeIndex);
    const bool constants = consumeParametersModified(T1Index, T3Index);
    consumeParameterModified(OutputLevelIndex);
    if (mode || constants)
        updateFilter(); // keeps the history: no drop-out at the change

    const int n = input.getNumOfSamples();
    const int channels = input.getNumOfChannels();
    if (filterLength == 0 || n <= 0 || channels != filterChannels || input.getData() == nullptr)
        return input;

    // The history keeps the last filterLength input samples of each channel.
    const int kept = std::min(n, filterLength);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = input.getReadPointer(ch) + (n - kept);
        float* ring = history.data() + size_t(ch) * size_t(filterLength);
        const int first = std::min(kept, filterLength - historyPosition);
        std::copy(x, x + first, ring + historyPosition);
        std::copy(x + first, x + kept, ring);
    }
    historyPosition = (historyPosition + kept) % filterLength;

    dynamics::prepareBlock(output, channels, n);
    runSections(input, n, std::pow(10.0f, outputLevel.getValue() / 20.0f));
    return output;
}
} // namespace velk::audio
