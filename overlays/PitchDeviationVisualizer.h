#pragma once

// Pitch-deviation renderer: per pixel column, how strongly each deviation
// in cents from the equal-tempered grid of a tuning reference is present in
// the audio around that time, whatever the note and octave. Also estimates
// deviation curves (semitones, one value per hop of N / 16 samples).

#include "core/ThreadPool.h"
#include "core/dsp/FourierTransform.h"
#include "dsp/dynamics/SlidingFilter.h"
#include "overlays/BaseAudioVisualizer.h"

#include <array>

namespace velk::audio
{
class PitchDeviationVisualizer : public BaseAudioVisualizer
{
public:
    enum PropertyIds : int
    {
        Tuning = 0 // float Hz, 440 when absent
    };

    // The deviation profile of blocks of one size; owned by one thread.
    class DeviationEstimator
    {
    public:
        // Blocks of channels x frameSize samples; profiles of rows spanning
        // the cents range (row 0 at its low end).
        void initialize(int channels, int rows, int frameSize, types::Range<float> cents, double sampleRate,
                        float tuning);
        // channels x rows: about 1 at the strongest deviation of every
        // semitone-wide neighbourhood (or, with a span below 75 cents, at
        // the block's strongest), lower elsewhere. The deviation is read
        // from the octave multiples of the block's period only.
        Signal32 get(const Signal32& block);

        int getFrameSize() const { return frameSize; }
        int getSmoothingLength() const { return smoothing; }

    private:
        // Adds the periodicity peak at a lag (samples) to the rows of every
        // note class whose detuned lag it is.
        void deposit(float* profile, double lag, float height) const;
        // The lag near `lag` where the block best matches itself shifted.
        double matchedLag(const float* samples, double lag);

        int channels = 0;
        int rows = 0;
        int frameSize = 0;
        int smoothing = 0; // R, rows per 100 cents; 0 without smoothing
        double rate = 0.0;
        double low = 0.0, high = 0.0;         // cents range
        double shortest = 0.0, longest = 0.0; // lags (samples) the rows stand for
        double width = 0.0;                   // cents a peak spreads over
        std::array<double, 12> references{};  // Hz, the classes' low octave
        Signal32 window;
        FourierTransform transform;
        SlidingFilter<float> maximum;
        std::vector<float> kernel;
        std::vector<float> band; // spectrum weights, rolling off the top
        std::vector<int> peaks;
        std::vector<double> energy; // running sum of squares of the block
        ComplexSignal32 spectrum;
        Signal32 windowed, lags, extended, envelope;
    };

    PitchDeviationVisualizer();
    ~PitchDeviationVisualizer() override;

    void setSourceContent(std::shared_ptr<editing::BaseMediaSource> source) override;
    std::string getVerticalAxisUnit() const override;
    types::Range<float> getVerticalViewLimits() const override;
    types::Range<float> getVerticalViewDefaultRange() const override;
    std::shared_ptr<RenderJob> createRenderJob() const override;

    // One value per hop of N / 16 samples over [start, end), in semitones,
    // value i describing the frame centred at start + i x N / 16. Runs on the
    // calling thread.
    Signal32 estimateDeviationCurve(long long start, long long end) const;

    int getFrameSize() const { return m_frameSize; }
    // N for a sample rate: the power of two nearest to rate / 12.5.
    static int frameSizeFor(double sampleRate);

protected:
    bool acceptStoredValue(int id, const std::string& text, Variant& value) const override;

private:
    float tuning() const;

    int m_frameSize = 0;
    std::vector<uint32_t> m_palette;
    std::shared_ptr<ThreadPool> m_pool;
};
} // namespace velk::audio
