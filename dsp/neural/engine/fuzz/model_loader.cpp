// Loads outside bytes as a model file. Loading must end with true or false;
// a model that loads runs a few frames, is reset and runs again, staying
// within its tensors.
#include "core/audio/Signals.h"
#include "core/files/MemoryStream.h"
#include "dsp/neural/engine/NeuralModel.h"
#include "dsp/neural/engine/tests/support/TestGraphs.h"

#include <cstdint>
#include <memory>
#include <vector>

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto stream = std::make_shared<files::MemoryStream>(data, int(size), 0);
    neural::NeuralModel model;
    if (!model.loadModel(stream, 0))
        return 0;
    const int channels = model.getInputChannelCount();
    const int bins = model.getBandBins() + 2;
    audio::ComplexSignal32 frame(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
            frame.getWritePointer(c)[k] = {float(k % 3) - 1.0f, float(c + 1) * 0.25f};
    std::vector<audio::ComplexSignal32> out;
    for (int n = 0; n < 4; ++n)
        model.process(frame, out);
    model.reset();
    for (int n = 0; n < 2; ++n)
        model.process(frame, out);
    // A frame of another layout than the model's is read as far as it goes.
    audio::ComplexSignal32 small(1, 1, {1.0f, -1.0f});
    model.process(small, out);
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    using namespace velk::neural::test;
    for (int version = 4096; version <= 4105; ++version)
    {
        GraphOptions o;
        o.version = version;
        o.complexBins = version >= 4100 ? 1 : 0;
        o.bandBins = version >= 4100 ? 5 : 8;
        o.channels = version % 2 + 1;
        seeds->push_back(mixedGraph(o).bytes("ar4"));
    }
    GraphOptions half;
    half.elementType = 0;
    half.bandBins = 6;
    seeds->push_back(mixedGraph(half).bytes("ar4"));
    ModelWriter plain(4096);
    seeds->push_back(plain.bytes("input"));
}
