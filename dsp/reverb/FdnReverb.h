#pragma once

// Feedback delay network late reverb: sixteen delay lines for each of one,
// two or four network channels, mixed by an unnormalised 16-point
// Walsh-Hadamard transform whose gain the line gains take out, cross-coupled
// by a channel permutation, with low and high decay shelves per line, and an
// output filter that applies the level equalizers with decorrelated phases
// per output channel.
//
// Lengths follow "Room Size" (a change empties the lines), gains give a
// 60 dB decay over "Reverb Time"; "Freeze" cuts the input and keeps the
// content circulating without loss. process() is allocation-free once the
// format and the block size are known.

#include "core/dsp/FirFilter.h"
#include "core/dsp/IirFilter.h"
#include "core/dsp/PhaseRandomization.h"
#include "dsp/reverb/BaseLateReverb.h"

#include <array>
#include <mutex>
#include <vector>

namespace velk::audio
{
class FdnReverb : public BaseLateReverb
{
public:
    static constexpr int kLines = 16;
    static constexpr int kMaxNetworkChannels = 4;

    FdnReverb();
    ~FdnReverb() override;

    // False for different input and output rates or no channels on a side;
    // the network then keeps its previous configuration.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    void reset() override;
    using BaseAudioProcessor::process;
    // Output channels x the input's length. Silence when bypassed (the
    // network keeps its content) or before a successful setFormat.
    Signal32 process(const Signal32& input, bool bypass) override;

    int getMinimumEarlyReflectionLength() const override { return 0; }
    // All zeros: the network adds nothing to the early part.
    std::vector<Signal32> getEarlyReflectionsIRs(const std::vector<Signal32>& noise) override;

    // Inspection.
    int getNetworkChannels() const { return m_networkChannels; }
    bool usesSpatialMapping() const { return m_spatial; }
    int getLineLength(int channel, int line) const { return m_lineLength[channel][line]; }
    float getLineGain(int line) const { return m_gains[static_cast<std::size_t>(line)]; }
    const FirFilter& getOutputFilter() const { return m_outputFilter; }
    static float baseDelay(int line);

private:
    struct Shelf
    {
        IirCoefficients coefficients; // kept so that updates reuse its storage
        detail::IirSection<float> section;
        std::array<double, 2 * kMaxNetworkChannels> state{};
    };

    void updateGains();
    void updateRoomSize();
    void updatePostProcessor();
    void consumeChanges();
    void prepareBuffers(int blockLength);
    // frame: C x length at x + offset into y + offset, length <= shortest line.
    void processTailFrame(const Signal32& x, Signal32& y, int offset, int length);
    static void speakerWeights(const SpeakerDescription& d, int channels, float* w);
    float roomScale() const;

    FirFilter m_outputFilter;
    std::array<float, kLines> m_gains{};
    // Rings of the line length with their first chunk's worth repeated
    // after it: a frame reads its samples at the position and writes the
    // new ones in their place.
    std::vector<float> m_lines[kMaxNetworkChannels][kLines];
    int m_lineLength[kMaxNetworkChannels][kLines] = {};
    int m_linePosition[kMaxNetworkChannels][kLines] = {};
    // Samples of a frame processed at once.
    static constexpr int kChunk = 128;
    std::vector<float> m_work; // 16 lines x C x chunk
    std::array<Shelf, kLines> m_lowShelves;
    std::array<Shelf, kLines> m_highShelves;
    PhaseRandomization m_phases;
    int m_networkChannels = 0;
    bool m_spatial = false;
    double m_rate = 0.0;
    int m_outputChannels = 0;
    std::vector<std::array<float, kMaxNetworkChannels>> m_inputWeights;
    std::vector<std::array<float, kMaxNetworkChannels>> m_outputWeights;
    Signal32 m_networkInput, m_networkOutput, m_mapped, m_silence, m_resetSilence;
};
} // namespace velk::audio
