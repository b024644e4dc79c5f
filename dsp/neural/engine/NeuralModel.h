#pragma once

// A layer graph read from a ".rna" model file, run one complex spectrum frame
// at a time. A copy shares the graph and its streaming state.

#include "core/audio/Signals.h"
#include "dsp/neural/engine/Layers.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velk::files
{
class File;
class InputStream;
} // namespace velk::files

namespace velk::neural
{
class NeuralModel
{
public:
    // A pass-through graph, every header value 0.
    NeuralModel();
    NeuralModel(const NeuralModel&) = default;
    NeuralModel& operator=(const NeuralModel&) = default;
    virtual ~NeuralModel() = default;

    // False (never an exception) when the file cannot be opened or read, or
    // describes a graph that cannot run; the model is then as constructed.
    bool loadModel(const files::File& file, int expectedId);
    bool loadModel(std::shared_ptr<files::InputStream> stream, int expectedId);

    // One frame in, the frames that reached the output during the call out.
    std::vector<audio::ComplexSignal32> process(const audio::ComplexSignal32& frame);
    // The same into frames (resized to the count, which is returned); entries
    // that no one else holds are reused, also after calls that gave fewer
    // frames, so a steady stream allocates nothing.
    int process(const audio::ComplexSignal32& frame, std::vector<audio::ComplexSignal32>& frames);
    void reset();

    int getModelId() const noexcept { return m_header.modelId; }
    double getSampleRate() const noexcept { return m_header.sampleRate; }
    int getInputChannelCount() const noexcept { return m_header.inputChannelCount; }
    int getInputLayout() const noexcept { return m_header.inputLayout; }
    int getOutputChannelCount() const noexcept { return m_header.outputChannelCount; }
    int getOutputLayout() const noexcept { return m_header.outputLayout; }
    const std::vector<std::string>& getOutputNames() const noexcept { return m_header.outputNames; }
    int getOutputMode() const noexcept { return m_header.outputMode; }
    int getFftSize() const noexcept { return m_header.fftSize; }
    int getWindowSize() const noexcept { return m_header.windowSize; }
    int getHopSize() const noexcept { return m_header.hopSize; }
    int getBandBins() const noexcept { return m_header.bandBins; }
    int getComplexBins() const noexcept { return m_header.complexBins; }
    // Rows of the frame tensor: F + 3P.
    int getInputRows() const noexcept { return m_header.bandBins + 3 * m_header.complexBins; }
    int getLatency() const noexcept { return m_header.latency; }

    // The graph, for owners that splice layers in and for tests.
    InputLayer& getInputLayer() const noexcept { return *m_graph->input; }
    OutputLayer& getOutputLayer() const noexcept { return *m_graph->output; }
    // The layer stored under a name, or null.
    std::shared_ptr<BaseLayer> getLayer(const std::string& name) const;
    // Stores a layer spliced in by an owner under a name (replacing the
    // entry of that name); the model keeps it alive with its graph.
    void setLayer(const std::string& name, std::shared_ptr<BaseLayer> layer);

    struct Header
    {
        int modelId = 0;
        double sampleRate = 0.0;
        int inputChannelCount = 0;
        int inputLayout = 0;
        int outputChannelCount = 0;
        int outputLayout = 0;
        std::vector<std::string> outputNames;
        int outputMode = 0;
        int fftSize = 0, windowSize = 0, hopSize = 0;
        int bandBins = 0, complexBins = 0;
        int latency = 0;
    };

private:
    struct Graph
    {
        std::map<std::string, std::shared_ptr<BaseLayer>> layers;
        // Every layer made, also those whose name a later layer took.
        std::vector<std::shared_ptr<BaseLayer>> owned;
        std::shared_ptr<InputLayer> input;
        std::shared_ptr<OutputLayer> output;
        Tensor<float> frameTensor;
        std::vector<audio::ComplexSignal32> frames;
        // Output frames a call had no use for, buffers and all, for a later
        // call that gives more (room made with the graph).
        std::vector<audio::ComplexSignal32> spareFrames;
    };
    static constexpr size_t spareFrameCount = 16;
    static std::shared_ptr<Graph> makePassThrough();
    bool read(files::InputStream& stream, int expectedId, Graph& graph, Header& header);

    std::shared_ptr<Graph> m_graph;
    Header m_header;
};
} // namespace velk::neural
