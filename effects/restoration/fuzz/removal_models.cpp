// Outside bytes as the model files the effects read from the models folder:
// the voice model of the dereverberation (which splices its control layer
// behind "uconv0") and of the room fingerprint, and the extraction's
// versions, whose "ModelID" property then gets a value of any type. Loading
// ends with the model in use or refused, and blocks run through what was
// loaded; nothing may crash, throw or read outside its buffers. (The output
// is not judged: finite weights as large as 1e37 overflow any network.)
//
// Input: the kind of the "ModelID" value (one byte) and its four bytes, then
// the model file.
#include "fuzz/FuzzInput.h"
#include "dsp/dynamics/fuzz/FuzzSupport.h"
#include "dsp/neural/engine/tests/support/ModelWriter.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/restoration/DereverbEffect.h"
#include "effects/restoration/NeuralRemovalEffects.h"
#include "effects/restoration/RoomFingerprint.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;
using velk::fuzzing::Reader;

namespace
{
constexpr double rate = 48000.0;
constexpr size_t headerBytes = 5;

// The models folder of a data home of the target's own, made once.
const std::filesystem::path& models()
{
    static const std::filesystem::path folder = [] {
        char pattern[] = "/tmp/velk-fuzz-models-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        const auto f = std::filesystem::path(pattern) / "Velk Digital" / "AIModels";
        std::filesystem::create_directories(f);
        ::setenv("XDG_DATA_HOME", pattern, 1);
        BaseRNAProcessor::setWarningSinkForTesting([](const std::string&, const std::string&) {});
        return f;
    }();
    return folder;
}

void write(const std::string& name, const uint8_t* data, size_t size)
{
    std::ofstream(models() / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// A value of each type a stored setting or a host may hand over.
Variant modelId(uint8_t kind, uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    switch (kind % 10)
    {
    case 0: return Variant();
    case 1: return Variant(int(bits));
    case 2: return Variant(int(bits % 9) - 1);
    case 3: return Variant((bits & 1) != 0);
    case 4: return Variant(f);
    case 5: return Variant(double(f));
    case 6: return Variant(std::to_string(int(bits % 9) - 1));
    case 7: return Variant(static_cast<long long>(bits) - 4);
    case 8: return Variant(static_cast<unsigned>(bits));
    default: return Variant(std::vector<uint8_t>{uint8_t(bits), uint8_t(bits >> 8)});
    }
}

void runBlocks(BaseAudioProcessor& p, uint32_t noise)
{
    if (!p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)))
        return;
    for (const int length : {700, 4096, 33})
        p.process(fuzzing::noiseBlock(2, length, noise), false);
}

std::vector<uint8_t> seed(uint8_t kind, uint32_t bits, const std::vector<uint8_t>& model)
{
    std::vector<uint8_t> s{kind, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    s.insert(s.end(), model.begin(), model.end());
    return s;
}

// |Z| through one layer to the output, or through "uconv0" and "out": the
// voice model's shape, with "uconv0" first, last or missing.
std::vector<uint8_t> voiceModel(const char* first, bool second)
{
    neural::test::ModelWriter w;
    w.header.bandBins = 1025;
    w.conv(first, "input", neural::test::makeTensor({1, 1, 1, 1}, {1.0f}), neural::test::makeTensor({1}, {0.0f}), 1, 1,
           1, 0);
    if (!second)
        return w.bytes(first);
    w.conv("out", first, neural::test::makeTensor({1, 1, 1, 1}, {0.001f}), neural::test::makeTensor({1}, {0.0f}));
    return w.bytes("out");
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    const std::vector<std::vector<uint8_t>> files = {
        removaltest::maskModelBytes(removaltest::MaskModel{}), // no "uconv0"
        voiceModel("conv0", true),                            // no "uconv0"
        voiceModel("uconv0", true),                           // "uconv0" before the output
        voiceModel("uconv0", false),                          // "uconv0" is the output
    };
    for (const auto& file : files)
        for (uint8_t kind = 0; kind < 10; ++kind)
            seeds->push_back(seed(kind, kind == 1 ? 7u : 2u, file));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < headerBytes || size > (1u << 20))
        return 0;
    Reader in{data, headerBytes};
    const uint8_t kind = in.byte();
    const uint32_t bits = in.word();
    const uint8_t* model = data + headerBytes;
    const size_t length = size - headerBytes;
    write(MorrinProcessor::modelFileName, model, length);
    for (const int id : {0, 1, 2, 3})
        write(ExtractProcessor::modelFileOf(id), model, length);
    BaseRNAProcessor::forgetWarningsForTesting();
    {
        MorrinProcessor p;
        // The sensitivity reaches the control layer at the next block.
        p.setParameterValue(Dereverberation::SensitivityIndex, float(int(bits % 201) - 100));
        runBlocks(p, bits);
        p.setParameterValue(Dereverberation::ProcessingModeIndex, float(Dereverberation::Other));
        runBlocks(p, bits + 1);
    }
    {
        MatchProcessor p;
        runBlocks(p, bits);
    }
    {
        ExtractProcessor p;
        p.setProperty(ExtractProcessor::modelIdProperty, modelId(kind, bits), true);
        runBlocks(p, bits);
        p.setProperty(ExtractProcessor::modelIdProperty, modelId(kind + 1, bits), false);
        runBlocks(p, bits + 1);
    }
    return 0;
}
