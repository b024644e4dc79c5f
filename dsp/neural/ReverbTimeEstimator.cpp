/*
 * Keeps two running sums of squared magnitudes per bin over a ring of frames, so a new frame
 * updates them in one pass, whatever the window length. configure fixes ring length and band,
 * reset allocates ring, sums and histogram, and addFrame measures once these sizes agree; before
 * that it answers with the 0.1 s resolution. Only reset clears the histogram, so the estimate
 * covers all frames since then.
 */
#include "dsp/neural/ReverbTimeEstimator.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
namespace
{
// Round half to even, as the default floating-point mode does.
int roundEven(double x)
{
    return int(std::nearbyint(x));
}
} // namespace

void ReverbTimeEstimator::configure(const AudioFormat& inputFormat, int bins, int hop)
{
    format = inputFormat;
    numBins = std::max(0, bins);
    hopSize = std::max(0, hop);
    const double rate = format.sampleRate;
    // Rounded before doubling, so the ring splits into two equal halves: 48 kHz and a hop of 512
    // give 9.375, then 9, then 18.
    frameRingLength = (hopSize > 0 && rate > 0.0) ? 2 * roundEven(double(timeResolution) * rate / hopSize) : 0;
    const int channels = format.getNumOfChannels();
    bandStart = bandEnd = 0;
    if (channels < 1 || !(rate > 0.0) || numBins < 1)
    {
        bandWeights = Signal32();
        return;
    }
    const float span = float(numBins - 1);
    // With 513 bins at 48 kHz the band runs from 21 up to but not including 213. At low rates the
    // upper edge would pass Nyquist and is held at numBins.
    bandStart = std::min(numBins, roundEven(double(2.0f * 1000.0f * span) / rate));
    bandEnd = std::min(numBins, roundEven(double(2.0f * 10000.0f * span) / rate));
    bandWeights = Signal32(channels, numBins, 0.0f);
    for (int c = 0; c < channels; ++c)
        std::fill(bandWeights.getWritePointer(c) + bandStart, bandWeights.getWritePointer(c) + bandEnd, 1.0f);
    logNewer.assign(size_t(channels) * size_t(numBins), 0.0);
    logOlder.assign(size_t(channels) * size_t(numBins), 0.0);
}

void ReverbTimeEstimator::reset()
{
    const int channels = format.getNumOfChannels();
    if (channels < 1 || !(format.sampleRate > 0.0) || numBins < 1)
        return;
    olderSum = Signal32(channels, numBins, 0.0f);
    newerSum = Signal32(channels, numBins, 0.0f);
    frameRingIndex = 0;
    frameRing.clear();
    for (int i = 0; i < frameRingLength; ++i)
        frameRing.emplace_back(channels, numBins, 0.0f); // each slot its own buffer
    histogram.assign(size_t(histogramSize), 0.0f);
}

float ReverbTimeEstimator::addFrame(const Signal32& m)
{
    const int L = frameRingLength;
    const int channels = olderSum.getNumOfChannels();
    if (L < 4 || int(frameRing.size()) != L || channels < 1 || m.getNumOfChannels() < channels ||
        m.getNumOfSamples() < numBins)
        return timeResolution;
    const int i = frameRingIndex;
    const int half = L / 2;
    // Slot i holds the oldest frame. With L = 18 the newer window covers this frame and the 8
    // before it, the frame 9 back belongs to neither window, and the one 10 back enters the older
    // window.
    const Signal32& enteringOlder = frameRing[size_t((i + half - 1) % L)];
    const Signal32& leavingNewer = frameRing[size_t((i + half) % L)];
    Signal32& slot = frameRing[size_t(i)];
    double en = 0.0, eo = 0.0, lev = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        float* older = olderSum.getWritePointer(c);
        float* newer = newerSum.getWritePointer(c);
        float* s = slot.getWritePointer(c);
        const float* enter = enteringOlder.getReadPointer(c);
        const float* leave = leavingNewer.getReadPointer(c);
        const float* w = bandWeights.getReadPointer(c);
        const float* x = m.getReadPointer(c);
        for (int k = 0; k < numBins; ++k)
        {
            // The oldest slot leaves the older window before it is overwritten.
            older[k] = older[k] + enter[k] - s[k];
            s[k] = x[k] * x[k] * w[k];
            newer[k] = newer[k] + s[k] - leave[k];
            en += newer[k];
            eo += older[k];
            lev += double(x[k]) * double(x[k]);
        }
    }
    // The newer window holds L/2 frames, the older L/2 - 1: compare their
    // mean power per frame, so that a steady signal gives exactly 1.
    const double framesNewer = half;
    const double framesOlder = half - 1;
    // A window without power gives 0 or 1, both outside the range accepted below. The root turns
    // the power ratio into an amplitude ratio.
    const double g = (eo > 0.0 && en > 0.0) ? std::sqrt((en / framesNewer) / (eo / framesOlder))
                                            : (eo > 0.0 ? 0.0 : 1.0);
    // Shapes at equal level: the newer sum is scaled to the older one's total.
    const double scale = en > 0.0 ? eo / en : 1.0;
    const double floor = std::pow(10.0, -9.8);
    double sn = 0.0, so = 0.0;
    const size_t count = size_t(channels) * size_t(numBins);
    for (int c = 0; c < channels; ++c)
    {
        const float* newer = newerSum.getReadPointer(c);
        const float* older = olderSum.getReadPointer(c);
        for (int k = 0; k < numBins; ++k)
        {
            const size_t j = size_t(c) * size_t(numBins) + size_t(k);
            logNewer[j] = std::log(std::max(double(newer[k]) * scale, floor));
            logOlder[j] = std::log(std::max(double(older[k]), floor));
            sn += logNewer[j] * logNewer[j];
            so += logOlder[j] * logOlder[j];
        }
    }
    const double rn = std::sqrt(sn / double(count));
    const double ro = std::sqrt(so / double(count));
    double dev = 0.0;
    for (size_t j = 0; j < count; ++j)
    {
        const double d = logNewer[j] / (rn > 0.0 ? rn : 1.0) - logOlder[j] / (ro > 0.0 ? ro : 1.0);
        dev += d * d;
    }
    dev = std::sqrt(dev / double(numBins));
    lev = std::sqrt(lev / double(numBins));
    if (g > 0.0 && g < 1.0 && dev < 0.06 && lev > std::pow(10.0, -4.5))
    {
        // g is the amplitude fall over about 0.1 s and 60 dB is a factor of 1000, so this counts
        // 0.1 s steps: g = 0.5 gives 9.97, hence cell 10 or 1.0 s, with weight 1 / (10 x 0.5) =
        // 0.2. A ratio of 0.99 would need 687 steps and is dropped.
        const int k = roundEven(double(-3.0f / float(std::log10(g))));
        if (k >= 0 && k < histogramSize)
            histogram[size_t(k)] += float(1.0 / (double(std::max(k, 1)) * std::max(g, 0.01)));
    }
    // The histogram cannot be empty here, as reset fills it together with the ring whose size was
    // checked.
    const float peak = *std::max_element(histogram.begin(), histogram.end());
    const float threshold = 0.2f * peak;
    double weighted = 0.0, total = 0.0;
    // The strict comparison skips every cell while the histogram is all zero, which leads to the
    // fallback. Cells 10 and 12 with weights 0.2 and 0.1 give 0.32 / 0.3, about 1.07 s.
    for (int j = 0; j < histogramSize; ++j)
        if (histogram[size_t(j)] > threshold)
        {
            weighted += double(j) * double(histogram[size_t(j)]) * double(timeResolution);
            total += histogram[size_t(j)];
        }
    frameRingIndex = (i + 1) % L;
    return total > 0.0 ? float(weighted / total) : timeResolution;
}
} // namespace velk::audio
