// Reads outside text as the stored view settings of the three renderers,
// then renders a tiny bitmap with what was read. Reading must keep every
// setting valid for the renderers (a known frequency scale and mapping, a
// power-of-two block size, a listed resolution factor) and rendering must
// stay inside the bitmap.
#include "overlays/PitchDeviationVisualizer.h"
#include "overlays/SpectrogramVisualizer.h"
#include "overlays/WaveformVisualizer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
// Half a second of stereo at 8 kHz (4000 samples), computed on demand, so the renderers need no
// file.
class TinySource : public editing::BaseMediaSource
{
public:
    class Reader : public BaseAudioReader
    {
    public:
        Reader() { m_format = AudioFormat(2, 8000.0); }
        bool canSeek() const override { return true; }
        bool setPosition(long long p) override
        {
            m_position = p;
            return true;
        }
        long long getPosition() const override { return m_position; }
        // Each sample depends on its absolute position alone, so going back with setPosition and
        // reading again gives the same values. The length is not consulted: a read fills the whole
        // block, even past 4000.
        int read(Signal32& block) override
        {
            for (int c = 0; c < block.getNumOfChannels(); ++c)
                for (int k = 0; k < block.getNumOfSamples(); ++k)
                    block.getWritePointer(c)[k] = 0.5f * std::sin(0.3f * float(m_position + k));
            m_position += block.getNumOfSamples();
            return block.getNumOfSamples();
        }

    private:
        long long m_position = 0;
    };
    std::shared_ptr<BaseAudioReader> createAudioReader(int) override { return std::make_shared<Reader>(); }
    AudioFormat getAudioFormat() const override { return AudioFormat(2, 8000.0); }
    long long getLength() const override { return 4000; }
};

void check(bool condition)
{
    // Aborts rather than asserts, so a broken rule stops the fuzzer in builds with NDEBUG too.
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The renderers are static and outlive the call. Settings left by one input are still in place
    // for the next, so the checks below must hold after whatever sequence of inputs came before.
    static auto source = std::make_shared<TinySource>();
    static WaveformVisualizer waveform;
    static SpectrogramVisualizer spectrogram;
    static PitchDeviationVisualizer pitch;
    static bool ready = false;
    if (!ready)
    {
        waveform.setSourceContent(source);
        spectrogram.setSourceContent(source);
        pitch.setSourceContent(source);
        ready = true;
    }
    // Built with the size because the fuzzer's bytes carry no terminator; zero bytes and empty
    // input are passed on as they are.
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (BaseAudioVisualizer* v : {static_cast<BaseAudioVisualizer*>(&waveform),
                                   static_cast<BaseAudioVisualizer*>(&spectrogram),
                                   static_cast<BaseAudioVisualizer*>(&pitch)})
    {
        const int applied = v->restoreViewSettings(text);
        check(applied >= 0 && applied <= static_cast<int>(v->getSettingsNames().size()));
    }
    check(spectrogram.getFrequencyScale() >= 0 && spectrogram.getFrequencyScale() <= 3);
    check(spectrogram.getFrequencyMapping() != nullptr);
    // The fallback of 0 fails the next check, so a block size that cannot be read aborts as well.
    const int blockSize = spectrogram.getIntProperty(SpectrogramVisualizer::BlockSize, 0);
    // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, whereas 3000 & 2999 is
    // 2992 and aborts.
    check(blockSize >= 256 && blockSize <= 16384 && (blockSize & (blockSize - 1)) == 0);
    const int factor = spectrogram.getIntProperty(SpectrogramVisualizer::TimeResolutionFactor, 0);
    check(factor == 1 || factor == 2 || factor == 4 || factor == 8);
    const float tuning = pitch.getFloatProperty(PitchDeviationVisualizer::Tuning, 0.0f);
    check(std::isfinite(tuning) && tuning >= 100.0f && tuning <= 1000.0f);

    // A stored setting round-trips through its own text.
    static SpectrogramVisualizer copy;
    copy.restoreViewSettings(spectrogram.storeViewSettings());
    check(copy.getIntProperty(SpectrogramVisualizer::BlockSize, 0) == blockSize);

    // Two lanes of 4 rows fill the 8 rows exactly, one lane for each channel of the source. The
    // 2000 samples over 2 columns make 1000 samples a pixel.
    graphics::BitmapImage colour(2, 8, graphics::ARGB32), mask(2, 8, graphics::Alpha8);
    spectrogram.setVerticalRange(spectrogram.getVerticalViewDefaultRange());
    spectrogram.updateVisualization(&colour, {100, 2100}, {4, 4});
    pitch.updateVisualization(&colour, {100, 2100}, {4, 4});
    waveform.updateVisualization(&mask, {100, 2100}, {4, 4});
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto add = [&](const std::string& s) { seeds->emplace_back(s.begin(), s.end()); };
    add(WaveformVisualizer().storeViewSettings());
    add(SpectrogramVisualizer().storeViewSettings());
    add(PitchDeviationVisualizer().storeViewSettings());
    // Scale 9 lies outside the 0 to 3 checked above, while 16384 and 8 are the largest block size
    // and factor the checks accept.
    add("<SPECTRAL-VIEW-SETTINGS FREQUENCY-SCALE=\"9\" BLOCKSIZE=\"16384\" PALETTE=\"7\" MAXIMUMLEVE=\"-1e3\" "
        "MINIMUMLEVEL=\"1e3\" TIMERESOLUTIONFACTOR=\"8\"/>");
    // 1e400 is beyond the range of a double, so this seed aims at the finite check on the tuning.
    add("<PITCHDEVIATION-VIEW-SETTINGS TUNING=\"1e400\"/>");
}
