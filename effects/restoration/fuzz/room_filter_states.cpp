// Loads outside bytes as the saved states of the convolution, dereverberation,
// filter removal and neural removal effects (the neural ones with a tiny mask
// model), then runs blocks through them. Nothing may crash; finite input gives
// finite output; a refused element keeps the filter, magnitudes or paths.
#include "core/files/MemoryStream.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/restoration/ConvolutionEffect.h"
#include "effects/restoration/DereverbEffect.h"
#include "effects/restoration/FilterRemovalEffect.h"
#include "effects/restoration/FilterRemovalFiles.h"
#include "effects/restoration/NeuralRemovalEffects.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr double rate = 48000.0;

// A models folder of its own with the bird-song model, made once.
void installModel()
{
    // A static initialiser runs once per process. If the folder cannot be made, the false result
    // stays, nothing is tried again and the effects run without this model.
    static const bool done = [] {
        // A writable array, because mkdtemp replaces the X characters in place; afterwards it
        // holds the real path used below.
        char pattern[] = "/tmp/velk-fuzz-rna-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return false;
        const auto folder = std::filesystem::path(pattern) / "Velk Digital" / "AIModels";
        std::filesystem::create_directories(folder);
        const auto bytes = removaltest::maskModelBytes(removaltest::MaskModel {});
        // The temporary stream closes at the end of the statement, so the model is written out
        // before XDG_DATA_HOME points to its folder.
        std::ofstream(folder / "Pettro.rna", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ::setenv("XDG_DATA_HOME", pattern, 1);
        BaseRNAProcessor::setWarningSinkForTesting([](const std::string&, const std::string&) {});
        return true;
    }();
    (void)done;
}

// Sets the format itself, so callers may pass a processor that never had one. A refused format
// ends the run without a failure.
void runBlocks(BaseAudioProcessor& p)
{
    if (!p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)))
        return;
    Signal32 block(2, 700);
    for (int b = 0; b < 4; ++b)
    {
        // The phase runs on across blocks: block 2 starts at sample 1400, or 14 radians. The
        // second channel is one radian ahead, so the two channels differ.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 700; ++i)
                block.getWritePointer(c)[i] = 0.3f * std::sin(0.01f * float(b * 700 + i) + float(c));
        // The checks below use the output's own size, which need not match the input's.
        const Signal32 out = p.process(block, false);
        for (int c = 0; c < out.getNumOfChannels(); ++c)
            for (int i = 0; i < out.getNumOfSamples(); ++i)
                if (!std::isfinite(out.getReadPointer(c)[i]))
                    std::abort();
    }
}

bool load(BaseAudioProcessor& p, const uint8_t* data, size_t size)
{
    return p.loadState(std::make_shared<files::MemoryStream>(data, int(size)));
}

std::vector<uint8_t> stateOf(BaseAudioProcessor& p)
{
    auto s = std::make_shared<files::MemoryStream>();
    p.saveState(s);
    return s->toVector();
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    VavivavuProcessor convolution;
    convolution.filePaths = {"/nonexistent/a.wav", "b.wav"};
    seeds->push_back(stateOf(convolution));
    MorrinProcessor morrin;
    morrin.setFormat(AudioFormat(2, rate), AudioFormat(2, rate));
    // The width is read from longBinFrequencies after the format is set, so the row has one
    // magnitude for each bin of that format.
    morrin.earlyReflectionMagnitudes = Signal32(2, int(morrin.longBinFrequencies.size()), 1.0f);
    morrin.setParameterValue(Dereverberation::ERModeIndex, 2.0f);
    seeds->push_back(stateOf(morrin));
    LustrenProcessor lustren;
    Signal32 filter(1, 33, 0.0f);
    filter.getWritePointer(0)[0] = 1.0f;
    // Taken as an impulse response, these two taps give a gain of 1 - 0.6 = 0.4 at 0 Hz and 1.6 at
    // half the sample rate.
    filter.getWritePointer(0)[1] = -0.6f;
    lustren.setSourceFilter(filter, rate);
    lustren.setTargetFilter(filter, rate);
    lustren.setParameterValue(Deconvolution::EstimationModeIndex, 2.0f);
    lustren.setParameterValue(Deconvolution::TargetModelIndex, 5.0f);
    seeds->push_back(stateOf(lustren));
}

// The same bytes go to all four effects, each in its own scope, so a state saved by one is also a
// foreign state for the other three.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Comes before any processor is created, so that the data home is already in place when an
    // effect looks for its model.
    installModel();
    {
        VavivavuProcessor p;
        p.filePaths = {"kept.wav"};
        const bool loaded = load(p, data, size);
        // Only a refused load must keep the path set above; an accepted one may put any list in
        // its place.
        if (!loaded && p.filePaths != std::vector<std::string>{"kept.wav"})
            std::abort();
        runBlocks(p);
    }
    {
        MorrinProcessor p;
        // Unlike the other effects here, this one gets its format before the load, because the
        // starting magnitudes need the bin count.
        p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate));
        const Signal32 before(2, int(p.longBinFrequencies.size()), 0.5f);
        p.earlyReflectionMagnitudes = before;
        load(p, data, size);
        const Signal32& m = p.earlyReflectionMagnitudes;
        // Null data means there are no magnitudes, which is allowed. Those that exist must be
        // finite and not negative, whether they came from the state or were kept.
        if (m.getData() != nullptr)
            for (int c = 0; c < m.getNumOfChannels(); ++c)
                for (int i = 0; i < m.getNumOfSamples(); ++i)
                    if (!std::isfinite(m.getReadPointer(c)[i]) || m.getReadPointer(c)[i] < 0.0f)
                        std::abort();
        runBlocks(p);
    }
    {
        // Loaded without a format, so the filters have to be accepted or refused before the
        // processor knows its sample rate; runBlocks sets it afterwards.
        LustrenProcessor p;
        load(p, data, size);
        // Checked before any audio runs, so a bad coefficient stops here and not later as bad
        // output with an unclear cause.
        for (const Signal32* f : {&p.sourceFilter, &p.targetFilter})
            if (f->getData() != nullptr)
                for (int c = 0; c < f->getNumOfChannels(); ++c)
                    for (int i = 0; i < f->getNumOfSamples(); ++i)
                        if (!std::isfinite(f->getReadPointer(c)[i]))
                            std::abort();
        runBlocks(p);
    }
    {
        PettroProcessor p;
        // The result is not needed: whether the state is accepted or refused, the blocks that
        // follow must come out finite.
        load(p, data, size);
        runBlocks(p);
    }
    return 0;
}
