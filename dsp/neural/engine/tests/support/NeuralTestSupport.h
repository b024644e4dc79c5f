#pragma once

// Shared pieces of the neural engine tests: temporary folders, frame files
// and the numpy reference evaluator.

#include "core/audio/Signals.h"
#include "dsp/neural/engine/NeuralModel.h"
#include "dsp/neural/engine/tests/support/ModelWriter.h"

#include <complex>
#include <filesystem>
#include <string>
#include <vector>

namespace velk::neural::test
{
// A fresh folder under the system temporary folder, removed with its contents.
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    std::filesystem::path file(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);

// Loads a model from bytes in memory.
bool loadFromBytes(NeuralModel& model, const std::vector<std::uint8_t>& bytes, int expectedId = 0);

// Seeded random frames of channels x bins complex values in [-1, 1].
std::vector<audio::ComplexSignal32> randomFrames(int count, int channels, int bins, unsigned seed);

// Every frame through the model, outputs in order.
std::vector<audio::ComplexSignal32> runModel(NeuralModel& model, const std::vector<audio::ComplexSignal32>& frames);

// Runs the numpy reference on the model file; an ADD_FAILURE names the tool
// when /usr/bin/python3 with numpy cannot run it. Returns its output frames.
std::vector<audio::ComplexSignal32> numpyReference(const std::filesystem::path& model,
                                                   const std::vector<audio::ComplexSignal32>& frames);

// Runs the reference's other commands; returns stdout, an ADD_FAILURE when it fails.
std::string runReferenceCommand(const std::string& arguments);

// EXPECTs that got matches the first got.size() reference frames within
// 1e-5 x max(1, |reference|) per real and imaginary part.
void expectFramesNear(const std::vector<audio::ComplexSignal32>& got,
                      const std::vector<audio::ComplexSignal32>& reference, const std::string& what);
// EXPECTs bit-for-bit equality.
void expectFramesEqual(const std::vector<audio::ComplexSignal32>& a, const std::vector<audio::ComplexSignal32>& b,
                       const std::string& what);
} // namespace velk::neural::test
