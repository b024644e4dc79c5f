#pragma once

// Spectral late reverb: no delay lines. The input is cut into frames of
// 200 ms at a hop of 50 ms; each frame's magnitude spectrum pulls a
// per-frequency envelope up (build-up set by "Bloom" and "Room Size"), the
// envelope falls with the reverb time and the decay equalizer, and every
// frame a fresh spectrum of Gaussian noise per output channel, shaped by the
// envelope and the level equalizer, is overlap-added into the output.
//
// "Spread" above 100 keeps a second, slower envelope whose excess over the
// first is added as anti-correlated left/right noise; "Swirl" above 0 blurs
// the envelope over a logarithmic frequency axis at every frame, below 0 it
// sharpens the output envelope across bins; "Freeze" holds both envelopes.
//
// Because a frame must be complete before it is analysed, the tail's onset
// is handed to the early reflections as decaying noise responses.
//
// Everything a block needs is sized in setFormat (and grown by
// setEstimatedBlockSize): process() allocates only when a block is longer
// than any before.

#include "core/audio/AudioFormat.h"
#include "core/dsp/FourierTransform.h"
#include "core/dsp/MapScale.h"
#include "core/dsp/NoiseGenerator.h"
#include "dsp/reverb/BaseLateReverb.h"
#include "dsp/reverb/Panning.h"

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

namespace velk::audio
{
namespace reverb
{
inline constexpr int Spread = 12;
inline constexpr int Swirl = 14;
inline constexpr int Bloom = 15;
inline constexpr int TailPanX = 81;        // left/right, back/front, bottom/top pans
inline constexpr int TailDivergenceX = 84; // and divergences
inline constexpr int SpectralParameterCount = 87;
} // namespace reverb

class RandomReverb : public BaseLateReverb
{
public:
    static constexpr int kMaxSwirlTaps = 17;

    RandomReverb();
    ~RandomReverb() override;

    // Sizes and precomputes everything (also for unchanged formats), reseeds
    // the noise and resets. False for different rates or a side without
    // channels; nothing of this class changes then.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Sizes the output buffer for blocks of this length.
    void setEstimatedBlockSize(int samples) override;
    void reset() override;
    using BaseAudioProcessor::process;
    // Output channels x the input's length; the flag is ignored. Silence of
    // the output layout's channel count before a successful setFormat.
    Signal32 process(const Signal32& input, bool bypass) override;

    // One hop plus one frame.
    int getMinimumEarlyReflectionLength() const override;
    // The tail's onset: per output channel a block of input channels x the
    // first noise block's length.
    std::vector<Signal32> getEarlyReflectionsIRs(const std::vector<Signal32>& noise) override;

    // Seeds of the noise: by default each setFormat draws a new one from the
    // system's random source (the one identifiers use). A fixed seed makes
    // every late reverb formatted from then on use exactly that seed;
    // nullopt returns to random seeds. For reproducible renders and tests.
    static void fixNoiseSeed(std::optional<uint32_t> seed);

    // Inspection.
    int getHopSize() const { return m_hop; }
    int getFrameSize() const { return m_frame; }
    int getFftSize() const { return m_fftSize; }
    int getLogBins() const { return m_logBins; }
    long long getFramesRun() const { return m_framesRun; }
    bool isLogFrequencyMode() const { return m_logFrequencyMode; }
    const std::vector<float>& getEnvelope() const { return m_envelope; }
    const std::vector<float>& getDecayCurve() const { return m_decayCurve; }
    std::vector<float> getSwirlSmoothingKernel() const { return kernel(m_smoothing); }
    std::vector<float> getSwirlSharpeningKernel() const { return kernel(m_sharpening); }
    // Per-hop factors of the current settings: the bloom coefficient a and
    // the base decay g0.
    float bloomCoefficient() const;
    float baseDecay() const;

private:
    // Per-channel samples in arrival order, count of them from the front.
    // Taking from the front only moves the front; the samples move down
    // when room is made at the back and the row's end is near. Fixed
    // capacity, so it never allocates after configure().
    struct Fifo
    {
        std::vector<std::vector<float>> rows;
        int start = 0;
        int count = 0;
        // Rows of capacity samples, with slack samples of spare room so that
        // the samples move once every few takes.
        void configure(int channels, int capacity, int slack);
        float* front(int c) { return rows[static_cast<std::size_t>(c)].data() + start; }
        // Room for n more samples after the count held.
        float* back(int c, int n);
        void clear(int held);
        void drop(int n);
    };
    struct Kernel
    {
        std::array<float, kMaxSwirlTaps> taps{};
        int size = 1;
    };
    static std::vector<float> kernel(const Kernel& k) { return {k.taps.begin(), k.taps.begin() + k.size}; }

    void updatePass();
    void computeDecayCurve();
    void updateSwirlFilter();
    // The next noise spectrum, whole or (generateNoiseChannels) half of its
    // channels at a time.
    void generateNoiseSpectrum();
    void generateNoiseChannels();
    // A frame's analysis: the input powers and the envelopes, read out for
    // the front noise spectrum. Its synthesis (the inverse transforms and
    // the overlap-add of a hop into the output) is due after it.
    void runFrame();
    void synthesizeFrame();
    // From the input powers in m_inputEnvelope: the output envelope of the
    // front noise spectrum in m_env1, and where more than it shapes the
    // noise, the shaped spectrum in m_shaped (m_shapedHeld).
    void processSpectrum(const ComplexSignal32& z);
    // dst = k applied to src with the edge values repeated (same length).
    static void applyKernel(const Kernel& k, const float* src, float* dst, int n);
    static void applyMap(const MapScale& map, const float* src, int srcLength, std::vector<float>& dst);
    void silenceInto(Signal32& block, int channels, int length);
    float hopSeconds() const { return static_cast<float>(m_hop / m_rate); }

    TypedProcessorParameter<float> m_own[9];

    double m_rate = 0.0;
    int m_inputs = 0, m_outputs = 0;
    int m_hop = 0, m_frame = 0, m_fftSize = 0, m_bins = 0, m_logBins = 0;
    NoiseGenerator m_noiseGenerator;
    Panning m_panning;
    std::vector<bool> m_lowFrequencyIn, m_lowFrequencyOut;
    std::vector<float> m_speakerX; // left/right coordinate per output channel

    Fifo m_inputQueue, m_outputQueue, m_noiseQueue;
    FourierTransform m_fft;
    std::vector<float> m_envelope, m_spreadEnvelope, m_decayCurve, m_equalizerCurve;
    std::vector<float> m_analysisWindow, m_noiseWindow, m_synthesisWindow;
    Signal32 m_outputFrame;  // outputs x N
    Signal32 m_overlap;      // outputs x L
    ComplexSignal32 m_shaped; // the shaped noise, where more than the envelope shapes it
    bool m_shapedHeld = false;
    static constexpr int kSpectra = 4;
    std::array<ComplexSignal32, kSpectra> m_noiseSpectra;
    int m_spectraFirst = 0, m_spectraCount = 0;
    bool m_synthesisDue = false; // the front spectrum's frame is analysed, not yet synthesised
    int m_noiseChannel = 0;      // the next spectrum's first channel still to draw
    // Frame temporaries (B or G values).
    std::vector<float> m_inputEnvelope, m_mappedInput, m_scratch, m_env1, m_env2;
    Kernel m_smoothing, m_sharpening;
    MapScale m_logToLinear, m_linearToLog;
    bool m_logFrequencyMode = false;
    double m_lastUpdateTime = 0.0, m_processedTime = 0.0;
    std::vector<float> m_binFrequencies;
    // The curves' scratch, sized by setFormat: an update pass allocates nothing.
    std::vector<float> m_decayTimes;
    Signal32 m_band, m_levelResponse;
    long long m_framesRun = 0;
    Signal32 m_result;
};
} // namespace velk::audio
