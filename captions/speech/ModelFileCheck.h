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

#include <string>

namespace velk::editing
{
struct ModelFileCheck
{
    bool ok = false;
    std::string problem; // what failed, for the log; empty when ok
};

ModelFileCheck checkModelStream(juce::InputStream& in);
ModelFileCheck checkModelFile(const juce::File& file);
} // namespace velk::editing
