/*
 * Loads a versioned binary model into a graph of layers and runs spectral frames through it.
 * Loading builds a new graph and header on the side, prepares every layer in file order, derives
 * the latency and swaps both in together; a failed load installs a pass-through graph instead.
 * process spreads a frame's bins over the rows of a tensor, pushes it into the input layer, and
 * turns whatever the output layer collected during that push back into frames. Graph and header
 * must stay a pair, because process takes its row layout from the header.
 */
#include "dsp/neural/engine/NeuralModel.h"

#include "core/files/File.h"
#include "core/files/FileStream.h"
#include "core/files/MemoryStream.h"
#include "core/files/Streams.h"
#include "core/vector/VectorOps.h"
#include "dsp/neural/engine/ActivationLayers.h"
#include "dsp/neural/engine/ContextLayers.h"
#include "dsp/neural/engine/ConvolutionLayers.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <unordered_map>

namespace velk::neural
{
namespace
{
// Working memory a graph may claim beyond its weights, in floats (256 MB).
constexpr long long kWorkLimit = 1LL << 26;

// Typed reads that latch the first failure.
struct Reader
{
    files::InputStream& in;
    // Once false it stays false and later reads do not touch the stream, so a caller may do a
    // group of reads and test once at the end.
    bool ok = true;

    template <typename T>
    T value()
    {
        T v{};
        if (ok && !in.readValue(v))
            ok = false;
        // Numbers read after a failure are zero, which makes the loops over counts stop.
        return ok ? v : T{};
    }
    // The integers are signed: a byte 0xFF arrives as -1, so counts and sizes from the file can be
    // negative and need their own checks.
    int i8() { return value<std::int8_t>(); }
    int i16() { return value<std::int16_t>(); }
    int i32() { return value<std::int32_t>(); }
    std::string string()
    {
        std::string s;
        if (ok && !in.readString(s))
            ok = false;
        return s;
    }
    Tensor<float> tensor(int version)
    {
        Tensor<float> t;
        if (ok && !t.read(in, version))
            ok = false;
        return t;
    }
    void skip(int bytes)
    {
        // bytes must not exceed the 16 of scratch; the largest call in use asks for 11.
        std::uint8_t scratch[16];
        if (ok && !in.readFully(scratch, bytes))
            ok = false;
    }
};

// [K, Kf, Cout, Cin] of the oldest files to [K, Kf, Cin, Cout].
Tensor<float> swapLastAxes(const Tensor<float>& w)
{
    if (w.getRank() != 4 || !w.hasElements())
        return w;
    const int k = w.getDimension(0), kf = w.getDimension(1), co = w.getDimension(2), ci = w.getDimension(3);
    Tensor<float> out({k, kf, ci, co});
    const float* src = w.data();
    float* dst = out.data();
    // The first two axes keep their order and run as one index. With ci = 2, co = 3 and a = 0, the
    // value for o = 1, i = 0 moves from place 2 to place 1.
    for (int a = 0; a < k * kf; ++a)
        for (int o = 0; o < co; ++o)
            for (int i = 0; i < ci; ++i)
                dst[(size_t(a) * size_t(ci) + size_t(i)) * size_t(co) + size_t(o)] =
                    src[(size_t(a) * size_t(co) + size_t(o)) * size_t(ci) + size_t(i)];
    return out;
}

// Consumes five bytes in either form, so the stream stays aligned for the next layer. The third is
// the dilation of a plain convolution and is dropped for a transposed one, whose dilation stays 1;
// the fourth is dropped in both.
ConvSettings readSettings(Reader& r, bool transposed)
{
    ConvSettings s;
    s.timeStride = r.i8();
    s.frequencyStride = r.i8();
    if (transposed)
        r.i8();
    else
        s.dilation = r.i8();
    r.i8();
    s.timeOffset = r.i8();
    return s;
}
} // namespace

// Starting with a pass-through graph means m_graph is never null, so the other methods use it
// without a test.
NeuralModel::NeuralModel() : m_graph(makePassThrough()) {}

std::shared_ptr<NeuralModel::Graph> NeuralModel::makePassThrough()
{
    auto g = std::make_shared<Graph>();
    // The capacity reserved here is also the limit that process compares with when it puts frames
    // aside.
    g->spareFrames.reserve(spareFrameCount);
    g->input = std::make_shared<InputLayer>();
    g->output = std::make_shared<OutputLayer>();
    // No prepare is needed for this graph: neither of its two layers checks the shape of what it
    // is given.
    g->output->attachTo(*g->input);
    g->layers["input"] = g->input;
    g->layers["output"] = g->output;
    g->owned = {g->input, g->output};
    return g;
}

std::shared_ptr<BaseLayer> NeuralModel::getLayer(const std::string& name) const
{
    auto it = m_graph->layers.find(name);
    return it == m_graph->layers.end() ? nullptr : it->second;
}

void NeuralModel::setLayer(const std::string& name, std::shared_ptr<BaseLayer> layer)
{
    if (layer == nullptr)
        return;
    // Only the name is rebound. Successor lists hold raw pointers and still lead to the earlier
    // layer, which stays alive through owned. The copy into owned must precede the move below,
    // which empties layer.
    m_graph->owned.push_back(layer);
    m_graph->layers[name] = std::move(layer);
}

bool NeuralModel::loadModel(const files::File& file, int expectedId)
{
    auto stream = std::make_shared<files::FileStream>();
    if (!stream->open(file, files::FileStream::Read, files::FileStream::OpenExisting))
    {
        // A file that does not open has the same effect as one that does not parse: the previous
        // model is gone.
        m_graph = makePassThrough();
        m_header = Header();
        return false;
    }
    return loadModel(stream, expectedId);
}

bool NeuralModel::loadModel(std::shared_ptr<files::InputStream> stream, int expectedId)
{
    auto graph = std::make_shared<Graph>();
    graph->spareFrames.reserve(spareFrameCount);
    Header header;
    // Files below version 4099 carry no id, so the one in force is kept: such a file loaded after
    // a model with id 7 still reports 7.
    header.modelId = m_header.modelId;
    bool ok = false;
    // Tensor and list sizes come from the file, so an allocation may throw; any exception counts
    // as a failed load.
    try
    {
        // A stream that cannot seek is read from where it stands at its start.
        if (stream && (stream->setPosition(0) || stream->getPosition() == 0))
        {
            // A negative value means that the stream cannot tell its remaining length.
            if (stream->getRemaining() >= 0)
                ok = read(*stream, expectedId, *graph, header);
            else
            {
                // Lengths are checked against what remains: take the bytes first.
                std::vector<std::uint8_t> bytes;
                std::uint8_t chunk[65536];
                for (int n; (n = stream->read(chunk, int(sizeof(chunk)))) > 0;)
                    bytes.insert(bytes.end(), chunk, chunk + n);
                // The memory stream takes its length as an int, so longer input is refused rather
                // than cut.
                if (bytes.size() <= size_t(std::numeric_limits<int>::max()))
                {
                    files::MemoryStream memory(bytes.data(), int(bytes.size()), 0);
                    ok = read(memory, expectedId, *graph, header);
                }
            }
        }
    }
    catch (...)
    {
        ok = false;
    }
    if (!ok)
    {
        m_graph = makePassThrough();
        m_header = Header();
        return false;
    }
    // The old graph is replaced only here, after the new one has been read, prepared and reset.
    m_graph = std::move(graph);
    m_header = std::move(header);
    return true;
}

// Parses the header, then the layers, then checks shapes and computes the latency. On false, g and
// h may be half filled; loadModel discards them. Field order and widths depend on the version v,
// so every read or skip below must keep its place.
bool NeuralModel::read(files::InputStream& stream, int expectedId, Graph& g, Header& h)
{
    Reader r{stream};
    const std::string magic = r.string();
    if (!r.ok || (magic != "ZODa.model" && magic != "QUAVIX.model"))
        return false;
    const int v = r.i32();
    // There is no upper bound: versions above 4104, the highest one tested for, are read as 4104
    // is.
    if (!r.ok || v < 4096)
        return false;
    if (v >= 4099)
    {
        h.modelId = r.i16();
        // An id of 0 on either side matches anything.
        if (expectedId != 0 && h.modelId != 0 && h.modelId != expectedId)
            return false;
    }
    h.sampleRate = r.value<double>();
    h.inputChannelCount = r.i8();
    h.inputLayout = r.i8();
    if (v >= 4100)
    {
        // bandBins counts the complex bins too: 32 complex bins and a second value of 100 give
        // bandBins = 132.
        if (h.inputLayout == 2)
        {
            h.complexBins = r.i16();
            h.bandBins = h.complexBins + r.i16();
        }
        else
            h.bandBins = r.i16();
    }
    h.outputMode = v >= 4097 ? r.i8() : 0;
    h.outputChannelCount = r.i8();
    if (v >= 4102)
    {
        // The byte is the last index, not the count: 1 gives two names, -1 gives none.
        const int last = r.i8();
        for (int i = 0; i <= last && r.ok; ++i)
            h.outputNames.push_back(r.string());
    }
    else
        h.outputNames = {"Processed", "Residual"};
    h.outputLayout = r.i8();
    // These bytes are not kept; they are passed over only to reach the next field.
    if (v >= 4100)
        r.skip(h.outputLayout == 2 ? 4 : 2);
    h.fftSize = r.i16();
    h.windowSize = v >= 4101 ? r.i16() : h.fftSize;
    h.hopSize = r.i16();
    // Older files store the total row count instead. In layout 2 every bin is complex and takes
    // four rows, so 400 rows give 100 bins, and 100 + 3 * 100 is 400 again.
    if (v <= 4099)
    {
        const int rows = r.i16();
        if (h.inputLayout == 2)
            h.bandBins = h.complexBins = rows / 4;
        else
            h.bandBins = rows;
    }
    if (v <= 4097)
        r.skip(2 + 1 + 4 + 4);
    if (!r.ok)
        return false;
    // Header values that no caller can use.
    if (!std::isfinite(h.sampleRate) || h.sampleRate <= 0.0 || h.fftSize <= 0 || h.windowSize <= 0 ||
        h.hopSize <= 0 || h.inputChannelCount < 1 || h.outputChannelCount < 1 || h.complexBins < 0 ||
        h.bandBins < h.complexBins || (h.outputMode != 0 && h.outputMode != 1))
        return false;

    g.input = std::make_shared<InputLayer>();
    g.layers["input"] = g.input;
    g.owned.push_back(g.input);
    // Each layer with its inputs, in file order (a valid evaluation order).
    struct Node
    {
        BaseLayer* layer;
        std::vector<BaseLayer*> inputs;
    };
    std::vector<Node> nodes;
    // Finds only layers that have already been read. An input must therefore come before its user,
    // which rules out cycles and makes file order usable for the prepare pass below.
    auto lookup = [&](const std::string& name) -> BaseLayer* {
        auto it = g.layers.find(name);
        return it == g.layers.end() ? nullptr : it->second.get();
    };

    const int layerCount = r.i32();
    for (int n = 0; n < layerCount; ++n)
    {
        const std::string name = r.string();
        const int code = r.i16();
        // Tested per layer, so a huge layer count ends at the first read past the end of the data.
        if (!r.ok)
            return false;
        std::vector<BaseLayer*> inputs;
        if (code == int(LayerType::Concat) || code == int(LayerType::Arithmetic))
        {
            const int count = r.i16();
            for (int i = 0; i < count && r.ok; ++i)
            {
                BaseLayer* in = lookup(r.string());
                if (in == nullptr)
                    return false;
                inputs.push_back(in);
            }
            // A zero or negative count leaves the list empty. It is refused, as the code below
            // relies on inputs[0].
            if (!r.ok || inputs.empty())
                return false;
        }
        else
        {
            BaseLayer* in = lookup(r.string());
            if (!r.ok || in == nullptr)
                return false;
            inputs.push_back(in);
        }
        std::shared_ptr<BaseLayer> layer;
        // Tensors are read into locals before construction, because C++ leaves the evaluation
        // order of function arguments open and the reads must follow the file.
        switch (LayerType(code))
        {
        case LayerType::Conv: {
            Tensor<float> w = r.tensor(v);
            Tensor<float> b = r.tensor(v);
            ConvSettings s = readSettings(r, false);
            if (v == 4096)
            {
                // swapLastAxes returns tensors of another rank unchanged, so the rank is checked
                // here.
                if (w.getRank() != 4)
                    return false;
                w = swapLastAxes(w);
            }
            layer = std::make_shared<ConvLayer>(std::move(w), std::move(b), s);
            break;
        }
        case LayerType::TransposedConv: {
            Tensor<float> w = r.tensor(v);
            Tensor<float> b = r.tensor(v);
            // Before version 4104 the output channel count is taken from the third weight axis.
            const int channels = v >= 4104 ? r.i16() : w.getDimension(2);
            ConvSettings s = readSettings(r, true);
            layer = std::make_shared<TransposedConvLayer>(std::move(w), std::move(b), channels, s);
            break;
        }
        case LayerType::ReLU: layer = std::make_shared<ReLULayer>(); break;
        case LayerType::ELU: layer = std::make_shared<ELULayer>(); break;
        case LayerType::Sigmoid: layer = std::make_shared<SigmoidLayer>(); break;
        case LayerType::Norm: {
            Tensor<float> shift = r.tensor(v);
            Tensor<float> scale = r.tensor(v);
            layer = std::make_shared<NormLayer>(std::move(shift), std::move(scale));
            break;
        }
        // Scale comes first here, while Norm above stores shift first.
        case LayerType::Fixation: {
            Tensor<float> scale = r.tensor(v);
            Tensor<float> shift = r.tensor(v);
            layer = std::make_shared<FixationLayer>(std::move(scale), std::move(shift));
            break;
        }
        // The input list is copied, not moved: attaching and the node entry below still need it.
        case LayerType::Concat: layer = std::make_shared<ConcatLayer>(inputs); break;
        case LayerType::Control: layer = std::make_shared<ControlLayer>(); break;
        case LayerType::FillMask: layer = std::make_shared<FillMaskLayer>(); break;
        case LayerType::LeakyReLU: layer = std::make_shared<LeakyReLULayer>(r.value<float>()); break;
        case LayerType::Log: layer = std::make_shared<LogLayer>(); break;
        case LayerType::Dense: {
            if (v <= 4097)
                r.skip(2);
            Tensor<float> w = r.tensor(v);
            Tensor<float> b = v >= 4098 ? r.tensor(v) : Tensor<float>();
            layer = std::make_shared<DenseLayer>(std::move(w), std::move(b));
            break;
        }
        case LayerType::SeparableChannelConv: {
            Tensor<float> time = r.tensor(v);
            Tensor<float> frequency = r.tensor(v);
            layer = std::make_shared<SeparableChannelConvLayer>(std::move(time), std::move(frequency));
            break;
        }
        case LayerType::PreNorm: layer = std::make_shared<PreNormLayer>(r.tensor(v)); break;
        case LayerType::Softplus: layer = std::make_shared<SoftplusLayer>(); break;
        case LayerType::Arithmetic: layer = std::make_shared<ArithmeticLayer>(inputs, r.i8()); break;
        case LayerType::SelfAttention: {
            Tensor<float> projection = r.tensor(v);
            Tensor<float> bias = r.tensor(v);
            // Files below version 4103 run with no delay and an empty context tensor.
            int delay = 0;
            Tensor<float> context;
            if (v >= 4103)
            {
                delay = r.i8();
                context = r.tensor(v);
            }
            layer = std::make_shared<SelfAttentionLayer>(std::move(projection), std::move(bias), std::move(context),
                                                         delay);
            break;
        }
        case LayerType::HardSigmoid: layer = std::make_shared<HardSigmoidLayer>(); break;
        case LayerType::FlatCenter: layer = std::make_shared<FlatCenterLayer>(r.value<float>()); break;
        // The codes for Input and Output end here too, since those two layers are created by the
        // loader itself.
        default: return false;
        }
        if (!r.ok)
            return false;
        layer->setType(LayerType(code));
        // attachTo does nothing on a queued layer, so it has to be linked through attachToInputs,
        // which covers all its inputs.
        if (auto* queued = dynamic_cast<BaseQueuedLayer*>(layer.get()))
            queued->attachToInputs();
        else
            layer->attachTo(*inputs[0]);
        g.owned.push_back(layer);
        // A repeated name points to the newest layer from here on; owned keeps the earlier one
        // alive for the raw pointers that lead to it.
        g.layers[name] = layer;
        nodes.push_back({layer.get(), std::move(inputs)});
    }
    BaseLayer* source = lookup(r.string());
    if (!r.ok || source == nullptr)
        return false;
    g.output = std::make_shared<OutputLayer>();
    g.output->attachTo(*source);
    g.layers["output"] = g.output;
    g.owned.push_back(g.output);

    // Pass the slice shapes and rates through the graph in file order.
    const int rows = h.bandBins + 3 * h.complexBins;
    std::unordered_map<const BaseLayer*, SliceStream> streams;
    streams[g.input.get()] = {rows, h.inputChannelCount, 1};
    WorkBudget budget{kWorkLimit};
    if (!budget.take((long long)rows * h.inputChannelCount))
        return false;
    std::vector<SliceStream> ins;
    for (const Node& node : nodes)
    {
        ins.clear();
        // The lookup cannot miss, as each input is the input layer or an earlier node whose stream
        // was stored in this loop.
        for (BaseLayer* in : node.inputs)
            ins.push_back(streams.at(in));
        SliceStream out;
        if (!node.layer->prepare(ins, out, budget) || out.rows < 0 || out.channels < 0)
            return false;
        streams[node.layer] = out;
    }
    const SliceStream& result = streams.at(source);
    // The output runs at one slice per frame and holds the frame's rows.
    if (result.framesPerSlice != 1 || result.rows < rows)
        return false;
    SliceStream unused;
    g.output->prepare({result}, unused, budget);

    // Latency: layers in reverse file order, each after its successors.
    std::unordered_map<const BaseLayer*, long long> delay;
    delay[g.output.get()] = 0;
    // Going backwards, each successor's delay is already in the map, so every layer is computed
    // once, whereas measureLatency walks a shared successor again for each path.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
    {
        // A layer's own delay counts in frames per slice at its input.
        long long largest = 0;
        for (BaseLayer* s : it->layer->getSuccessors())
            largest = std::max(largest, delay.at(s));
        // The first input stands for all, because prepareQueues refuses inputs with differing
        // rates.
        const long long a = streams.at(it->inputs[0]).framesPerSlice;
        delay[it->layer] = std::min<long long>(it->layer->ownDelay(a) + largest, std::numeric_limits<int>::max());
    }
    long long total = 0;
    for (BaseLayer* s : g.input->getSuccessors())
        total = std::max(total, delay.at(s));
    // Each delay was capped at the int maximum, so this cast keeps its value.
    h.latency = int(total);
    // Inputs of a queued layer that run ahead wait for the others: at most
    // the model's latency in slices each. Claim that room now.
    for (const Node& node : nodes)
        if (dynamic_cast<BaseQueuedLayer*>(node.layer) != nullptr)
            for (BaseLayer* in : node.inputs)
            {
                const SliceStream& s = streams.at(in);
                // With a latency of 6 frames and 2 frames per slice this charges 6 / 2 + 1 = 4
                // slices. It only books the floats; the queues themselves grow in pushBack.
                if (!budget.take((total / s.framesPerSlice + 1) * s.rows * s.channels))
                    return false;
            }

    g.frameTensor.ensureShape({1, rows, h.inputChannelCount});
    // Walking owned rather than layers also reaches layers whose name was taken over by a later
    // one.
    for (auto& layer : g.owned)
        layer->reset();
    return true;
}

std::vector<audio::ComplexSignal32> NeuralModel::process(const audio::ComplexSignal32& frame)
{
    // Works in the graph's own list so that its buffers are reused between calls; the caller
    // receives a copy.
    process(frame, m_graph->frames);
    return m_graph->frames;
}

// Runs one frame and returns how many frames came out, which is 0 while layers hold slices back.
// frames is resized to that count, and its existing signals are reused.
int NeuralModel::process(const audio::ComplexSignal32& frame, std::vector<audio::ComplexSignal32>& frames)
{
    Graph& g = *m_graph;
    const int p = m_header.complexBins, f = m_header.bandBins, rows = f + 3 * p;
    // The model decides the channel count. Channels or bins that the frame lacks are fed as zeros,
    // and surplus ones are ignored.
    const int c = m_header.inputChannelCount;
    const int length = frame.getNumOfSamples();
    const int frameChannels = frame.getData() ? frame.getNumOfChannels() : 0;
    Tensor<float>& x = g.frameTensor;
    x.ensureShape({1, rows, c});
    // Someone may still hold the last input tensor, as the output layer collects this very one in
    // a pass-through graph; it must not change under them.
    x.ensureUnique();
    float* xs = x.data();
    for (int ch = 0; ch < c; ++ch)
    {
        const std::complex<float>* bins = ch < frameChannels ? frame.getReadPointer(ch) : nullptr;
        const int available = bins ? length : 0;
        int r = 0, k = 0;
        for (; k < p; ++k, r += 4)
        {
            const std::complex<float> z = k < available ? bins[k] : std::complex<float>();
            // Positive and negative parts go to separate rows, so all inputs are non-negative: 3 -
            // 2i becomes 3, 0, 0, 2. The output side subtracts them again: 3 - 0 and 0 - 2.
            xs[size_t(r) * size_t(c) + size_t(ch)] = std::max(z.real(), 0.0f);
            xs[size_t(r + 1) * size_t(c) + size_t(ch)] = std::max(z.imag(), 0.0f);
            xs[size_t(r + 2) * size_t(c) + size_t(ch)] = std::max(-z.real(), 0.0f);
            xs[size_t(r + 3) * size_t(c) + size_t(ch)] = std::max(-z.imag(), 0.0f);
        }
        // The remaining bins give only their magnitude. With 32 complex bins of 132, r runs from
        // 128 to 227 while k runs from 32 to 131.
        for (; r < rows; ++r, ++k)
            xs[size_t(r) * size_t(c) + size_t(ch)] = k < available ? std::abs(bins[k]) : 0.0f;
    }
    // The push runs the whole graph before it returns, so the output layer then holds everything
    // this frame produced.
    g.input->push(x, nullptr);

    int count = 0;
    // One collected tensor may hold several time slices, each of which becomes a frame.
    for (const Tensor<float>& y : g.output->getCollected())
        count += y.getCount() > 0 ? y.getDimension(0) : 0;
    while (frames.size() > size_t(count))
    {
        // Surplus signals are put aside with their memory, up to the reserved capacity, so this
        // push_back never reallocates; beyond that they are destroyed.
        if (g.spareFrames.size() < g.spareFrames.capacity())
            g.spareFrames.push_back(std::move(frames.back()));
        frames.pop_back();
    }
    while (frames.size() < size_t(count))
    {
        if (g.spareFrames.empty())
            frames.emplace_back();
        else
        {
            frames.push_back(std::move(g.spareFrames.back()));
            g.spareFrames.pop_back();
        }
    }
    int index = 0;
    for (const Tensor<float>& y : g.output->getCollected())
    {
        if (y.getCount() == 0)
            continue;
        const int outRows = y.getDimension(1), outChannels = y.getDimension(2);
        for (int t = 0; t < y.getDimension(0); ++t)
        {
            audio::ComplexSignal32& z = frames[size_t(index++)];
            // A signal of the right size keeps its memory. Old contents do not matter, since every
            // sample is written below.
            if (z.getNumOfChannels() != outChannels || z.getNumOfSamples() != length || !z.getData())
                z.setSize(outChannels, length);
            const float* ys = y.data() + size_t(t) * size_t(outRows) * size_t(outChannels);
            for (int j = 0; j < outChannels; ++j)
            {
                std::complex<float>* out = z.getWritePointer(j);
                auto at = [&](int row) { return ys[size_t(row) * size_t(outChannels) + size_t(j)]; };
                // Running average of the magnitudes, used to fill bins above the model's band. Two
                // bins of magnitude 1 take it from 0 to 0.02 and then 0.0396.
                float level = 0.0f;
                int r = 0;
                for (int k = 0; k < length; ++k)
                {
                    std::complex<float> v;
                    if (k < p)
                    {
                        v = {at(r) - at(r + 2), at(r + 1) - at(r + 3)};
                        r += 4;
                    }
                    else if (k < f)
                        v = {at(r++), 0.0f};
                    else
                        v = {level, 0.0f};
                    level = 0.98f * level + 0.02f * std::abs(v);
                    out[k] = v;
                }
            }
        }
    }
    // Without this the next call would return these slices again. It also releases the collected
    // tensors that layers may want to write to.
    g.output->clearCollected();
    return count;
}

// Clears the layers' running state but keeps the loaded graph and header. A layer found in both
// lists is reset twice; owned also reaches those that no longer have a name.
void NeuralModel::reset()
{
    for (auto& [name, layer] : m_graph->layers)
        layer->reset();
    for (auto& layer : m_graph->owned)
        layer->reset();
}
} // namespace velk::neural
