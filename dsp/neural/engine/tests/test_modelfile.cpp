// Reading ".rna" files: header fields per version, the frame layout, the
// binary16 elements, and refusal of damaged and hostile files.

#include "core/files/File.h"
#include "core/files/MemoryStream.h"
#include "dsp/neural/engine/tests/support/NeuralTestSupport.h"
#include "dsp/neural/engine/tests/support/TestGraphs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>

using namespace velk;
using namespace velk::neural;
using namespace velk::neural::test;

namespace
{
// Keeps every tensor pushed into it.
class Recorder : public BaseLayer
{
public:
    Recorder() : BaseLayer(LayerType::FillMask) {}
    // The tensor is kept and not handed on, so the recorder ends its branch of the graph without
    // disturbing the successors already there.
    bool push(const Tensor<float>& t, BaseLayer*) override
    {
        got.push_back(t);
        return false;
    }
    // Declares the output stream to be the same as the first input stream. The input list must not
    // be empty.
    bool prepare(const std::vector<SliceStream>& in, SliceStream& out, WorkBudget&) override
    {
        out = in[0];
        return true;
    }
    std::vector<Tensor<float>> got;
};

// Builds a one-channel frame whose bin count is the length of the list, so a test sets the frame
// size simply by how many bins it writes out.
audio::ComplexSignal32 frameOf(std::vector<std::complex<float>> bins)
{
    audio::ComplexSignal32 f(1, int(bins.size()));
    for (size_t k = 0; k < bins.size(); ++k)
        f.getWritePointer(0)[k] = bins[k];
    return f;
}

// The rows of the tensor that process builds from the frame.
std::vector<float> inputRows(NeuralModel& model, const audio::ComplexSignal32& frame)
{
    // The recorder is hooked on as an extra successor of the input layer, one frame is processed,
    // and the same successor is taken off again. The removal has to come before the return,
    // because the recorder is a local object and the model would otherwise keep a pointer to it
    // after its lifetime.
    Recorder r;
    r.attachTo(model.getInputLayer());
    model.process(frame);
    model.getInputLayer().successors().pop_back();
    // Anything but exactly one recorded tensor gives an empty vector, so a caller's comparison
    // fails with a readable message instead of reading a missing element.
    if (r.got.size() != 1)
        return {};
    // The two pointers select the range constructor, so the values are copied out before the
    // recorder and its tensors go away.
    return {r.got[0].data(), r.got[0].data() + r.got[0].getCount()};
}

// Checks that a model holds nothing from a file: header values are zero, there are no output
// names, and the input layer leads straight to the output layer. The tests call it after a refused
// load. An ASSERT in here leaves only this helper, so the calling test goes on with its next case.
void expectConstructedState(NeuralModel& model, const std::string& what)
{
    EXPECT_EQ(model.getLatency(), 0) << what;
    EXPECT_EQ(model.getBandBins(), 0) << what;
    EXPECT_EQ(model.getInputChannelCount(), 0) << what;
    EXPECT_EQ(model.getSampleRate(), 0.0) << what;
    EXPECT_EQ(model.getModelId(), 0) << what;
    EXPECT_TRUE(model.getOutputNames().empty()) << what;
    ASSERT_EQ(model.getInputLayer().getSuccessors().size(), 1u) << what;
    EXPECT_EQ(model.getInputLayer().getSuccessors()[0], &model.getOutputLayer()) << what;
    // A pass-through graph sees no rows, so it gives no frames.
    EXPECT_TRUE(model.process(frameOf({{1, 2}, {3, 4}})).empty()) << what;
    // A tensor pushed by hand into the input layer must arrive at the output as the same memory
    // block. This shows that the direct connection works and does not copy, which comparing
    // pointers alone would not.
    Tensor<float> x({1, 2, 1});
    x.data()[0] = 1;
    x.data()[1] = 2;
    model.getInputLayer().push(x, nullptr);
    ASSERT_EQ(model.getOutputLayer().getCollected().size(), 1u) << what;
    EXPECT_TRUE(model.getOutputLayer().getCollected()[0].sharesBlockWith(x)) << what;
    model.reset();
}
} // namespace

// Each row builds a file, loads it into a fresh model with an expected identifier and, where
// loading should succeed, may inspect the result. Rows that should fail must leave the model in
// its constructed state.
TEST(NeuralModelFile, HeaderAndLayoutEdgeCases)
{
    struct EdgeCase
    {
        const char* name;
        std::function<std::vector<std::uint8_t>()> bytes;
        int expectedId;
        bool loads;
        std::function<void(NeuralModel&)> check;
    };
    // Returns a generator that runs later, in the loop, so version and edit are captured by value;
    // references would outlive this call's parameters. The output source is "input" in each file
    // made here, even when the edit adds layers.
    auto passThrough = [](int version, std::function<void(ModelWriter&)> edit = {}) {
        return [=] {
            ModelWriter w(version);
            if (edit)
                edit(w);
            return w.bytes("input");
        };
    };
    // The identifier rows together give the matching rule: an expected 0 accepts a file with 7, a
    // file with 0 is accepted when 8 is expected, and two nonzero values must be equal, so 7 loads
    // for 7 but not for 8.
    const EdgeCase cases[] = {
        {"version 4095", passThrough(4095), 0, false, {}},
        {"version 4096 without layers", passThrough(4096), 0, true,
         [](NeuralModel& m) {
             EXPECT_EQ(m.getLatency(), 0);
             EXPECT_EQ(m.getOutputMode(), 0);
             // Without layers the output is the magnitude of the input with a zero imaginary part:
             // 3+4i gives 5 and -2i gives 2.
             const auto out = m.process(frameOf({{3, 4}, {0, -2}}));
             ASSERT_EQ(out.size(), 1u);
             EXPECT_EQ(out[0].getReadPointer(0)[0], std::complex<float>(5, 0));
             EXPECT_EQ(out[0].getReadPointer(0)[1], std::complex<float>(2, 0));
         }},
        {"identifier 7 for 0", passThrough(4099, [](ModelWriter& w) { w.header.modelId = 7; }), 0, true,
         [](NeuralModel& m) { EXPECT_EQ(m.getModelId(), 7); }},
        {"identifier 7 for 7", passThrough(4099, [](ModelWriter& w) { w.header.modelId = 7; }), 7, true, {}},
        {"identifier 7 for 8", passThrough(4099, [](ModelWriter& w) { w.header.modelId = 7; }), 8, false, {}},
        {"identifier 0 for 8", passThrough(4099, [](ModelWriter& w) { w.header.modelId = 0; }), 8, true, {}},
        {"featureRows 8 with complex layout",
         passThrough(4099,
                     [](ModelWriter& w) {
                         w.header.inputLayout = 2;
                         w.header.featureRows = 8;
                     }),
         0, true,
         [](NeuralModel& m) {
             // With the complex layout in version 4099 only the row count is set. Each complex bin
             // takes four rows, so 8 rows mean 8 / 4 = 2 complex bins, and the band is those same
             // 2 bins.
             EXPECT_EQ(m.getComplexBins(), 2);
             EXPECT_EQ(m.getBandBins(), 2);
             EXPECT_EQ(m.getInputRows(), 8);
         }},
        {"complex 3 and magnitudes 5",
         passThrough(4100,
                     [](ModelWriter& w) {
                         w.header.inputLayout = 2;
                         w.header.complexBins = 3;
                         w.header.bandBins = 8;
                     }),
         0, true,
         [](NeuralModel& m) {
             // From version 4100 on the two bin counts are set separately. Three complex bins take
             // 4 * 3 = 12 rows and the remaining 8 - 3 = 5 bins take one magnitude row each, 17 in
             // total.
             EXPECT_EQ(m.getBandBins(), 8);
             EXPECT_EQ(m.getInputRows(), 17);
         }},
        {"lastNameIndex -1", passThrough(4102, [](ModelWriter& w) { w.header.outputNames = {}; }), 0, true,
         [](NeuralModel& m) { EXPECT_TRUE(m.getOutputNames().empty()); }},
        {"lastNameIndex 0", passThrough(4102, [](ModelWriter& w) { w.header.outputNames = {"Voice"}; }), 0, true,
         [](NeuralModel& m) { EXPECT_EQ(m.getOutputNames(), std::vector<std::string>{"Voice"}); }},
        {"names before 4102", passThrough(4101), 0, true,
         [](NeuralModel& m) {
             // Version 4101 yields this fixed pair of names, whereas a 4102 file with an empty
             // list yields no names.
             EXPECT_EQ(m.getOutputNames(), (std::vector<std::string>{"Processed", "Residual"}));
         }},
        {"layer code 0", passThrough(4105, [](ModelWriter& w) { w.plain("a", 0, "input"); }), 0, false, {}},
        {"layer code 1", passThrough(4105, [](ModelWriter& w) { w.plain("a", 1, "input"); }), 0, false, {}},
        {"layer code 22", passThrough(4105, [](ModelWriter& w) { w.plain("a", 22, "input"); }), 0, false, {}},
        {"input named later",
         passThrough(4105,
                     [](ModelWriter& w) {
                         // Layer "a" asks for "b", which is written after it. A source has to be
                         // defined earlier in the file, so this is refused although both names
                         // exist.
                         w.plain("a", 4, "b");
                         w.plain("b", 4, "input");
                     }),
         0, false, {}},
        {"rank 2 tensor with a 0 dimension",
         [] {
             ModelWriter w;
             // The second tensor has dimensions 3 and 0 and therefore no elements. It must act
             // like an absent bias: bin 1 has magnitude 3, the kernel multiplies by 2, and the
             // result is exactly 6.
             w.conv("a", "input", makeTensor({1, 1, 1, 1}, {2}), TensorSpec{{3, 0}, {}});
             return w.bytes("a");
         },
         0, true,
         [](NeuralModel& m) {
             const auto out = m.process(frameOf({{1, 0}, {0, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}));
             ASSERT_EQ(out.size(), 1u);
             EXPECT_EQ(out[0].getReadPointer(0)[1], std::complex<float>(6, 0));
         }},
        {"P = 1 input rows",
         passThrough(4105,
                     [](ModelWriter& w) {
                         w.header.inputLayout = 2;
                         w.header.complexBins = 1;
                         w.header.bandBins = 2;
                     }),
         0, true,
         [](NeuralModel& m) {
             // The bin -1+2i becomes four rows holding the positive real, positive imaginary,
             // negative real and negative imaginary parts: 0, 2, 1, 0. The second bin follows as
             // its magnitude 3. The third bin lies outside the band of 2 and leaves no row.
             EXPECT_EQ(inputRows(m, frameOf({{-1, 2}, {3, 0}, {5, 0}})), (std::vector<float>{0, 2, 1, 0, 3}));
         }},
        {"output level above the band",
         passThrough(4105, [](ModelWriter& w) { w.header.bandBins = 2; }), 0, true,
         [](NeuralModel& m) {
             // Bins 0 and 1 are in the band and come out as their magnitude 0.5. Bins 2 and 3 are
             // above it, so their inputs 7 and 9 must not show through; both get the same small
             // level instead.
             const auto out = m.process(frameOf({{0.5f, 0}, {0, -0.5f}, {7, 0}, {9, 0}}));
             ASSERT_EQ(out.size(), 1u);
             const auto* z = out[0].getReadPointer(0);
             EXPECT_EQ(z[0], std::complex<float>(0.5f, 0));
             EXPECT_EQ(z[1], std::complex<float>(0.5f, 0));
             EXPECT_FLOAT_EQ(z[2].real(), 0.0198f);
             EXPECT_FLOAT_EQ(z[3].real(), 0.0198f);
             EXPECT_EQ(z[3].imag(), 0.0f);
         }},
        {"frame with fewer bins than P",
         passThrough(4105,
                     [](ModelWriter& w) {
                         w.header.inputLayout = 2;
                         w.header.complexBins = 3;
                         w.header.bandBins = 4;
                     }),
         0, true,
         [](NeuralModel& m) {
             // The rows number 4 * 3 + (4 - 3) = 13 even though the frame has a single bin. That
             // bin, 1-i, fills row 0 with its positive real part and row 3 with its negative
             // imaginary part; rows of bins the frame lacks are zero.
             std::vector<float> expected(13, 0.0f);
             expected[0] = 1;
             expected[3] = 1;
             EXPECT_EQ(inputRows(m, frameOf({{1, -1}})), expected);
         }},
        {"one input named twice adds to itself",
         [] {
             ModelWriter w;
             w.arithmetic("sum", {"input", "input"}, 2);
             return w.bytes("sum");
         },
         0, true,
         [](NeuralModel& m) {
             // Both inputs of the sum are the same stream, so magnitude 5 gives 10. Three frames
             // are run because a slice left waiting on one of the inputs would show up only in
             // later output.
             for (int n = 0; n < 3; ++n)
             {
                 const auto out = m.process(frameOf({{3, 4}, {1, 0}}));
                 ASSERT_EQ(out.size(), 1u);
                 EXPECT_EQ(out[0].getReadPointer(0)[0], std::complex<float>(10, 0));
             }
         }},
        {"duplicate names keep every layer",
         [] {
             ModelWriter w;
             // A name refers to the latest layer written under it so far: the second "x" reads
             // from the first, and the output reads from the second. Magnitude 2 becomes 2 * 2 * 3
             // = 12, a value that neither kernel gives alone.
             w.conv("x", "input", makeTensor({1, 1, 1, 1}, {2}), {});
             w.conv("x", "x", makeTensor({1, 1, 1, 1}, {3}), {});
             return w.bytes("x");
         },
         0, true,
         [](NeuralModel& m) {
             const auto out = m.process(frameOf({{1, 0}, {0, 2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}));
             ASSERT_EQ(out.size(), 1u);
             EXPECT_EQ(out[0].getReadPointer(0)[1], std::complex<float>(12, 0));
         }},
    };
    for (const EdgeCase& c : cases)
    {
        NeuralModel model;
        EXPECT_EQ(loadFromBytes(model, c.bytes(), c.expectedId), c.loads) << c.name;
        // A row may have no check, and calling an empty std::function would throw.
        if (c.loads && c.check)
            c.check(model);
        if (!c.loads)
            expectConstructedState(model, c.name);
    }
}

TEST(NeuralModelFile, HeaderReadsAsTheNumpyReaderReadsIt)
{
    TemporaryFolder folder;
    for (int version = 4096; version <= 4105; ++version)
    {
        GraphOptions o;
        o.version = version;
        // Both settings give the graph the same eight input rows: one complex bin with a band of
        // five makes 4 * 1 + (5 - 1) = 8, matching the plain band of eight used for older
        // versions.
        o.complexBins = version >= 4100 ? 1 : 0;
        o.bandBins = version >= 4100 ? 5 : 8;
        ModelWriter w = mixedGraph(o);
        w.header.sampleRate = 44100.0;
        w.header.fftSize = 2048;
        w.header.windowSize = 1536;
        w.header.hopSize = 256;
        w.header.outputNames = {"Voice", "Rest"};
        const auto path = folder.file("m" + std::to_string(version) + ".rna");
        writeBytes(path, w.bytes("ar4"));
        NeuralModel m;
        ASSERT_TRUE(m.loadModel(files::File(path.string()), 0)) << version;
        // The text is built mostly from the values the model read and must equal what the
        // reference command prints for the same file. The sample rate is spelled out because a
        // stream would print 44100 without the decimal.
        std::ostringstream expected;
        expected << "version=" << version << "\nmodelId=" << m.getModelId() << "\nsampleRate=44100.0"
                 << "\ninputChannelCount=" << m.getInputChannelCount() << "\ninputLayout=" << m.getInputLayout()
                 << "\noutputMode=" << m.getOutputMode() << "\noutputChannelCount=" << m.getOutputChannelCount()
                 << "\noutputLayout=" << m.getOutputLayout() << "\nfftSize=" << m.getFftSize()
                 << "\nwindowSize=" << m.getWindowSize() << "\nhopSize=" << m.getHopSize()
                 << "\nbandBins=" << m.getBandBins() << "\ncomplexBins=" << m.getComplexBins() << "\noutputNames=";
        for (size_t i = 0; i < m.getOutputNames().size(); ++i)
            expected << (i ? "," : "") << m.getOutputNames()[i];
        expected << "\nlayers=26\n";
        // The quotes keep a path with spaces together as one argument of the command.
        EXPECT_EQ(runReferenceCommand("header '" + path.string() + "'"), expected.str()) << version;
        // The comparison above shows only that two readers agree, so these checks pin the values
        // by version. Before 4101 the window size equals the FFT size of 2048, before 4099 the
        // identifier reads as 0, and before 4097 the output mode reads as 0.
        EXPECT_EQ(m.getWindowSize(), version >= 4101 ? 1536 : 2048) << version;
        EXPECT_EQ(m.getModelId(), version >= 4099 ? 3 : 0) << version;
        EXPECT_EQ(m.getOutputMode(), version >= 4097 ? 1 : 0) << version;
    }
}

TEST(NeuralModelFile, HalfPrecisionMatchesNumpyForEveryCode)
{
    TemporaryFolder folder;
    const auto path = folder.file("halves.bin");
    runReferenceCommand("halves '" + path.string() + "'");
    const auto bytes = readBytes(path);
    // The loops below index four bytes for each of the 65536 codes, so a short file must stop the
    // test here.
    ASSERT_EQ(bytes.size(), 65536u * 4u);
    // Every code as one tensor record, read as a model file reads it.
    files::MemoryStream record;
    record.writeValue<std::uint8_t>(0);
    // One dimension of 65536 follows, then the codes in ascending order, so that element number
    // and code are the same in the comparison below.
    record.writeValue<std::int8_t>(1);
    record.writeValue<std::int32_t>(65536);
    // The counter is wider than the code: a 16-bit counter would wrap to 0 after 65535 and the
    // loop would not end.
    for (std::uint32_t code = 0; code < 65536; ++code)
        record.writeValue<std::uint16_t>(std::uint16_t(code));
    record.setPosition(0);
    Tensor<float> tensor;
    ASSERT_TRUE(tensor.read(record, 4105));
    ASSERT_EQ(tensor.getCount(), 65536);
    // The codes are checked twice, once through the single-value conversion and once through the
    // tensor reader, so a difference between the two paths is noticed.
    for (const bool fromFile : {false, true})
    {
        int mismatches = 0;
        for (std::uint32_t code = 0; code < 65536; ++code)
        {
            float expected;
            std::memcpy(&expected, bytes.data() + code * 4, 4);
            const float got = fromFile ? tensor.data()[code] : halfToFloat(std::uint16_t(code));
            // A NaN matches any NaN, since its payload bits are not compared. Other values are
            // compared bit by bit, because == would accept -0 for +0.
            const bool same = std::isnan(expected) ? std::isnan(got)
                                                   : std::memcmp(&expected, &got, sizeof(float)) == 0;
            // Each mismatch is counted but only the first four are printed, so a broken conversion
            // does not flood the log. The total is checked after the loop.
            if (!same && ++mismatches < 5)
                ADD_FAILURE() << "binary16 code " << std::hex << code << ": " << got << " vs numpy " << expected
                              << (fromFile ? " (tensor record)" : " (single value)");
        }
        EXPECT_EQ(mismatches, 0);
    }
    // Two values that hold without the reference: 0x3C00 has exponent field 15, equal to the bias,
    // giving 2^0 = 1. 0xC000 has the sign bit set and exponent field 16, giving -2.
    EXPECT_EQ(halfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(halfToFloat(0xC000), -2.0f);
}

TEST(NeuralModelFile, HostileFilesAreRefused)
{
    struct Hostile
    {
        const char* name;
        std::function<void(ModelWriter&)> build;
        const char* output;
        int version = 4105;
        int elementType = 1;
        // Changes the finished bytes, for damage that is made after writing. The row using it sets
        // four bytes, nine from the end, to 0xff: the length field in front of the five letters of
        // "input", which then reads as -1.
        std::function<void(std::vector<std::uint8_t>&)> patch = {};
    };
    // The fixed seed gives the same weights on each run, so a failing row can be repeated.
    std::mt19937 rng(4);
    auto w1 = [&](std::vector<int> shape) { return randomTensor(std::move(shape), rng); };
    // Some shapes are chosen so that a simple element count would look right. 65536 * 65536 is
    // 2^32, which is 0 in 32 bits and matches the empty value list; -2 * -2 is 4 and matches the
    // four values given. Dimensions therefore have to be checked one by one, and the product
    // without wrapping.
    const Hostile cases[] = {
        {"dimensions whose product overflows to 0",
         [&](ModelWriter& w) { w.conv("a", "input", TensorSpec{{65536, 65536, 1, 1}, {}}, {}); }, "a"},
        {"dimensions whose product overflows to 4",
         [&](ModelWriter& w) { w.conv("a", "input", TensorSpec{{65537, 65535, 1, 1}, {1, 2, 3, 4}}, {}); }, "a"},
        {"two negative dimensions",
         [&](ModelWriter& w) { w.conv("a", "input", TensorSpec{{-2, -2, 1, 1}, {1, 2, 3, 4}}, {}); }, "a"},
        {"more elements claimed than the file holds",
         [&](ModelWriter& w) { w.conv("a", "input", TensorSpec{{1000, 1000, 1, 1}, {1, 2}}, {}); }, "a"},
        {"time stride 0", [&](ModelWriter& w) { w.conv("a", "input", w1({1, 1, 1, 1}), {}, 0); }, "a"},
        {"frequency stride 0", [&](ModelWriter& w) { w.conv("a", "input", w1({1, 1, 1, 1}), {}, 1, 0); }, "a"},
        {"dilation -1", [&](ModelWriter& w) { w.conv("a", "input", w1({2, 1, 1, 1}), {}, 1, 1, -1); }, "a"},
        {"negative time offset", [&](ModelWriter& w) { w.conv("a", "input", w1({1, 1, 1, 1}), {}, 1, 1, 1, -1); },
         "a"},
        {"kernel length 0", [&](ModelWriter& w) { w.conv("a", "input", TensorSpec{{0, 1, 1, 1}, {}}, {}); }, "a"},
        {"bias shorter than Cout", [&](ModelWriter& w) { w.conv("a", "input", w1({1, 1, 1, 4}), w1({2})); }, "a"},
        {"per-channel Cout not a multiple of the channels",
         [&](ModelWriter& w) {
             w.header.inputChannels = 2;
             w.header.outputChannels = 2;
             // Three kernel outputs cannot be shared evenly between two channels, since 3 / 2
             // leaves a remainder.
             w.conv("a", "input", w1({1, 1, 1, 3}), {});
         },
         "a"},
        {"general kernel for other channels", [&](ModelWriter& w) { w.conv("a", "input", w1({1, 1, 2, 1}), {}); },
         "a"},
        {"empty PreNorm weights", [&](ModelWriter& w) { w.preNorm("a", "input", TensorSpec{{0}, {}}); }, "a"},
        {"Dense tensor of the wrong size", [&](ModelWriter& w) { w.dense("a", "input", w1({8, 7, 1}), {}); }, "a"},
        {"Dense bias of the wrong size", [&](ModelWriter& w) { w.dense("a", "input", w1({8, 8, 1}), w1({7})); }, "a"},
        {"Fixation tensors too short",
         [&](ModelWriter& w) { w.fixation("a", "input", w1({8, 1}), w1({7, 1})); }, "a"},
        {"Norm tensors too short",
         [&](ModelWriter& w) {
             w.header.inputChannels = 2;
             w.header.outputChannels = 2;
             w.norm("a", "input", w1({2}), w1({1}));
         },
         "a"},
        {"attention projection too short",
         [&](ModelWriter& w) { w.attention("a", "input", TensorSpec{{0}, {}}, w1({8, 1}), 0, {}); }, "a"},
        {"attention bias too short", [&](ModelWriter& w) { w.attention("a", "input", w1({1, 1}), w1({4}), 0, {}); },
         "a"},
        {"negative attention delay",
         [&](ModelWriter& w) { w.attention("a", "input", w1({1, 1}), w1({8, 1}), -1, {}); }, "a"},
        {"separable kernel empty",
         [&](ModelWriter& w) { w.separable("a", "input", TensorSpec{{0}, {}}, w1({1})); }, "a"},
        {"mismatched Concat rows",
         [&](ModelWriter& w) {
             // The frequency stride of 2 leaves "a" with fewer rows than the input, so the two
             // cannot be joined along the channels.
             w.conv("a", "input", w1({1, 2, 1, 1}), {}, 1, 2);
             w.concat("b", {"a", "input"});
         },
         "b"},
        {"Arithmetic slice smaller than the first",
         [&](ModelWriter& w) {
             w.conv("a", "input", w1({1, 2, 1, 1}), {}, 1, 2);
             // The first input sets the size of the result, and the second has too few rows to
             // cover it.
             w.arithmetic("b", {"input", "a"}, 2);
         },
         "b"},
        {"Arithmetic inputs of different rates",
         [&](ModelWriter& w) {
             // Layer "a" runs at half the frame rate and "t" brings it back to the full rate, so
             // the output "c" is well formed. The mismatch is in "b", which the output does not
             // read; the file must be refused all the same.
             w.conv("a", "input", w1({1, 1, 1, 1}), {}, 2);
             w.transposedConv("t", "a", w1({2, 1, 1, 1}), {}, 1, 2);
             w.arithmetic("b", {"a", "input"}, 2);
             w.arithmetic("c", {"t", "input"}, 2);
         },
         "c"},
        {"a queue that would wait for a long delay",
         [&](ModelWriter& w) {
             // Each of the 200 layers adds a time offset of 127, in total 25400 slices, while the
             // direct input of the sum waits. At 4096 rows that is about 104 million floats, or
             // 416 MB, requested by a file that holds one weight per layer.
             w.header.bandBins = 4096;
             std::string last = "input";
             for (int i = 0; i < 200; ++i)
             {
                 std::string name = "d";
                 name += std::to_string(i);
                 w.conv(name, last, makeTensor({1, 1, 1, 1}, {1}), {}, 1, 1, 1, 127);
                 last = name;
             }
             w.arithmetic("sum", {"input", last}, 2);
         },
         "sum"},
        {"output at half the frame rate", [&](ModelWriter& w) { w.conv("a", "input", w1({1, 1, 1, 1}), {}, 2); },
         "a"},
        {"output at twice the frame rate",
         [&](ModelWriter& w) { w.transposedConv("a", "input", w1({2, 1, 1, 1}), {}, 1, 2); }, "a"},
        {"output with fewer rows than the frame",
         [&](ModelWriter& w) { w.conv("a", "input", w1({1, 2, 1, 1}), {}, 1, 2); }, "a"},
        {"transposed Cout unlike its kernel",
         [&](ModelWriter& w) { w.transposedConv("a", "input", w1({1, 1, 2, 1}), {}, 3); }, "a"},
        {"transposed input channels unlike its kernel",
         [&](ModelWriter& w) { w.transposedConv("a", "input", w1({1, 1, 1, 2}), {}, 1); }, "a"},
        {"element type 2", [&](ModelWriter& w) { w.conv("a", "input", w1({1, 1, 1, 1}), {}); }, "a", 4105, 2},
        {"output mode 2", [&](ModelWriter& w) { w.header.outputMode = 2; }, "input"},
        {"sample rate not a number",
         [&](ModelWriter& w) { w.header.sampleRate = std::numeric_limits<double>::quiet_NaN(); }, "input"},
        {"sample rate 0", [&](ModelWriter& w) { w.header.sampleRate = 0; }, "input"},
        {"FFT size 0", [&](ModelWriter& w) { w.header.fftSize = 0; }, "input"},
        {"window size -4", [&](ModelWriter& w) { w.header.windowSize = -4; }, "input"},
        {"hop size 0", [&](ModelWriter& w) { w.header.hopSize = 0; }, "input"},
        {"no input channels", [&](ModelWriter& w) { w.header.inputChannels = 0; }, "input"},
        {"no output channels", [&](ModelWriter& w) { w.header.outputChannels = 0; }, "input"},
        {"P above F",
         [&](ModelWriter& w) {
             // The row formula alone would not catch this: 4 * 3 + (2 - 3) = 11 is a plausible
             // positive count, so the two bin counts have to be compared directly.
             w.header.inputLayout = 2;
             w.header.complexBins = 3;
             w.header.bandBins = 2;
         },
         "input"},
        {"negative P",
         [&](ModelWriter& w) {
             w.header.inputLayout = 2;
             w.header.complexBins = -3;
             w.header.bandBins = 2;
         },
         "input"},
        {"wrong magic", [&](ModelWriter& w) { w.header.magic = "ZODa.modeL"; }, "input"},
        {"magic with a terminator", [&](ModelWriter& w) { w.header.magic = std::string("ZODa.model\0", 11); },
         "input"},
        {"negative string length", [&](ModelWriter&) {}, "input", 4105, 1,
         [](std::vector<std::uint8_t>& b) { std::memset(b.data() + b.size() - 9, 0xff, 4); }},
        {"negative rank", [&](ModelWriter& w) { w.raw("a", 16, "input", {1, 0xff}); }, "a"},
        {"rank above eight", [&](ModelWriter& w) { w.raw("a", 16, "input", {1, 9}); }, "a"},
        {"unknown output source", [&](ModelWriter& w) { w.plain("a", 4, "input"); }, "b"},
    };
    // This valid model is loaded before each bad file, so the check afterwards proves that a
    // refused load clears earlier contents and does not merely leave a new model untouched.
    const auto good = mixedGraph({}).bytes("ar4");
    for (const Hostile& c : cases)
    {
        ModelWriter w(c.version, c.elementType);
        c.build(w);
        auto bytes = w.bytes(c.output);
        if (c.patch)
            c.patch(bytes);
        NeuralModel model;
        ASSERT_TRUE(loadFromBytes(model, good)) << c.name;
        EXPECT_FALSE(loadFromBytes(model, bytes)) << c.name;
        expectConstructedState(model, c.name);
    }
}

TEST(NeuralModelFile, EveryTruncationIsRefused)
{
    // The value 4106 is not written to a file. It stands for one more round of version 4105 with
    // element type 0, so that both element types are cut at each length.
    for (int version = 4096; version <= 4106; ++version)
    {
        GraphOptions o;
        o.version = std::min(version, 4105);
        o.elementType = version == 4106 ? 0 : 1;
        o.complexBins = o.version >= 4100 ? 1 : 0;
        o.bandBins = o.version >= 4100 ? 5 : 8;
        const auto bytes = mixedGraph(o).bytes("ar4");
        NeuralModel model;
        ASSERT_TRUE(loadFromBytes(model, bytes)) << version;
        int loaded = 0;
        // Tries each proper prefix, from the empty file up to one byte short. Successes are only
        // counted, which gives one message per version instead of one per length.
        for (size_t n = 0; n < bytes.size(); ++n)
        {
            const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + long(n));
            loaded += loadFromBytes(model, part) ? 1 : 0;
        }
        EXPECT_EQ(loaded, 0) << "version " << o.version << " type " << o.elementType;
        expectConstructedState(model, "after truncations");
    }
}

namespace
{
// A stream of unknown length that cannot seek.
class OneWayStream : public files::InputStream
{
public:
    explicit OneWayStream(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    int read(void* buffer, int count) override
    {
        // The position does not pass the end, so the unsigned subtraction cannot wrap. At the end
        // the result is 0, and a negative count is also treated as 0.
        const int n = std::max(0, std::min(count, int(m_bytes.size() - m_position)));
        std::memcpy(buffer, m_bytes.data() + m_position, size_t(n));
        m_position += size_t(n);
        return n;
    }
    bool setPosition(long long) override { return false; }
    long long getPosition() const override { return (long long)m_position; }
    long long getLength() const override { return -1; }
    bool canSeek() const override { return false; }
    bool close() override { return true; }

private:
    std::vector<std::uint8_t> m_bytes;
    size_t m_position = 0;
};
} // namespace

TEST(NeuralModelFile, StreamsThatCannotSeek)
{
    const auto bytes = mixedGraph({}).bytes("ar4");
    NeuralModel model;
    EXPECT_TRUE(model.loadModel(std::make_shared<OneWayStream>(bytes), 0));
    EXPECT_EQ(model.getBandBins(), 20);
    // The three missing bytes are the letters of the output name "ar4" that closes the file, so
    // everything before them reads normally and the shortage appears only at the last read.
    const std::vector<std::uint8_t> part(bytes.begin(), bytes.end() - 3);
    EXPECT_FALSE(model.loadModel(std::make_shared<OneWayStream>(part), 0));
    expectConstructedState(model, "short one-way stream");
}

TEST(NeuralModelFile, FileVariant)
{
    TemporaryFolder folder;
    NeuralModel model;
    // A file that does not exist is reported by the return value, like a damaged one.
    EXPECT_FALSE(model.loadModel(files::File(folder.file("missing.rna").string()), 0));
    writeBytes(folder.file("m.rna"), mixedGraph({}).bytes("ar4"));
    // The file's identifier is 3. Loading with 3 succeeds, and asking the same model for 4 must
    // both fail and drop what was just loaded.
    EXPECT_TRUE(model.loadModel(files::File(folder.file("m.rna").string()), 3));
    EXPECT_FALSE(model.loadModel(files::File(folder.file("m.rna").string()), 4));
    expectConstructedState(model, "wrong identifier");
}
