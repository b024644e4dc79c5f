// Outside bytes as a speech model file, the way the engine takes one: the
// check first, and only a file that passes reaches the library, which must
// then load it within the fuzzer's memory limit and free it again.

#include "captions/speech/ModelFileCheck.h"

#include <whisper.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace velk::editing;

namespace
{
void quiet(enum ggml_log_level, const char*, void*) {}

void put(std::vector<uint8_t>& out, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

// The smallest model the check accepts: one-wide states and contexts, one
// layer each, no vocabulary entries, weights of the file type (0 f32, 1 f16),
// every value zero.
std::vector<uint8_t> smallestModel(int32_t ftype)
{
    const ModelShape shape {51864, 1, 1, 1, 1, 1, 1, 1, 1, 80, ftype};
    std::vector<uint8_t> out;
    put(out, 0x67676d6c);
    for (int32_t v : {shape.vocab, shape.audioContext, shape.audioState, shape.audioHeads, shape.audioLayers,
                      shape.textContext, shape.textState, shape.textHeads, shape.textLayers, shape.mels, shape.ftype})
        put(out, v);
    put(out, 80);
    put(out, 201);
    out.resize(out.size() + 80 * 201 * 4);
    put(out, 0);
    for (const auto& [name, t] : modelTensors(shape, ftype == 0 ? 0 : 1))
    {
        put(out, 3);
        put(out, int32_t(name.size()));
        put(out, t.type);
        for (auto n : t.ne)
            put(out, int32_t(n));
        out.insert(out.end(), name.begin(), name.end());
        out.resize(out.size() + size_t(t.ne[0] * t.ne[1] * t.ne[2]) * (t.type == 0 ? 4 : 2));
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool silenced = (whisper_log_set(quiet, nullptr), true);
    (void) silenced;
    juce::MemoryInputStream in(data, size, false);
    if (!checkModelStream(in).ok)
        return 0;
    std::vector<uint8_t> copy(data, data + size);
    auto params = whisper_context_default_params();
    params.use_gpu = false;
    auto* context = whisper_init_from_buffer_with_params_no_state(copy.data(), copy.size(), params);
    // A file the check passes is one the library loads.
    if (context == nullptr)
        std::abort();
    whisper_free(context);
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    for (int32_t ftype : {0, 1})
    {
        auto model = smallestModel(ftype);
        seeds->push_back(model);
        // Cut in the filters, the tensors and the last tensor's data.
        for (size_t cut : {size_t(100), model.size() / 2, model.size() - 1})
            seeds->emplace_back(model.begin(), model.begin() + long(cut));
    }
}
