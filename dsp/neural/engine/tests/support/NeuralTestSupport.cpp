/*
 * Supports a comparison of the engine with a numpy script. Random frames go through the model in
 * this process, and also through a frame file, the script and a second frame file; the two results
 * then meet in expectFramesNear(). writeFrames() and readFrames() share one layout with the
 * script: three 32-bit integers for frames, channels and bins, then the complex floats frame by
 * frame and channel by channel. A change to it has to be made on all three sides.
 */
#include "dsp/neural/engine/tests/support/NeuralTestSupport.h"

#include "core/files/MemoryStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sys/wait.h>

namespace velk::neural::test
{
TemporaryFolder::TemporaryFolder()
{
    // mkdtemp replaces the six X characters in place, so the pattern is an own writable string and
    // m_path is taken from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "velk-neural-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file. readFrames()
// depends on this.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the model's own answer, so a test can expect a refusal as well as a success.
bool loadFromBytes(NeuralModel& model, const std::vector<std::uint8_t>& bytes, int expectedId)
{
    auto stream = std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
    return model.loadModel(stream, expectedId);
}

std::vector<audio::ComplexSignal32> randomFrames(int count, int channels, int bins, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<audio::ComplexSignal32> frames;
    for (int n = 0; n < count; ++n)
    {
        audio::ComplexSignal32 f(channels, bins);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < bins; ++k)
            {
                // Drawing the real part in its own statement fixes the order of the draws: real,
                // then imaginary, bin by bin. A seed therefore repeats the same frames with the
                // same standard library.
                const float re = dist(rng);
                f.getWritePointer(c)[k] = {re, dist(rng)};
            }
        frames.push_back(f);
    }
    return frames;
}

// One input may yield any number of outputs, none included, so output n need not belong to input
// n.
std::vector<audio::ComplexSignal32> runModel(NeuralModel& model, const std::vector<audio::ComplexSignal32>& frames)
{
    std::vector<audio::ComplexSignal32> out;
    for (const auto& f : frames)
        for (auto& z : model.process(f))
            out.push_back(z);
    return out;
}

namespace
{
void writeFrames(const std::filesystem::path& path, const std::vector<audio::ComplexSignal32>& frames)
{
    std::ofstream out(path, std::ios::binary);
    // Channels and bins come from the first frame and apply to the whole file, so the frames must
    // agree in size. An empty list writes three zeros.
    const std::int32_t head[3] = {std::int32_t(frames.size()), frames.empty() ? 0 : frames[0].getNumOfChannels(),
                                  frames.empty() ? 0 : frames[0].getNumOfSamples()};
    out.write(reinterpret_cast<const char*>(head), sizeof(head));
    for (const auto& f : frames)
        for (int c = 0; c < head[1]; ++c)
            out.write(reinterpret_cast<const char*>(f.getReadPointer(c)),
                      std::streamsize(sizeof(std::complex<float>)) * head[2]);
}

std::vector<audio::ComplexSignal32> readFrames(const std::filesystem::path& path)
{
    const auto bytes = readBytes(path);
    std::vector<audio::ComplexSignal32> frames;
    // A missing or cut-off header gives no frames. When the script failed and left no output,
    // expectFramesNear() then reports the size mismatch.
    if (bytes.size() < 12)
        return frames;
    std::int32_t head[3];
    std::memcpy(head, bytes.data(), sizeof(head));
    // The samples start behind the 12 header bytes. One frame of 2 channels and 32 bins takes 2 *
    // 32 * 8 = 512 bytes.
    size_t pos = 12;
    for (int n = 0; n < head[0]; ++n)
    {
        audio::ComplexSignal32 f(head[1], head[2]);
        for (int c = 0; c < head[1]; ++c)
        {
            std::memcpy(f.getWritePointer(c), bytes.data() + pos, sizeof(std::complex<float>) * size_t(head[2]));
            pos += sizeof(std::complex<float>) * size_t(head[2]);
        }
        frames.push_back(f);
    }
    return frames;
}

std::string scriptPath()
{
    return std::string(VELK_SOURCE_DIR) + "/dsp/neural/engine/tests/support/rna_reference.py";
}

// Returns what the command prints on stdout; stderr is not captured. The status is -1 when the
// pipe cannot be opened, otherwise the wait status from pclose, which is 0 only for a normal exit
// with code 0.
std::string run(const std::string& command, int& status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        status = -1;
        return out;
    }
    std::array<char, 4096> buffer;
    size_t n;
    // Reads until the end of the stream before pclose, so the command can finish writing and its
    // whole output is kept.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    status = pclose(pipe);
    return out;
}
} // namespace

std::string runReferenceCommand(const std::string& arguments)
{
    int status = 0;
    // The arguments go to the shell as they are, so callers quote their own paths, as
    // numpyReference() does.
    const std::string out = run("/usr/bin/python3 '" + scriptPath() + "' " + arguments, status);
    if (status != 0)
        ADD_FAILURE() << "/usr/bin/python3 with numpy failed to run the reference (" << arguments << "), status "
                      << status;
    return out;
}

std::vector<audio::ComplexSignal32> numpyReference(const std::filesystem::path& model,
                                                   const std::vector<audio::ComplexSignal32>& frames)
{
    // Both frame files lie beside the model and take its name, so a second call for the same model
    // replaces them. The model file has to be on disk before the call.
    const auto in = model.parent_path() / (model.filename().string() + ".in");
    const auto out = model.parent_path() / (model.filename().string() + ".out");
    writeFrames(in, frames);
    runReferenceCommand("run '" + model.string() + "' '" + in.string() + "' '" + out.string() + "'");
    return readFrames(out);
}

void expectFramesNear(const std::vector<audio::ComplexSignal32>& got,
                      const std::vector<audio::ComplexSignal32>& reference, const std::string& what)
{
    // The output may be shorter than the reference, but not longer. A failed ASSERT leaves only
    // this function; the calling test goes on.
    ASSERT_LE(got.size(), reference.size()) << what;
    int failures = 0;
    // The limit is checked between frames, so one bad frame still lists all its differing bins.
    for (size_t n = 0; n < got.size() && failures < 5; ++n)
    {
        ASSERT_EQ(got[n].getNumOfChannels(), reference[n].getNumOfChannels()) << what << " frame " << n;
        ASSERT_EQ(got[n].getNumOfSamples(), reference[n].getNumOfSamples()) << what << " frame " << n;
        for (int c = 0; c < got[n].getNumOfChannels(); ++c)
            for (int k = 0; k < got[n].getNumOfSamples(); ++k)
            {
                const auto a = got[n].getReadPointer(c)[k];
                const auto b = reference[n].getReadPointer(c)[k];
                // Absolute below magnitude 1 and relative above: a reference of 0.01 allows 1e-5,
                // and one of 200 allows 2e-3.
                const double tolRe = 1e-5 * std::max(1.0, std::abs(double(b.real())));
                const double tolIm = 1e-5 * std::max(1.0, std::abs(double(b.imag())));
                // Written as a negated <= so that a NaN, for which every comparison is false,
                // counts as a failure.
                if (!(std::abs(double(a.real()) - b.real()) <= tolRe) ||
                    !(std::abs(double(a.imag()) - b.imag()) <= tolIm))
                {
                    ADD_FAILURE() << what << ": frame " << n << " channel " << c << " bin " << k << ": " << a
                                  << " vs reference " << b;
                    ++failures;
                }
            }
    }
}

void expectFramesEqual(const std::vector<audio::ComplexSignal32>& a, const std::vector<audio::ComplexSignal32>& b,
                       const std::string& what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t n = 0; n < a.size(); ++n)
    {
        ASSERT_EQ(a[n].getNumOfChannels(), b[n].getNumOfChannels()) << what;
        ASSERT_EQ(a[n].getNumOfSamples(), b[n].getNumOfSamples()) << what;
        for (int c = 0; c < a[n].getNumOfChannels(); ++c)
            ASSERT_EQ(0, std::memcmp(a[n].getReadPointer(c), b[n].getReadPointer(c),
                                     sizeof(std::complex<float>) * size_t(a[n].getNumOfSamples())))
                << what << ": frame " << n << " channel " << c;
    }
}
} // namespace velk::neural::test
