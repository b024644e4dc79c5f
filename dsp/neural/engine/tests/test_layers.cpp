// Tensors and the layer kinds one by one: queues, convolutions, context,
// normalisation, control and activation layers.

#include "dsp/neural/engine/ActivationLayers.h"
#include "dsp/neural/engine/ContextLayers.h"
#include "dsp/neural/engine/ConvolutionLayers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

using namespace velk::neural;

namespace
{
// Keeps what reaches it (sharing the blocks) and counts triggers.
class Recorder : public BaseLayer
{
public:
    // The argument is the answer given to pushes once the results list is empty. Layers under test
    // react to it, as the transposed convolution does when it decides whether to release more
    // slices.
    explicit Recorder(bool result = true) : BaseLayer(LayerType::Output), result(result) {}
    bool push(const Tensor<float>& t, BaseLayer*) override
    {
        // Keeps a copy that shares the block, so a layer that wrote into a block already passed on
        // would change the recorded values.
        got.push_back(t);
        if (!results.empty())
        {
            const bool r = results.front();
            results.erase(results.begin());
            return r;
        }
        return result;
    }
    void triggerForward() override { ++triggers; }
    bool prepare(const std::vector<SliceStream>& in, SliceStream& out, WorkBudget&) override
    {
        out = in[0];
        return true;
    }
    // Returns a number set by the test, which shows how the layer above adds its own delay to that
    // of its successor.
    int measureLatency(int) override { return successorLatency; }
    std::vector<float> values(size_t i) const { return {got[i].data(), got[i].data() + got[i].getCount()}; }

    bool result;
    std::vector<bool> results; // answers of the next pushes, then `result`
    int triggers = 0;
    int successorLatency = 0;
    std::vector<Tensor<float>> got;
};

// The shape must have room for all the values, because the copy does not check.
Tensor<float> tensorOf(std::vector<int> shape, std::vector<float> values)
{
    Tensor<float> t(shape);
    std::copy(values.begin(), values.end(), t.data());
    return t;
}

// Tells a layer its input sizes, with a work budget well above what these small cases should need.
// A failed ASSERT leaves this helper only, not the test that called it.
void prepare(BaseLayer& layer, std::vector<SliceStream> inputs)
{
    WorkBudget budget{1 << 24};
    SliceStream out;
    ASSERT_TRUE(layer.prepare(inputs, out, budget));
}

std::vector<float> slice(int rows, int channels, float value)
{
    return std::vector<float>(size_t(rows * channels), value);
}
} // namespace

TEST(NeuralTensor, CopiesShareUntilWritten)
{
    Tensor<float> a = tensorOf({1, 2, 1}, {1, 2});
    Tensor<float> b = a;
    EXPECT_TRUE(b.sharesBlockWith(a));
    // The block has two owners here, so b moves to its own copy and the write below leaves a at 1.
    b.ensureUnique();
    b.data()[0] = 9;
    EXPECT_EQ(a.data()[0], 1.0f);
    const float* block = b.data();
    b.ensureUnique();
    EXPECT_EQ(b.data(), block) << "a sole owner keeps its block";

    Tensor<float> c = tensorOf({4}, {1, 2, 3, 4});
    const float* before = c.data();
    // Shrinking keeps the block, its values and the capacity of 4. Only the nine elements asked
    // for further down need a new block.
    c.ensureShape({2});
    EXPECT_EQ(c.data(), before);
    EXPECT_EQ(c.data()[1], 2.0f);
    EXPECT_EQ(c.getCapacity(), 4);
    c.ensureShape({3, 3});
    EXPECT_NE(c.data(), before);
    EXPECT_EQ(c.getCapacity(), 9);
}

TEST(NeuralActivation, ExampleValues)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<ElementwiseLayer>()> make;
        float x;
        // The expected result as text with eight significant digits, which covers infinity and
        // also tells 0 from -0.
        const char* y;
    };
    auto relu = [] { return std::make_unique<ReLULayer>(); };
    auto leaky = [] { return std::make_unique<LeakyReLULayer>(0.2f); };
    auto sigmoid = [] { return std::make_unique<SigmoidLayer>(); };
    auto hard = [] { return std::make_unique<HardSigmoidLayer>(); };
    auto log = [] { return std::make_unique<LogLayer>(); };
    auto softplus = [] { return std::make_unique<SoftplusLayer>(); };
    auto elu = [] { return std::make_unique<ELULayer>(); };
    auto flat0 = [] { return std::make_unique<FlatCenterLayer>(0.0f); };
    auto flat1 = [] { return std::make_unique<FlatCenterLayer>(1.0f); };
    // Several pairs pin down limits. Sigmoid gives the same for 10 and 20, so its input is capped;
    // Log gives ln(0.001) for 0 and for -5; Softplus of 100 is infinite because e^100 exceeds a
    // float. HardSigmoid is x / 6 + 0.5 held within 0 and 1, so 1.5 gives 0.75.
    const Case cases[] = {
        {"ReLU", relu, -2, "0"},         {"ReLU", relu, 3, "3"},
        {"LeakyReLU", leaky, -1, "-0.2"}, {"LeakyReLU", leaky, 1, "1"},
        {"Sigmoid", sigmoid, 10, "0.99995458"}, {"Sigmoid", sigmoid, 20, "0.99995458"},
        {"Sigmoid", sigmoid, -10, "4.5397868e-05"}, {"Sigmoid", sigmoid, 0, "0.5"},
        {"HardSigmoid", hard, -3, "0"},  {"HardSigmoid", hard, 0, "0.5"},
        {"HardSigmoid", hard, 3, "1"},   {"HardSigmoid", hard, 1.5f, "0.75"},
        {"Log", log, 0, "-6.9077554"},   {"Log", log, -5, "-6.9077554"},
        {"Log", log, 1, "0"},            {"Softplus", softplus, 0, "0.69314718"},
        {"Softplus", softplus, 100, "inf"}, {"ELU", elu, 0, "0"},
        {"ELU", elu, -1, "-0.63212055"}, {"ELU", elu, 2, "2"},
        {"FlatCenter 0", flat0, 0.5f, "0"}, {"FlatCenter 0", flat0, 2, "1"},
        {"FlatCenter 0", flat0, -2, "-1"}, {"FlatCenter 1", flat1, 0.37f, "0.37"},
        {"FlatCenter 1", flat1, -5.5f, "-5.5"},
    };
    for (const Case& c : cases)
    {
        // Each case gets a new layer, so no state carries over from the one before.
        auto layer = c.make();
        Recorder r;
        r.attachTo(*layer);
        prepare(*layer, {{1, 1, 1}});
        EXPECT_TRUE(layer->push(tensorOf({1, 1, 1}, {c.x}), nullptr));
        ASSERT_EQ(r.got.size(), 1u);
        char text[32];
        std::snprintf(text, sizeof(text), "%.8g", double(r.got[0].data()[0]));
        EXPECT_STREQ(text, c.y) << c.name << "(" << c.x << ")";
    }
}

TEST(NeuralActivation, EmptyInputsAndSeveralSuccessors)
{
    SigmoidLayer layer;
    Recorder a(false), b(true);
    a.attachTo(layer);
    b.attachTo(layer);
    prepare(layer, {{0, 2, 1}});
    // A tensor with no rows still has to reach both successors with its shape kept. The push
    // answers true because b does, although a answers false.
    EXPECT_TRUE(layer.push(Tensor<float>({1, 0, 2}), nullptr));
    ASSERT_EQ(a.got.size(), 1u);
    ASSERT_EQ(b.got.size(), 1u);
    EXPECT_EQ(a.got[0].getShape(), (TensorShape{1, 0, 2}));
    EXPECT_EQ(a.got[0].getCount(), 0);
    b.result = false;
    // With both successors answering false, the layer answers false too.
    EXPECT_FALSE(layer.push(Tensor<float>({1, 0, 2}), nullptr));
}

TEST(NeuralQueued, InputsLineUp)
{
    InputLayer a, b;
    ConcatLayer concat({&a, &b});
    concat.attachToInputs();
    Recorder r;
    r.attachTo(concat);
    prepare(concat, {{2, 2, 1}, {2, 3, 1}});
    // Three slices of two rows and two channels. Nothing comes out yet, because b has no slice to
    // pair with.
    a.push(tensorOf({3, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), nullptr);
    EXPECT_EQ(concat.pendingCount(0), 3) << "a push of three slices queues three";
    EXPECT_TRUE(b.push(tensorOf({1, 2, 3}, {20, 21, 22, 23, 24, 25}), nullptr));
    ASSERT_EQ(r.got.size(), 1u);
    // Channels are joined row by row: row 0 is 1, 2 from a and 20, 21, 22 from b, and row 1 is 3,
    // 4 and 23, 24, 25.
    EXPECT_EQ(r.values(0), (std::vector<float>{1, 2, 20, 21, 22, 3, 4, 23, 24, 25}));
    EXPECT_EQ(concat.pendingCount(0), 2);
    b.push(tensorOf({1, 2, 3}, slice(2, 3, 0)), nullptr);
    ASSERT_EQ(r.got.size(), 2u);
    // The second slice of b meets the second slice of a, which starts with 5; one slice of a
    // remains.
    EXPECT_EQ(r.values(1)[0], 5.0f);
    EXPECT_EQ(concat.pendingCount(0), 1);
}

TEST(NeuralQueued, Arithmetic)
{
    struct Case
    {
        int operation;
        int inputs;
        std::vector<float> expected;
    };
    // With a = {1, 2} and b = {5, 5}: 3 is b - a, 1 is b / a, 0 the product and 2 the sum. A sum
    // over a single input returns that input, and so does the unknown operation 7.
    const Case cases[] = {
        {3, 2, {4, 3}}, {1, 2, {5, 2.5f}}, {0, 2, {5, 10}}, {2, 2, {6, 7}}, {2, 1, {1, 2}}, {7, 2, {1, 2}},
    };
    for (const Case& c : cases)
    {
        InputLayer a, b;
        std::vector<BaseLayer*> inputs{&a, &b};
        inputs.resize(size_t(c.inputs));
        ArithmeticLayer layer(inputs, c.operation);
        layer.attachToInputs();
        Recorder r;
        r.attachTo(layer);
        prepare(layer, std::vector<SliceStream>(size_t(c.inputs), SliceStream{1, 2, 1}));
        const Tensor<float> x = tensorOf({1, 1, 2}, {1, 2});
        a.push(x, nullptr);
        if (c.inputs > 1)
            b.push(tensorOf({1, 1, 2}, {5, 5}), nullptr);
        ASSERT_EQ(r.got.size(), 1u) << c.operation;
        EXPECT_EQ(r.values(0), c.expected) << "operation " << c.operation << " with " << c.inputs << " inputs";
        // Holds also where the result equals x: the layer must deliver a block of its own and not
        // pass on the input's.
        EXPECT_FALSE(r.got[0].sharesBlockWith(x));
    }
}

TEST(NeuralQueued, EndsOfTheGraph)
{
    InputLayer in;
    EXPECT_EQ(in.measureLatency(1), 0);
    // An input layer without successors has nobody to accept the slice and answers false, while an
    // output layer accepts and collects.
    EXPECT_FALSE(in.push(Tensor<float>({1, 1, 1}), nullptr));
    OutputLayer out;
    EXPECT_TRUE(out.push(Tensor<float>({1, 1, 1}), nullptr));
    EXPECT_TRUE(out.push(Tensor<float>({1, 1, 1}), nullptr));
    EXPECT_EQ(out.getCollected().size(), 2u);
    out.reset();
    EXPECT_TRUE(out.getCollected().empty());
}

namespace
{
// Pushes one-slice tensors of rows x 1 holding value n + 1 at slice n; the
// slice indices at which the recorder got outputs.
std::vector<int> outputSlices(BaseLayer& layer, Recorder& r, int rows, int count, std::vector<int>* triggers = nullptr)
{
    std::vector<int> at;
    for (int n = 0; n < count; ++n)
    {
        const size_t before = r.got.size();
        const int t = r.triggers;
        layer.push(tensorOf({1, rows, 1}, slice(rows, 1, float(n + 1))), nullptr);
        if (r.got.size() > before)
            at.push_back(n);
        if (triggers && r.triggers > t)
            triggers->push_back(n);
    }
    return at;
}
} // namespace

TEST(NeuralConv, ScheduleAndTaps)
{
    {
        ConvLayer conv(tensorOf({1, 1, 1, 1}, {1}), {}, {2, 1, 1, 0});
        Recorder r;
        r.attachTo(conv);
        prepare(conv, {{1, 1, 1}});
        std::vector<int> triggers;
        // Stride 2 gives an output on every second push. The pushes in between send a trigger
        // downstream instead, so each push causes one or the other.
        EXPECT_EQ(outputSlices(conv, r, 1, 6, &triggers), (std::vector<int>{0, 2, 4}));
        EXPECT_EQ(triggers, (std::vector<int>{1, 3, 5}));
    }
    {
        ConvLayer conv(tensorOf({1, 1, 1, 1}, {1}), {}, {2, 1, 1, 3});
        Recorder r;
        r.attachTo(conv);
        prepare(conv, {{1, 1, 1}});
        // The offset delays the first output to slice 3; from there the stride of 2 goes on.
        EXPECT_EQ(outputSlices(conv, r, 1, 8), (std::vector<int>{3, 5, 7}));
    }
    // K = 3, dilation 2: taps 0, 1, 2 read 4, 2 and 0 slices back.
    for (int tap = 0; tap < 3; ++tap)
    {
        std::vector<float> w(3, 0.0f);
        // A single 1 in the kernel makes the output a copy of the slice this tap reads.
        w[size_t(tap)] = 1;
        ConvLayer conv(tensorOf({3, 1, 1, 1}, w), {}, {1, 1, 2, 0});
        Recorder r;
        r.attachTo(conv);
        prepare(conv, {{1, 1, 1}});
        outputSlices(conv, r, 1, 8);
        const int back = 4 - 2 * tap;
        // The newest value at slice 7 is 8, so taps 0, 1 and 2 must show 4, 6 and 8.
        EXPECT_EQ(r.values(7)[0], float(8 - back)) << "tap " << tap;
        // Output back - 1 is the last one for which the tap still looks before the start of the
        // stream, so it is 0. Tap 2 has no such phase and shows the first value, 1, at once.
        EXPECT_EQ(r.values(size_t(back) - (back > 0 ? 1 : 0))[0], back > 0 ? 0.0f : float(back + 1)) << "tap " << tap;
        conv.reset();
        // Cleared so that index 7 again counts from the first push after the reset.
        r.got.clear();
        outputSlices(conv, r, 1, 8);
        EXPECT_EQ(r.values(7)[0], float(8 - back)) << "after reset, tap " << tap;
    }
}

TEST(NeuralConv, FrequencyPadding)
{
    struct Case
    {
        int kf, stride, rows, bin;
        std::vector<float> expected;
    };
    const Case cases[] = {
        // Kf 3, stride 1: output j reads bins j-1 .. j+1.
        {3, 1, 4, 0, {10, 1, 0, 0}},
        {3, 1, 4, 2, {0, 100, 10, 1}},
        // Kf 4, stride 2: output j reads bins 2j-1 .. 2j+2.
        {4, 2, 6, 2, {1000, 10, 0}},
        {4, 2, 6, 5, {0, 0, 100}},
    };
    for (const Case& c : cases)
    {
        std::vector<float> w;
        // Powers of ten make the tap visible in the result. In the first case output 0 reads bin 0
        // with tap 1 and gives 10, while output 1 reads it with tap 0 and gives 1. Bins beyond the
        // edges count as zero.
        for (int k = 0; k < c.kf; ++k)
            w.push_back(std::pow(10.0f, float(k)));
        ConvLayer conv(tensorOf({1, c.kf, 1, 1}, w), {}, {1, c.stride, 1, 0});
        Recorder r;
        r.attachTo(conv);
        prepare(conv, {{c.rows, 1, 1}});
        std::vector<float> x(size_t(c.rows), 0.0f);
        x[size_t(c.bin)] = 1;
        conv.push(tensorOf({1, c.rows, 1}, x), nullptr);
        ASSERT_EQ(r.got.size(), 1u);
        EXPECT_EQ(r.values(0), c.expected) << "Kf " << c.kf << " stride " << c.stride << " bin " << c.bin;
    }
    ConvLayer wide(tensorOf({1, 1, 1, 1}, {1}), {}, {1, 2, 1, 0});
    WorkBudget budget{1 << 20};
    SliceStream out;
    ASSERT_TRUE(wide.prepare({{257, 1, 1}}, out, budget));
    // An odd number of rows is rounded down: 257 / 2 gives 128, and the last bin has no output.
    EXPECT_EQ(out.rows, 128);
}

TEST(NeuralConv, PerChannelKernelAndLatency)
{
    std::vector<float> w(8);
    for (int n = 0; n < 8; ++n)
        w[size_t(n)] = float(n + 1);
    ConvLayer conv(tensorOf({1, 1, 1, 8}, w), {}, {});
    Recorder r;
    r.attachTo(conv);
    prepare(conv, {{1, 2, 1}});
    conv.push(tensorOf({1, 1, 2}, {10, 100}), nullptr);
    ASSERT_EQ(r.got.size(), 1u);
    // A kernel with one input channel is dealt out among the channels present: outputs 0 to 3
    // scale channel 0 (10) by 1 to 4, and outputs 4 to 7 scale channel 1 (100) by 5 to 8.
    EXPECT_EQ(r.values(0), (std::vector<float>{10, 20, 30, 40, 500, 600, 700, 800}));

    ConvLayer first(tensorOf({1, 1, 1, 1}, {1}), {}, {2, 1, 1, 1});
    ConvLayer second(tensorOf({1, 1, 1, 1}, {1}), {}, {1, 1, 1, 2});
    OutputLayer output;
    second.attachTo(first);
    output.attachTo(second);
    // The first layer waits 1 frame. Its stride of 2 makes each later slice worth two frames, so
    // the second layer's offset of 2 adds 4.
    EXPECT_EQ(first.measureLatency(1), 5);
}

TEST(NeuralSeparable, WarmUpAndTaps)
{
    for (const auto& [kt, first] : std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 1}, {5, 2}})
    {
        SeparableChannelConvLayer layer(tensorOf({kt}, std::vector<float>(size_t(kt), 1.0f)), tensorOf({1}, {1}));
        Recorder r;
        r.attachTo(layer);
        prepare(layer, {{1, 1, 1}});
        const auto at = outputSlices(layer, r, 1, 6);
        ASSERT_FALSE(at.empty());
        // The first output comes at slice (Kt - 1) / 2, rounded down, and the reported latency has
        // to be the same number.
        EXPECT_EQ(at[0], first) << "Kt " << kt;
        EXPECT_EQ(layer.measureLatency(1), first) << "Kt " << kt;
    }
    // Time taps: tap Kt-1 the newest slice, tap i the slice i + 1 back.
    SeparableChannelConvLayer time(tensorOf({3}, {1, 10, 100}), tensorOf({1}, {1}));
    Recorder r;
    r.attachTo(time);
    prepare(time, {{1, 1, 1}});
    outputSlices(time, r, 1, 4);
    // The first output came at slice 1, so entry 2 belongs to slice 3, whose value is 4. Tap 2
    // reads that one, tap 0 the 3 before it and tap 1 the 2 before that, which gives 423.
    EXPECT_EQ(r.values(2)[0], 100 * 4 + 1 * 3 + 10 * 2.0f);
    // Kf 5: taps 0 .. 4 read bins g + 2 .. g - 2.
    SeparableChannelConvLayer frequency(tensorOf({1}, {1}), tensorOf({5}, {1, 10, 100, 1000, 10000}));
    Recorder f;
    f.attachTo(frequency);
    prepare(frequency, {{5, 1, 1}});
    frequency.push(tensorOf({1, 5, 1}, {0, 0, 1, 0, 0}), nullptr);
    // The 1 sits in bin 2, which output g reads with tap g. The taps run against the bins here,
    // unlike in ConvLayer.
    EXPECT_EQ(f.values(0), (std::vector<float>{1, 10, 100, 1000, 10000}));
}

TEST(NeuralDense, SlicesForwardedOnce)
{
    DenseLayer dense(tensorOf({2, 2, 1}, {1, 2, 3, 4}), {});
    Recorder r;
    r.attachTo(dense);
    prepare(dense, {{2, 1, 1}});
    dense.push(tensorOf({3, 2, 1}, {1, 0, 0, 1, 1, 1}), nullptr);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0].getDimension(0), 3);
    // Each output row is a weighted sum over the input rows: slice {1, 0} gives 1 and 3, {0, 1}
    // gives 2 and 4, and {1, 1} gives 3 and 7. All three slices leave in a single push.
    EXPECT_EQ(r.values(0), (std::vector<float>{1, 3, 2, 4, 3, 7}));
}

TEST(NeuralAttention, DelayContextAndLatency)
{
    const Tensor<float> identity = tensorOf({1, 1}, {1});
    {
        SelfAttentionLayer layer(identity, tensorOf({1, 1}, {0.5f}), {}, 0);
        Recorder r;
        r.attachTo(layer);
        prepare(layer, {{1, 1, 1}});
        EXPECT_TRUE(layer.push(tensorOf({2, 1, 1}, {1, 2}), nullptr));
        ASSERT_EQ(r.got.size(), 1u);
        // With an identity projection and no context, only the bias of 0.5 is added to each slice.
        EXPECT_EQ(r.values(0), (std::vector<float>{1.5f, 2.5f}));
    }
    {
        SelfAttentionLayer layer(identity, tensorOf({1, 1}, {0}), {}, 2);
        Recorder r;
        r.attachTo(layer);
        prepare(layer, {{1, 1, 1}});
        EXPECT_FALSE(layer.push(tensorOf({1, 1, 1}, {1}), nullptr));
        EXPECT_FALSE(layer.push(tensorOf({1, 1, 1}, {2}), nullptr));
        EXPECT_TRUE(layer.push(tensorOf({1, 1, 1}, {3}), nullptr));
        ASSERT_EQ(r.got.size(), 1u);
        // The first output carries the third slice, so the two held-back pushes are not delivered
        // later.
        EXPECT_EQ(r.values(0), std::vector<float>{3});
        r.successorLatency = 1;
        // Two slices of delay at 4 frames each, plus 1 from the successor, make 9.
        EXPECT_EQ(layer.measureLatency(4), 9) << "the delay counts a frames per slice";
    }
    {
        SelfAttentionLayer layer(identity, tensorOf({1, 1}, {0}), tensorOf({3, 1}, {1, 10, 100}), 0);
        Recorder r;
        r.attachTo(layer);
        prepare(layer, {{1, 1, 1}});
        outputSlices(layer, r, 1, 3);
        EXPECT_EQ(r.values(0)[0], 100.0f);
        // The last context weight belongs to the newest slice: 1 * 1 + 10 * 2 + 100 * 3 = 321. At
        // the first slice only the weight 100 has something to read.
        EXPECT_EQ(r.values(2)[0], 1 * 1 + 10 * 2 + 100 * 3.0f);
        layer.reset();
        r.got.clear();
        outputSlices(layer, r, 1, 1);
        EXPECT_EQ(r.values(0)[0], 100.0f) << "after reset the missing slices count as zeros";
    }
}

TEST(NeuralNormalisation, FixedRunningAndControl)
{
    NormLayer norm(tensorOf({2}, {1, 0}), tensorOf({2}, {2, 3}));
    Recorder n;
    n.attachTo(norm);
    prepare(norm, {{2, 2, 1}});
    norm.push(tensorOf({1, 2, 2}, {1, 1, 1, 1}), nullptr);
    // The scale is applied before the shift: channel 0 gives 1 * 2 + 1 and channel 1 gives 1 * 3 +
    // 0, both 3. The opposite order would give 4 in channel 0.
    EXPECT_EQ(n.values(0), (std::vector<float>{3, 3, 3, 3}));

    for (const auto& [w0, w1] : std::vector<std::pair<float, float>>{{1, 0}, {0, 1}})
    {
        PreNormLayer pre(tensorOf({2}, {w0, w1}));
        Recorder r;
        r.attachTo(pre);
        prepare(pre, {{1, 2, 1}});
        pre.reset();
        const std::vector<std::vector<float>> slices{{3, 4}, {6, 8}, {1, 1}};
        std::vector<float> levels;
        for (const auto& s : slices)
        {
            pre.push(tensorOf({1, 1, 2}, s), nullptr);
            // The level is the root mean square over the two channels, about 3.536 for {3, 4}.
            levels.push_back(std::sqrt((s[0] * s[0] + s[1] * s[1]) / 2.0f));
        }
        for (size_t i = 0; i < slices.size(); ++i)
        {
            // Weight 0 belongs to the current slice and weight 1 to the one before it. The first
            // slice has no predecessor and uses its own level. With weights {0, 1}, the second
            // slice therefore gives 6 / 3.537, about 1.697.
            const float level = w0 == 1 || i == 0 ? levels[i] : levels[i - 1];
            EXPECT_FLOAT_EQ(r.values(i)[0], slices[i][0] / (level + 0.001f)) << "weights " << w0 << " " << w1;
        }
    }

    ControlLayer control;
    Recorder c;
    c.attachTo(control);
    prepare(control, {{1, 1, 1}});
    control.push(tensorOf({1, 1, 1}, {0}), nullptr);
    control.setControlValue(-1.5f);
    control.push(tensorOf({1, 1, 1}, {0}), nullptr);
    // The input is ignored and the control value comes out, 0 until it is set. The first recorded
    // output must still be 0 after the second push, so its block was not overwritten.
    EXPECT_EQ(c.values(0)[0], 0.0f);
    EXPECT_EQ(c.values(1)[0], -1.5f);

    FillMaskLayer fill;
    Recorder f;
    f.attachTo(fill);
    const Tensor<float> x = tensorOf({1, 1, 1}, {4});
    fill.push(x, nullptr);
    // This layer passes the tensor itself on, without a copy.
    EXPECT_TRUE(f.got[0].sharesBlockWith(x));
}

TEST(NeuralTransposed, QueueReleaseAndLatency)
{
    struct Case
    {
        int offset;
        std::vector<int> queuedAfterPush; // slices waiting after each push
    };
    // Stride 2, K 4: every push queues two slices; the first forwarded one
    // reaches the output and stops the release.
    for (const Case& c : {Case{0, {1, 2, 3}}, Case{1, {0, 1, 2}}, Case{3, {0, 0, 1}}})
    {
        // The offset drops slices from the start of the stream. With offset 3 the first push loses
        // both of its slices and the second push one; the one left is forwarded at once, and only
        // the third push leaves a slice waiting.
        TransposedConvLayer layer(tensorOf({4, 1, 1, 1}, {1, 1, 1, 1}), {}, 1, {2, 1, 1, c.offset});
        Recorder r;
        r.attachTo(layer);
        prepare(layer, {{1, 1, 2}});
        for (size_t n = 0; n < c.queuedAfterPush.size(); ++n)
        {
            layer.push(tensorOf({1, 1, 1}, {1}), nullptr);
            EXPECT_EQ(layer.queuedSlices(), c.queuedAfterPush[n]) << "offset " << c.offset << " push " << n;
        }
        // Read before the trigger, which changes both numbers.
        const int queued = layer.queuedSlices();
        const size_t got = r.got.size();
        layer.triggerForward();
        if (queued > 0)
        {
            EXPECT_EQ(layer.queuedSlices(), queued - 1) << "a trigger releases one";
            EXPECT_EQ(r.got.size(), got + 1);
        }
        // The successor gets the trigger also when a slice was released for it.
        EXPECT_EQ(r.triggers, 1) << "the trigger passes on";
    }

    {
        // Three slices queued by one push: the first forwarding answers false,
        // so the second goes too; it answers true and the third stays.
        TransposedConvLayer three(tensorOf({3, 1, 1, 1}, {1, 1, 1}), {}, 1, {3, 1, 1, 0});
        Recorder q;
        q.results = {false, true};
        q.attachTo(three);
        prepare(three, {{1, 1, 3}});
        EXPECT_TRUE(three.push(tensorOf({1, 1, 1}, {1}), nullptr));
        EXPECT_EQ(q.got.size(), 2u);
        EXPECT_EQ(three.queuedSlices(), 1);
    }

    TransposedConvLayer layer(tensorOf({1, 1, 1, 1}, {1}), {}, 1, {2, 1, 1, 1});
    Recorder r;
    r.successorLatency = 5;
    r.attachTo(layer);
    // One slice here covers 2 frames, so after the stride of 2 an output slice covers 1. The
    // offset then costs 1 frame, and the successor adds its 5.
    EXPECT_EQ(layer.measureLatency(2), 1 + 5);

    // Stride 2, Kf 4: bin f adds into bins 2f - 1 .. 2f + 2.
    TransposedConvLayer wide(tensorOf({1, 4, 1, 1}, {1, 10, 100, 1000}), {}, 1, {1, 2, 1, 0});
    Recorder w;
    w.attachTo(wide);
    prepare(wide, {{3, 1, 1}});
    wide.push(tensorOf({1, 3, 1}, {0, 1, 0}), nullptr);
    ASSERT_EQ(w.got.size(), 1u);
    // Three bins with stride 2 become six. The 1 in bin 1 spreads over bins 1 to 4 with the whole
    // kernel, and bins 0 and 5 stay at zero.
    EXPECT_EQ(w.values(0), (std::vector<float>{0, 1, 10, 100, 1000, 0}));
    wide.reset();
    EXPECT_EQ(wide.queuedSlices(), 0);
}
