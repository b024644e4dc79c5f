#pragma once

// The streaming spectral model of realistic size that the engine's benchmark
// runs (48 kHz, FFT 1024, 512 bins, about 4 M multiply-adds per frame), for
// every benchmark that needs a real model: its weights and its file.

#include "dsp/neural/engine/tests/support/ModelWriter.h"

#include <cstdint>
#include <random>
#include <vector>

namespace velk::bench
{
inline constexpr int kBins = 512;

// Weights of the network, shared by the model file and the peer.
struct Weights
{
    neural::test::TensorSpec c1w, c1b, c2w, c2b, c3w, c3b, proj, abias, ctx, pre, tw, tb, c4w, c4b;
};

inline const Weights& weights()
{
    static const Weights w = [] {
        std::mt19937 rng(17);
        Weights x;
        x.c1w = neural::test::randomTensor({3, 3, 1, 16}, rng, 0.3f);
        x.c1b = neural::test::randomTensor({16}, rng, 0.1f);
        x.c2w = neural::test::randomTensor({3, 4, 16, 32}, rng, 0.1f);
        x.c2b = neural::test::randomTensor({32}, rng, 0.1f);
        x.c3w = neural::test::randomTensor({3, 3, 32, 32}, rng, 0.06f);
        x.c3b = neural::test::randomTensor({32}, rng, 0.1f);
        x.proj = neural::test::randomTensor({32, 32}, rng, 0.2f);
        x.abias = neural::test::randomTensor({256, 32}, rng, 0.1f);
        x.ctx = neural::test::randomTensor({8, 32}, rng, 0.3f);
        x.pre = neural::test::makeTensor({8}, {0.3f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
        x.tw = neural::test::randomTensor({4, 4, 16, 32}, rng, 0.1f);
        x.tb = neural::test::randomTensor({16}, rng, 0.1f);
        x.c4w = neural::test::randomTensor({1, 1, 16, 1}, rng, 0.3f);
        x.c4b = neural::test::randomTensor({1}, rng, 0.1f);
        return x;
    }();
    return w;
}

inline std::vector<std::uint8_t> modelBytes()
{
    const Weights& w = weights();
    neural::test::ModelWriter m(4105, 1);
    m.header.bandBins = kBins;
    m.header.fftSize = 1024;
    m.header.windowSize = 1024;
    m.header.hopSize = 512;
    m.conv("c1", "input", w.c1w, w.c1b);
    m.plain("e1", 5, "c1");
    m.conv("c2", "e1", w.c2w, w.c2b, 1, 2);
    m.withFloat("l2", 12, "c2", 0.2f);
    m.conv("c3", "l2", w.c3w, w.c3b, 2, 1, 2);
    m.attention("a", "c3", w.proj, w.abias, 0, w.ctx);
    m.preNorm("p", "a", w.pre);
    m.transposedConv("t", "p", w.tw, w.tb, 16, 2, 2);
    m.conv("c4", "t", w.c4w, w.c4b);
    m.plain("s", 6, "c4");
    return m.bytes("s");
}
} // namespace velk::bench
