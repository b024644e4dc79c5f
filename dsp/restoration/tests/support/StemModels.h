/*
 * Builds stem models whose masks ignore the sound and puts them through the same file loading as
 * real ones, so that a test knows each stem's share beforehand. A model is assembled in memory,
 * turned into bytes, written to a scratch folder under the name that belongs to its index, and
 * then loaded from that folder by a new processor. The folder is the sole link between the two
 * halves, so the models must be written before loading.
 */
#pragma once

// Tiny stem models for the stem separation tests: constant masks written in
// the model file format into a folder, and a processor that loaded them.

#include "dsp/neural/engine/tests/support/ModelWriter.h"
#include "dsp/restoration/SourceSeparation.h"
#include "dsp/restoration/tests/support/ExternalTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velk::testing::stems
{
using audio::SourceSeparation;
using neural::test::ModelWriter;

constexpr int fft = 64, frame = 64, hop = 16, bins = fft / 2 + 1;

inline ModelWriter stemModel(int channels, double rate = 44100.0)
{
    ModelWriter w;
    w.spectral(rate, channels, fft, frame, hop);
    return w;
}

// A model whose mask is `value` in every bin.
inline std::vector<std::uint8_t> constantMask(float value, int channels = 2, double rate = 44100.0,
                                              const std::function<void(ModelWriter&)>& edit = {})
{
    ModelWriter w = stemModel(channels, rate);
    // Runs before the row count is read below, so a change it makes to header.bandBins also sizes
    // the mask tensors.
    if (edit)
        edit(w);
    const int rows = w.header.bandBins;
    w.fixation("mask", "input", velk::neural::test::makeTensor({rows, channels}, std::vector<float>(size_t(rows * channels), 0.0f)),
               velk::neural::test::makeTensor({rows, channels}, std::vector<float>(size_t(rows * channels), value)));
    return w.bytes("mask");
}

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Constant masks 0.1, 0.2, 0.3 and 0.15: the rest gets 0.25.
inline const float masks[SourceSeparation::stemCount] = {0.1f, 0.2f, 0.3f, 0.15f, 0.25f};

// The position in the list picks the file name; a list shorter than modelCount leaves the later
// names unwritten.
inline void writeModels(const ScratchFolder& folder, const std::vector<std::vector<std::uint8_t>>& models)
{
    for (size_t i = 0; i < models.size(); ++i)
        writeFile(folder.file(SourceSeparation::getModelFileName(int(i))), models[i]);
}

inline void writeConstantModels(const ScratchFolder& folder, int channels = 2)
{
    std::vector<std::vector<std::uint8_t>> models;
    for (int i = 0; i < SourceSeparation::modelCount; ++i)
        models.push_back(constantMask(masks[i], channels));
    writeModels(folder, models);
}

// EXPECT rather than ASSERT, because ASSERT needs a void function: the processor comes back even
// when loading or the format failed.
inline std::unique_ptr<SourceSeparation> loaded(const ScratchFolder& folder, int channels = 2, double rate = 44100.0)
{
    auto p = std::make_unique<SourceSeparation>();
    EXPECT_TRUE(p->loadModelFiles(folder.file("")));
    EXPECT_TRUE(p->setFormat(audio::AudioFormat(channels, rate), audio::AudioFormat(channels, rate)));
    return p;
}
} // namespace velk::testing::stems
