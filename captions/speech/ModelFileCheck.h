#pragma once

// Checks a ggml speech model file before the recogniser reads it. The
// library trusts every count in the file (vocabulary, token and name lengths,
// tensor dimensions, the hyper-parameters that size its buffers) and takes a
// file cut short after its vocabulary for an empty model, so a damaged file
// could make it allocate without bound, read past its arrays or run on
// uninitialised weights. A file passes only when every count fits in the
// bytes that remain, the hyper-parameters lie in the ranges the library can
// run, and the tensors are exactly those the hyper-parameters call for, each
// once, with its shape and size, up to the end of the file.

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace velk::editing
{
// The eleven hyper-parameters at the head of the file, in file order.
struct ModelShape
{
    int32_t vocab, audioContext, audioState, audioHeads, audioLayers, textContext, textState, textHeads, textLayers,
        mels, ftype;
};

// A tensor the hyper-parameters call for: its dimensions (first fastest)
// and ggml type.
struct ModelTensor
{
    std::array<int64_t, 3> ne {1, 1, 1};
    int type = 0;
};

// Every tensor of a model of that shape by name; weightType is the ggml type
// of the matrices (the file type's).
std::map<std::string, ModelTensor> modelTensors(const ModelShape& shape, int weightType);

struct ModelFileCheck
{
    bool ok = false;
    std::string problem; // what failed, for the log; empty when ok
};

ModelFileCheck checkModelStream(juce::InputStream& in);
ModelFileCheck checkModelFile(const juce::File& file);
} // namespace velk::editing
