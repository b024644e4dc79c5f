/*
 * Walks a model stream once from front to back without loading any weights: magic,
 * hyper-parameters, mel filters, vocabulary, then tensor records up to the end. Reader holds each
 * read and skip to the bytes that remain. The hyper-parameters are range-checked first, because
 * modelTensors turns them into the table of expected tensors, and each record is then ticked off
 * against that table. The first mismatch ends the walk with a reason. checkModelFile only opens
 * the file and hands its stream to the same walk.
 */
#include "captions/speech/ModelFileCheck.h"

#include <ggml.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace velk::editing
{
namespace
{
// Read as a little-endian number, so the file itself starts with the bytes 6c 6d 67 67.
constexpr uint32_t fileMagic = 0x67676d6c; // "ggml"
// The token ids the library derives from the vocabulary size: English-only
// (51864), multilingual (51865) and the multilingual size with one more
// language (51866). Other sizes put its special tokens outside the table.
constexpr int32_t smallestVocabulary = 51864;
constexpr int32_t largestVocabulary = 51866;
constexpr int32_t audioWindowFrames = 1500; // 30 s of 20 ms frames
constexpr int32_t fftBins = 201;            // 400-point FFT
constexpr int32_t maximumLayers = 64;
constexpr int32_t maximumTextContext = 4096;
// With the state at most 16384, the largest feed-forward matrix has 16384 * 65536 = 2^30 elements,
// which stays under the INT32_MAX limit tested for each tensor.
constexpr int32_t maximumState = 1 << 14;
constexpr int32_t maximumNameLength = 256;

// One row of the checklist; seen turns true once a record has matched, which is how a repeated
// name is caught.
struct Expected
{
    std::array<int64_t, 3> ne {1, 1, 1};
    ggml_type type = GGML_TYPE_F32;
    bool seen = false;
};

// Borrows the stream, which must outlive it. A failed read gives nullopt or false, and callers
// stop there, so the position after a failure does not matter.
class Reader
{
public:
    explicit Reader(juce::InputStream& in) : in(in)
    {
        total = in.getTotalLength();
        start = in.getPosition();
    }

    // A stream of unknown length reports a negative total and counts as having nothing left, so
    // every non-empty read from it fails.
    int64_t remaining() const { return total < 0 ? 0 : total - (in.getPosition() - start); }

    std::optional<int32_t> int32()
    {
        if (remaining() < 4)
            return std::nullopt;
        uint8_t b[4];
        if (in.read(b, 4) != 4)
            return std::nullopt;
        // Assembled byte by byte so the result does not depend on the host's byte order. Each byte
        // is widened to unsigned before its shift, since a byte of 0x80 or more shifted by 24
        // would not fit a signed int.
        return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }

    bool skip(int64_t n)
    {
        if (n < 0 || n > remaining())
            return false;
        const auto target = in.getPosition() + n;
        // The position is read back because a stream may stop short of the requested target.
        return in.setPosition(target) && in.getPosition() == target;
    }

    std::optional<std::string> text(int64_t n)
    {
        // Tested before the string is allocated, so a huge length in the file cannot cause a huge
        // allocation.
        if (n < 0 || n > remaining())
            return std::nullopt;
        std::string s(size_t(n), '\0');
        if (n > 0 && in.read(s.data(), int(n)) != int(n))
            return std::nullopt;
        return s;
    }

private:
    juce::InputStream& in;
    int64_t total = 0;
    int64_t start = 0;
};

// The weight type of a file type (its quantisation version taken off); the
// count for values the library does not map.
ggml_type weightType(int32_t ftype)
{
    // A negative value would leave a negative or zero remainder below, and zero would pass for a
    // valid type.
    if (ftype < 0)
        return GGML_TYPE_COUNT;
    // The version is stored in multiples of the factor: with a factor of 1000, 2008 leaves 8,
    // which is Q5_0.
    switch (ftype % GGML_QNT_VERSION_FACTOR)
    {
        case GGML_FTYPE_ALL_F32: return GGML_TYPE_F32;
        case GGML_FTYPE_MOSTLY_F16: return GGML_TYPE_F16;
        case GGML_FTYPE_MOSTLY_Q4_0: return GGML_TYPE_Q4_0;
        case GGML_FTYPE_MOSTLY_Q4_1: return GGML_TYPE_Q4_1;
        case GGML_FTYPE_MOSTLY_Q8_0: return GGML_TYPE_Q8_0;
        case GGML_FTYPE_MOSTLY_Q5_0: return GGML_TYPE_Q5_0;
        case GGML_FTYPE_MOSTLY_Q5_1: return GGML_TYPE_Q5_1;
        case GGML_FTYPE_MOSTLY_Q2_K: return GGML_TYPE_Q2_K;
        case GGML_FTYPE_MOSTLY_Q3_K: return GGML_TYPE_Q3_K;
        case GGML_FTYPE_MOSTLY_Q4_K: return GGML_TYPE_Q4_K;
        case GGML_FTYPE_MOSTLY_Q5_K: return GGML_TYPE_Q5_K;
        case GGML_FTYPE_MOSTLY_Q6_K: return GGML_TYPE_Q6_K;
        default: return GGML_TYPE_COUNT;
    }
}

ModelFileCheck fail(std::string why) { return {false, std::move(why)}; }

bool inRange(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// Bytes of a tensor of the type and shape, as the library counts them; none
// when the first dimension is not a whole number of the type's blocks.
std::optional<int64_t> tensorBytes(ggml_type type, const std::array<int64_t, 3>& ne)
{
    const int64_t block = ggml_blck_size(type);
    if (block <= 0 || ne[0] % block != 0)
        return std::nullopt;
    // Q5_0 packs 32 elements into 22 bytes, so a 384 by 1536 matrix has rows of 12 blocks or 264
    // bytes, 405504 bytes in all.
    const int64_t row = int64_t(ggml_type_size(type)) * (ne[0] / block);
    return row * ne[1] * ne[2];
}
} // namespace

// Reads from the stream's current position and does not rewind it afterwards.
ModelFileCheck checkModelStream(juce::InputStream& in)
{
    Reader r(in);
    const auto magic = r.int32();
    if (!magic || uint32_t(*magic) != fileMagic)
        return fail("not a ggml model (bad magic)");

    std::array<int32_t, 11> h {};
    for (auto& v : h)
    {
        const auto read = r.int32();
        if (!read)
            return fail("cut short in the hyper-parameters");
        v = *read;
    }
    // The names follow the order of the values in the file, and the ModelShape built below relies
    // on the same order.
    const auto [nVocab, nAudioCtx, nAudioState, nAudioHead, nAudioLayer, nTextCtx, nTextState, nTextHead,
                nTextLayer, nMels, ftypeValue] = h;
    if (!inRange(nVocab, smallestVocabulary, largestVocabulary))
        return fail("unsupported vocabulary size");
    if (!inRange(nAudioCtx, 1, audioWindowFrames) || !inRange(nTextCtx, 1, maximumTextContext))
        return fail("context size out of range");
    if (!inRange(nAudioState, 1, maximumState) || nTextState != nAudioState)
        return fail("state sizes out of range or unequal");
    // Each head count is known to be at least 1 before it is used as a divisor, so the remainder
    // never divides by zero. A state of 384 with 6 heads passes.
    if (!inRange(nAudioHead, 1, nAudioState) || nAudioState % nAudioHead != 0 || !inRange(nTextHead, 1, nTextState) ||
        nTextState % nTextHead != 0)
        return fail("head counts do not divide the state size");
    if (!inRange(nAudioLayer, 1, maximumLayers) || !inRange(nTextLayer, 1, maximumLayers))
        return fail("layer count out of range");
    if (nMels != 80 && nMels != 128)
        return fail("unsupported mel band count");
    // The library's own mapping aborts the process on an unknown value.
    const auto wtype = weightType(ftypeValue);
    if (wtype == GGML_TYPE_COUNT)
        return fail("bad weight type");

    const auto filterMels = r.int32();
    const auto filterBins = r.int32();
    if (!filterMels || !filterBins || *filterMels != nMels || *filterBins != fftBins)
        return fail("mel filters of the wrong size");
    // For 80 bands this passes over 80 * 201 * 4 = 64320 bytes of floats.
    if (!r.skip(int64_t(nMels) * fftBins * 4))
        return fail("cut short in the mel filters");

    const auto words = r.int32();
    // The file may list fewer words than the vocabulary size. Each entry takes at least its 4-byte
    // length, so the remaining bytes also limit the count before the loop starts.
    if (!words || *words < 0 || *words > nVocab || int64_t(*words) * 4 > r.remaining())
        return fail("bad vocabulary count");
    for (int32_t i = 0; i < *words; ++i)
    {
        const auto length = r.int32();
        if (!length || uint32_t(*length) > uint32_t(r.remaining()) || *length < 0 || !r.skip(*length))
            return fail("vocabulary entry runs past the end");
    }

    // The layer limits keep this table small: 11 shared tensors, 15 per encoder layer and 24 per
    // decoder layer, so at most 2507.
    const auto tensors = modelTensors(ModelShape {nVocab, nAudioCtx, nAudioState, nAudioHead, nAudioLayer, nTextCtx,
                                                  nTextState, nTextHead, nTextLayer, nMels, ftypeValue},
                                      wtype);
    std::map<std::string, Expected> expected;
    for (const auto& [name, t] : tensors)
        expected[name] = Expected {t.ne, ggml_type(t.type), false};

    size_t loaded = 0;
    // Any bytes after the last tensor are taken for another header, so trailing data fails as
    // well.
    while (r.remaining() > 0)
    {
        const auto dims = r.int32();
        const auto nameLength = r.int32();
        const auto fileType = r.int32();
        if (!dims || !nameLength || !fileType)
            return fail("cut short in a tensor header");
        // The type must be in range before it is cast to ggml_type and used to look up a size.
        if (!inRange(*dims, 1, 3) || !inRange(*nameLength, 1, maximumNameLength) ||
            !inRange(*fileType, 0, GGML_TYPE_COUNT - 1))
            return fail("bad tensor header");
        // Dimensions the record leaves out stay 1, so a one-dimensional record of 384 compares
        // equal to the expected {384, 1, 1}.
        std::array<int64_t, 3> ne {1, 1, 1};
        for (int i = 0; i < *dims; ++i)
        {
            const auto v = r.int32();
            if (!v || *v < 1)
                return fail("bad tensor dimension");
            ne[size_t(i)] = *v;
        }
        const auto name = r.text(*nameLength);
        if (!name)
            return fail("tensor name runs past the end");
        const auto it = expected.find(*name);
        if (it == expected.end() || it->second.seen)
            return fail("unknown or repeated tensor " + *name);
        auto& want = it->second;
        if (ne != want.ne)
            return fail("tensor " + *name + " has the wrong shape");
        const auto bytes = tensorBytes(want.type, want.ne);
        const auto stored = ggml_type(*fileType);
        const int64_t elementSize = int64_t(ggml_type_size(stored));
        const int64_t elements = ne[0] * ne[1] * ne[2];
        // The size implied by the record's own type must agree with the expected one: 384 F16
        // values give 768 bytes where an F32 bias needs 1536. The test of bytes comes first
        // because tensorBytes has then ruled out a zero block size, by which the second line
        // divides.
        if (!bytes || elementSize <= 0 || elements > INT32_MAX ||
            elements * elementSize / ggml_blck_size(want.type) != *bytes)
            return fail("tensor " + *name + " has the wrong size");
        if (!r.skip(*bytes))
            return fail("tensor " + *name + " runs past the end");
        want.seen = true;
        ++loaded;
    }
    // Each counted record matched a different expected name, so equal counts mean that none is
    // missing.
    if (loaded != expected.size())
        return fail("tensors are missing");
    return {true, {}};
}

// Builds the table from the shape alone. It uses audioState for the decoder too, so the caller
// must have made sure that textState is equal.
std::map<std::string, ModelTensor> modelTensors(const ModelShape& shape, int weightType)
{
    const auto wtype = ggml_type(weightType);
    // The convolution kernels are only 3 wide, which is not a whole number of 32-element blocks,
    // so they stay F16 when the matrices are quantised.
    const ggml_type vtype = wtype == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    std::map<std::string, ModelTensor> expected;
    const auto add = [&](const std::string& name, int64_t ne0, int64_t ne1, int64_t ne2, ggml_type type) {
        expected[name] = ModelTensor {{ne0, ne1, ne2}, int(type)};
    };
    const int64_t s = shape.audioState;
    add("encoder.positional_embedding", s, shape.audioContext, 1, GGML_TYPE_F32);
    add("encoder.conv1.weight", 3, shape.mels, s, vtype);
    add("encoder.conv1.bias", 1, s, 1, GGML_TYPE_F32);
    add("encoder.conv2.weight", 3, s, s, vtype);
    add("encoder.conv2.bias", 1, s, 1, GGML_TYPE_F32);
    add("encoder.ln_post.weight", s, 1, 1, GGML_TYPE_F32);
    add("encoder.ln_post.bias", s, 1, 1, GGML_TYPE_F32);
    add("decoder.positional_embedding", s, shape.textContext, 1, GGML_TYPE_F32);
    add("decoder.token_embedding.weight", s, shape.vocab, 1, wtype);
    add("decoder.ln.weight", s, 1, 1, GGML_TYPE_F32);
    add("decoder.ln.bias", s, 1, 1, GGML_TYPE_F32);
    const auto addBlock = [&](const std::string& p) {
        for (const char* ln : {"mlp_ln", "attn_ln"})
        {
            add(p + ln + ".weight", s, 1, 1, GGML_TYPE_F32);
            add(p + ln + ".bias", s, 1, 1, GGML_TYPE_F32);
        }
        // The feed-forward part widens the state four times and narrows it again: 384 to 1536 and
        // back.
        add(p + "mlp.0.weight", s, 4 * s, 1, wtype);
        add(p + "mlp.0.bias", 4 * s, 1, 1, GGML_TYPE_F32);
        add(p + "mlp.2.weight", 4 * s, s, 1, wtype);
        add(p + "mlp.2.bias", s, 1, 1, GGML_TYPE_F32);
    };
    const auto addAttention = [&](const std::string& p) {
        for (const char* m : {"query", "key", "value", "out"})
            add(p + m + ".weight", s, s, 1, wtype);
        // The key projection has a weight but no bias, so an attention part adds seven tensors,
        // not eight.
        for (const char* m : {"query", "value", "out"})
            add(p + m + ".bias", s, 1, 1, GGML_TYPE_F32);
    };
    for (int i = 0; i < shape.audioLayers; ++i)
    {
        const auto p = "encoder.blocks." + std::to_string(i) + ".";
        addBlock(p);
        addAttention(p + "attn.");
    }
    // Decoder blocks also attend to the encoder's output, hence the second attention part and its
    // norm. With 4 layers on each side the whole table has 11 + 60 + 96 = 167 tensors.
    for (int i = 0; i < shape.textLayers; ++i)
    {
        const auto p = "decoder.blocks." + std::to_string(i) + ".";
        addBlock(p);
        addAttention(p + "attn.");
        add(p + "cross_attn_ln.weight", s, 1, 1, GGML_TYPE_F32);
        add(p + "cross_attn_ln.bias", s, 1, 1, GGML_TYPE_F32);
        addAttention(p + "cross_attn.");
    }
    return expected;
}

ModelFileCheck checkModelFile(const juce::File& file)
{
    // Also refuses a folder, with a message of its own before any open is tried.
    if (!file.existsAsFile())
        return fail("no such file");
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return fail("cannot be read");
    return checkModelStream(in);
}
} // namespace velk::editing
