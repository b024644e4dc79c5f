#pragma once

// Model graphs for the tests and the fuzz seeds, built with ModelWriter.

#include "dsp/neural/engine/tests/support/ModelWriter.h"

#include <random>

namespace velk::neural::test
{
struct GraphOptions
{
    int version = 4105;
    int elementType = 1; // 0 binary16, 1 binary32
    int channels = 1;
    int complexBins = 0; // P; needs version >= 4100 unless equal to bandBins
    int bandBins = 20;   // F; F + 3P must be even
    unsigned seed = 1;
};

// A writer whose header carries the options' frame layout.
inline ModelWriter writerFor(const GraphOptions& o)
{
    ModelWriter w(o.version, o.elementType);
    w.header.inputChannels = o.channels;
    w.header.outputChannels = o.channels;
    w.header.inputLayout = o.complexBins > 0 ? 2 : 0;
    w.header.complexBins = o.complexBins;
    w.header.bandBins = o.bandBins;
    return w;
}

// Every layer kind in one graph: convolutions (strided, dilated, offset,
// per-channel), separable, attention with context and delay, level
// normalisation, transposed convolution, concatenation of two branches,
// dense, fixed normalisations, the activations, control and pass-on layers,
// and arithmetic including the b / a and b - a forms. One frame out per frame in.
inline ModelWriter mixedGraph(const GraphOptions& o)
{
    ModelWriter w = writerFor(o);
    w.header.outputMode = 1;
    w.header.modelId = 3;
    const int rows = o.bandBins + 3 * o.complexBins;
    const int c = o.channels;
    std::mt19937 rng(o.seed);
    w.conv("c1", "input", randomTensor({3, 3, c, 4}, rng, 0.5f), randomTensor({4}, rng, 0.2f));
    w.plain("e1", 5, "c1");
    w.separable("s1", "e1", randomTensor({3}, rng, 0.8f), randomTensor({5}, rng, 0.6f));
    w.attention("a1", "s1", randomTensor({4, 4}, rng, 0.5f), randomTensor({rows, 4}, rng, 0.1f), 1,
                randomTensor({3, 4}, rng, 0.7f));
    w.preNorm("p1", "a1", makeTensor({3}, {0.5f, 0.25f, 0.25f}));
    w.conv("c2", "p1", randomTensor({3, 4, 4, 4}, rng, 0.3f), randomTensor({4}, rng, 0.1f), 2, 2, 2, 1);
    w.withFloat("l1", 12, "c2", 0.2f);
    w.transposedConv("t1", "l1", randomTensor({4, 4, 4, 4}, rng, 0.3f), randomTensor({4}, rng, 0.1f), 4, 2, 2, 1);
    w.plain("r1", 4, "e1");
    w.concat("k1", {"t1", "r1"});
    w.dense("d1", "k1", randomTensor({rows, rows, 8}, rng, 0.3f), randomTensor({rows, 8}, rng, 0.1f));
    w.fixation("f1", "d1", randomTensor({rows, 8}, rng, 1.0f), randomTensor({rows, 8}, rng, 0.2f));
    w.norm("n1", "f1", randomTensor({8}, rng, 0.2f), randomTensor({8}, rng, 1.0f));
    w.conv("pc", "n1", randomTensor({1, 3, 1, 16}, rng, 0.6f), randomTensor({16}, rng, 0.1f));
    w.plain("h1", 20, "pc");
    w.withFloat("fc", 21, "h1", 0.5f);
    w.conv("co", "fc", randomTensor({1, 1, 16, c}, rng, 0.5f), TensorSpec{{0}, {}});
    w.plain("sg", 6, "co");
    w.plain("sp", 17, "co");
    w.arithmetic("ar", {"sg", "sp"}, 1);
    w.arithmetic("ar2", {"ar", "co"}, 3);
    w.plain("lg", 13, "sg");
    w.plain("ct", 10, "lg");
    w.plain("fm", 11, "ct");
    w.arithmetic("ar3", {"fm", "ar2", "ar2"}, 2);
    w.arithmetic("ar4", {"ar3", "sg"}, 0);
    return w;
}

// The per-channel forms: a convolution whose one-channel kernel fills as many
// channels as the input has, and a transposed convolution that scales each
// channel by its own kernel, between strides that cancel. Output source "out".
inline ModelWriter perChannelGraph(const GraphOptions& o)
{
    ModelWriter w = writerFor(o);
    const int c = o.channels;
    std::mt19937 rng(o.seed);
    w.conv("pc", "input", randomTensor({2, 3, 1, c}, rng, 0.7f), randomTensor({c}, rng, 0.1f), 2, 1, 1, 1);
    w.transposedConv("tp", "pc", randomTensor({3, 4, 1, c}, rng, 0.5f), randomTensor({c}, rng, 0.1f), c, 2, 2, 1);
    w.conv("out", "tp", randomTensor({2, 2, c, c}, rng, 0.5f), randomTensor({c}, rng, 0.1f), 1, 2);
    return w;
}
} // namespace velk::neural::test
