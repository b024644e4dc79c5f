/*
 * Filters a stream of slices along time and rows, with weights checked and sizes fixed by prepare
 * before push accepts input. ConvLayer and SeparableChannelConvLayer keep past input in a ring and
 * weight it for each output. TransposedConvLayer works the other way, adding each input into a
 * ring of unfinished outputs and queueing the finished ones, while DenseLayer keeps no history.
 * m_sliceCounter locates the ring rows, so it advances only after a slice is processed. When
 * ConvLayer has no output for a slice it calls triggerForward, the same call that makes
 * TransposedConvLayer send from its queue.
 */
#include "dsp/neural/engine/ConvolutionLayers.h"

#include "core/vector/DspOps.h"
#include "core/vector/VectorOps.h"
#include "core/vector/LayerOps.h"

#include <algorithm>
#include <limits>

namespace velk::neural
{
namespace
{
constexpr long long kMaxRate = 1LL << 20;

// Integer division truncating toward zero, as the kernels' padding uses it.
int halfPad(int kernelWidth, int stride)
{
    // Kernel 5 with stride 2 gives 1. Kernel 1 with stride 4 gives -3 / 2 = -1, so ConvLayer's
    // first window then starts at row 1.
    return (kernelWidth - stride) / 2;
}

bool validSettings(const ConvSettings& s)
{
    return s.timeStride >= 1 && s.frequencyStride >= 1 && s.dilation >= 1 && s.timeOffset >= 0;
}

} // namespace

// ---------------------------------------------------------------------------

ConvLayer::ConvLayer(Tensor<float> weights, Tensor<float> bias, const ConvSettings& settings)
    : BaseLayer(LayerType::Conv), m_weights(std::move(weights)), m_bias(std::move(bias)), m_settings(settings)
{
    // The layout is [time][frequency][in][out]. Any other rank leaves the sizes unread, and
    // prepare then refuses the layer.
    if (m_weights.getRank() == 4)
    {
        m_kernelLength = m_weights.getDimension(0);
        m_kernelWidth = m_weights.getDimension(1);
        m_inputChannels = m_weights.getDimension(2);
        m_outputChannels = m_weights.getDimension(3);
    }
}

bool ConvLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget)
{
    if (inputs.size() != 1 || !validSettings(m_settings) || m_weights.getRank() != 4 || !m_weights.hasElements())
        return false;
    if (m_bias.getCount() != 0 && m_bias.getCount() < m_outputChannels)
        return false;
    const SliceStream& in = inputs[0];
    const int a = in.channels;
    if (a < 1)
        return false;
    int c = a;
    if (m_inputChannels == 1 && a != 1)
    {
        // Each input channel repeated to fill the kernel's output channels.
        if (m_outputChannels % a != 0)
            return false;
        // With 4 input and 8 output channels each input value is kept twice, so a stored slice and
        // a kernel row line up channel by channel.
        c = m_outputChannels;
    }
    else if (a != m_inputChannels)
        return false;
    // Slices spanned by the dilated kernel: length 3 with dilation 2 needs 5.
    const long long history = (long long)(m_kernelLength - 1) * m_settings.dilation + 1;
    if (history > std::numeric_limits<std::int32_t>::max() || in.framesPerSlice * m_settings.timeStride > kMaxRate)
        return false;
    m_historyLength = int(history);
    m_rows = in.rows;
    m_channelsIn = a;
    m_channelsKept = c;
    const long long ringCount = history * in.rows * c;
    if (ringCount > std::numeric_limits<std::int32_t>::max())
        return false;
    if (!budget.claim(m_history, {m_historyLength, in.rows, c}))
        return false;
    const int fout = in.rows / m_settings.frequencyStride;
    if (!budget.claim(m_output, {1, fout, m_outputChannels}))
        return false;
    // The per-channel form reads straight from the ring, so only the general form needs room for
    // gathered taps.
    const bool perChannel = a != 1 && m_inputChannels == 1;
    const long long width = (long long)m_kernelLength * m_kernelWidth * m_inputChannels;
    if (!perChannel && (width * fout > std::numeric_limits<std::int32_t>::max() ||
                        !budget.claim(m_columns, {fout, int(width)})))
        return false;
    out.rows = fout;
    out.channels = m_outputChannels;
    out.framesPerSlice = in.framesPerSlice * m_settings.timeStride;
    m_sliceCounter = 0;
    return true;
}

bool ConvLayer::push(const Tensor<float>& input, BaseLayer*)
{
    if (m_rows < 0 || !matches(input, m_rows, m_channelsIn))
        return false;
    const int t = input.getDimension(0);
    const int a = m_channelsIn, c = m_channelsKept, f = m_rows;
    const int e = c / a;
    bool reached = false;
    m_history.ensureUnique();
    for (int s = 0; s < t; ++s)
    {
        const int row = int(m_sliceCounter % m_historyLength);
        float* dst = m_history.data() + size_t(row) * size_t(f) * size_t(c);
        const float* src = input.data() + size_t(s) * size_t(f) * size_t(a);
        // For e of 2 or more each value is repeated side by side: channels p, q with e = 2 are
        // stored as p, p, q, q.
        if (e < 2)
            vec::move(src, dst, f * c);
        else
            for (int k = 0; k < f * a; ++k)
                vec::set(src[k], dst + size_t(k) * size_t(e), e);
        reached |= processTimeSlice(a);
        ++m_sliceCounter;
    }
    return reached;
}

// Computes one output slice from the ring, or none when the stride skips this input. The argument
// is the channel count before repetition, which together with m_inputChannels selects the
// per-channel or the general form. Returns forward's result, or false for a skipped slice.
bool ConvLayer::processTimeSlice(int a)
{
    // With timeStride 2 and timeOffset 1, slices 1, 3 and 5 give output; slice 0 has since = -1
    // and stops at the first test.
    const long long since = m_sliceCounter - m_settings.timeOffset;
    if (since < 0 || since % m_settings.timeStride != 0)
    {
        // A skipped slice sends no data, but a TransposedConvLayer that gets this call can send a
        // slice it has queued.
        triggerForward();
        return false;
    }
    const int f = m_rows, c = m_channelsKept, cout = m_outputChannels;
    const int fs = m_settings.frequencyStride;
    const int fout = f / fs;
    const int kf = m_kernelWidth, cin = m_inputChannels;
    m_output.ensureShape({1, fout, cout});
    m_output.ensureUnique();
    float* out = m_output.data();
    // The output starts as the bias or as zero because both forms below only add to it.
    if (m_bias.hasElements())
        for (int j = 0; j < fout; ++j)
            vec::move(m_bias.data(), out + size_t(j) * size_t(cout), cout);
    else
        vec::zero(out, fout * cout);
    const int pad = halfPad(kf, fs);
    const bool perChannel = a != 1 && cin == 1;
    const float* w = m_weights.data();
    auto ringSlice = [&](int i) {
        // i = 0 is the oldest tap and the last i the current slice. Length 3, dilation 2, history
        // 5 and counter 7 give rows 3, 0, 2, which hold slices 3, 5 and 7.
        const int row = int((m_sliceCounter + 1 + (long long)i * m_settings.dilation) % m_historyLength);
        return m_history.data() + size_t(row) * size_t(f) * size_t(c);
    };
    if (perChannel)
    {
        for (int i = 0; i < m_kernelLength; ++i)
        {
            const float* slice = ringSlice(i);
            for (int j = 0; j < fout; ++j)
            {
                const int s = j * fs - pad;
                // Taps outside the rows are left out, as if the input were zero there. For kf = 5,
                // stride 1 and 8 rows, pad is 2: output 0 has s = -2 and uses taps 2 to 4, output
                // 7 has s = 5 and uses taps 0 to 2.
                const int first = std::max(0, -s), last = std::min(kf - 1, f - 1 - s);
                for (int k = first; k <= last; ++k)
                    vec::mulAccumulate(w + (size_t(i) * size_t(kf) + size_t(k)) * size_t(cout),
                                           slice + size_t(s + k) * size_t(c), out + size_t(j) * size_t(cout), c);
            }
        }
    }
    else
    {
        // Gather each output bin's taps into a row, then one matrix product.
        const int width = m_kernelLength * kf * cin;
        m_columns.ensureUnique();
        float* cols = m_columns.data();
        for (int i = 0; i < m_kernelLength; ++i)
        {
            const float* slice = ringSlice(i);
            for (int j = 0; j < fout; ++j)
            {
                float* dst = cols + size_t(j) * size_t(width) + size_t(i) * size_t(kf) * size_t(cin);
                const int s = j * fs - pad;
                for (int k = 0; k < kf; ++k)
                {
                    // The zeros must be written, since m_columns still holds the taps gathered for
                    // an earlier slice.
                    if (s + k < 0 || s + k >= f)
                        vec::zero(dst + size_t(k) * size_t(cin), cin);
                    else
                        vec::move(slice + size_t(s + k) * size_t(c), dst + size_t(k) * size_t(cin), cin);
                }
            }
        }
        // Each row of cols follows the kernel's own [time][frequency][in] order, so the weights
        // serve as a width x cout matrix without rearranging.
        vec::gemmAccumulate(cols, width, w, cout, out, cout, fout, cout, width);
    }
    return forward(m_output);
}

void ConvLayer::reset()
{
    m_history.ensureUnique();
    m_history.zero();
    m_sliceCounter = 0;
}

// ---------------------------------------------------------------------------

SeparableChannelConvLayer::SeparableChannelConvLayer(Tensor<float> timeKernel, Tensor<float> frequencyKernel)
    : BaseLayer(LayerType::SeparableChannelConv), m_timeKernel(std::move(timeKernel)),
      m_frequencyKernel(std::move(frequencyKernel))
{
    m_timeTaps = m_timeKernel.getDimension(0);
    m_frequencyTaps = m_frequencyKernel.getDimension(0);
}

bool SeparableChannelConvLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget)
{
    if (inputs.size() != 1 || m_timeTaps < 1 || m_frequencyTaps < 1 || m_timeKernel.getCount() < m_timeTaps ||
        m_frequencyKernel.getCount() < m_frequencyTaps)
        return false;
    const SliceStream& in = inputs[0];
    if ((long long)m_timeTaps * in.rows * in.channels > std::numeric_limits<std::int32_t>::max())
        return false;
    if (!budget.claim(m_history, {m_timeTaps, in.rows, in.channels}) ||
        !budget.claim(m_timeFiltered, {1, in.rows, in.channels}) ||
        !budget.claim(m_output, {1, in.rows, in.channels}))
        return false;
    m_rows = in.rows;
    m_channels = in.channels;
    m_sliceCounter = 0;
    out = in;
    return true;
}

// Filters in two passes, time then frequency, using the same two one-dimensional kernels for every
// channel. This takes about kt + kf scaled copies of a slice instead of kt * kf.
bool SeparableChannelConvLayer::push(const Tensor<float>& input, BaseLayer*)
{
    if (m_rows < 0 || !matches(input, m_rows, m_channels))
        return false;
    const int t = input.getDimension(0);
    const int kt = m_timeTaps, kf = m_frequencyTaps, f = m_rows, c = m_channels;
    const int m = f * c;
    bool reached = false;
    m_history.ensureUnique();
    m_timeFiltered.ensureUnique();
    const float* tk = m_timeKernel.data();
    const float* fk = m_frequencyKernel.data();
    for (int s = 0; s < t; ++s)
    {
        auto ringRow = [&](long long r) { return m_history.data() + size_t(r % kt) * size_t(m); };
        vec::move(input.data() + size_t(s) * size_t(m), ringRow(m_sliceCounter), m);
        float* tf = m_timeFiltered.data();
        vec::mulC(ringRow(m_sliceCounter + kt - 1), tk[0], tf, m);
        for (int i = 1; i < kt; ++i)
            vec::addScaled(ringRow(m_sliceCounter + kt - 1 - i), tk[i], tf, m);
        m_output.ensureUnique();
        float* o = m_output.data();
        const int h = (kf - 1) / 2;
        // The centre tap overwrites o and so must come first; the other taps add to it.
        vec::mulC(tf, fk[h], o, m);
        for (int u = 0; u < kf; ++u)
        {
            if (u == h)
                continue;
            // For kf = 3, h is 1: tap 0 reads one bin above and tap 2 one bin below. With f = 4,
            // tap 0 covers g = 0..2 and tap 2 covers g = 1..3.
            const int shift = h - u;
            // Bins g with 0 <= g + shift < f.
            const int g0 = std::max(0, -shift), g1 = std::min(f, f - shift);
            if (g1 > g0)
                vec::addScaled(tf + size_t(g0 + shift) * size_t(c), fk[u], o + size_t(g0) * size_t(c),
                               (g1 - g0) * c);
        }
        // Slices before warmUp() still enter the ring and are filtered, but their output is not
        // sent.
        if (m_sliceCounter >= warmUp())
            reached |= forward(m_output);
        ++m_sliceCounter;
    }
    return reached;
}

void SeparableChannelConvLayer::reset()
{
    m_history.ensureUnique();
    m_history.zero();
    m_sliceCounter = 0;
}

// ---------------------------------------------------------------------------

DenseLayer::DenseLayer(Tensor<float> weights, Tensor<float> bias)
    : BaseLayer(LayerType::Dense), m_weights(std::move(weights)), m_bias(std::move(bias))
{
}

bool DenseLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget)
{
    if (inputs.size() != 1)
        return false;
    const SliceStream& in = inputs[0];
    const long long fc = (long long)in.rows * in.channels;
    // Each channel has its own rows x rows matrix: 3 rows and 2 channels need 18 weights and, if
    // there is a bias, 6 values for it.
    if (m_weights.getCount() < fc * in.rows || (m_bias.getCount() != 0 && m_bias.getCount() < fc))
        return false;
    if (!budget.claim(m_output, {1, in.rows, in.channels}))
        return false;
    m_rows = in.rows;
    m_channels = in.channels;
    out = in;
    return true;
}

bool DenseLayer::push(const Tensor<float>& input, BaseLayer*)
{
    if (m_rows < 0 || !matches(input, m_rows, m_channels))
        return false;
    const int t = input.getDimension(0), f = m_rows, c = m_channels;
    m_output.ensureShape(input.getShape());
    m_output.ensureUnique();
    m_output.zero();
    const float* w = m_weights.data();
    for (int s = 0; s < t; ++s)
    {
        const float* x = input.data() + size_t(s) * size_t(f) * size_t(c);
        float* o = m_output.data() + size_t(s) * size_t(f) * size_t(c);
        // Output row j sums every input row k within the same channel; channels do not mix.
        for (int j = 0; j < f; ++j)
            for (int k = 0; k < f; ++k)
                vec::mulAccumulate(w + (size_t(j) * size_t(f) + size_t(k)) * size_t(c), x + size_t(k) * size_t(c),
                                       o + size_t(j) * size_t(c), c);
        if (m_bias.hasElements())
            vec::addInPlace(m_bias.data(), o, f * c);
    }
    return forward(m_output);
}

// ---------------------------------------------------------------------------

TransposedConvLayer::TransposedConvLayer(Tensor<float> weights, Tensor<float> bias, int outputChannels,
                                         const ConvSettings& settings)
    : BaseLayer(LayerType::TransposedConv), m_weights(std::move(weights)), m_bias(std::move(bias)),
      m_settings(settings), m_outputChannels(outputChannels)
{
    // Here the last dimension is the input side and the third the output side, the reverse of
    // ConvLayer's layout.
    if (m_weights.getRank() == 4)
    {
        m_kernelLength = m_weights.getDimension(0);
        m_kernelWidth = m_weights.getDimension(1);
        m_kernelChannels = m_weights.getDimension(2);
        m_inputChannels = m_weights.getDimension(3);
    }
}

bool TransposedConvLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget)
{
    ConvSettings s = m_settings;
    // This layer does not use dilation, so the copy is given a valid one and the configured value
    // cannot fail the check.
    s.dilation = 1;
    if (inputs.size() != 1 || !validSettings(s) || m_weights.getRank() != 4 || !m_weights.hasElements() ||
        m_outputChannels < 1)
        return false;
    if (m_bias.getCount() != 0 && m_bias.getCount() < m_outputChannels)
        return false;
    const SliceStream& in = inputs[0];
    if (in.channels != m_inputChannels)
        return false;
    const bool perChannel = m_kernelChannels == 1 && m_outputChannels != 1;
    // In the per-channel form input and output counts must match; otherwise the kernel itself
    // carries the output channels.
    if (perChannel ? m_inputChannels != m_outputChannels : m_kernelChannels != m_outputChannels)
        return false;
    // The output must keep whole frames per slice.
    if (in.framesPerSlice % m_settings.timeStride != 0)
        return false;
    const long long fout = (long long)m_settings.frequencyStride * in.rows;
    // The stride can exceed the kernel length, and the ring still needs a row for each output
    // slice of one input.
    const long long ring = std::max(m_settings.timeStride, m_kernelLength);
    if (fout > std::numeric_limits<std::int32_t>::max() ||
        ring * fout * m_outputChannels > std::numeric_limits<std::int32_t>::max())
        return false;
    if (!budget.claim(m_accumulator, {int(ring), int(fout), m_outputChannels}))
        return false;
    if (!(m_kernelChannels == 1 && m_outputChannels != 1))
    {
        // The general form as one product per slice: [F, Cin] x [Cin, K Kf Cmid].
        const long long n = (long long)m_kernelLength * m_kernelWidth * m_kernelChannels;
        if (n * in.rows > std::numeric_limits<std::int32_t>::max() ||
            !budget.claim(m_weightsByInput, {m_inputChannels, int(n)}) || !budget.claim(m_products, {in.rows, int(n)}))
            return false;
        // Transposed once here so that push can form all taps of a slice with a single product.
        const float* w = m_weights.data();
        float* t = m_weightsByInput.data();
        for (long long r = 0; r < n; ++r)
            for (int ci = 0; ci < m_inputChannels; ++ci)
                t[size_t(ci) * size_t(n) + size_t(r)] = w[size_t(r) * size_t(m_inputChannels) + size_t(ci)];
    }
    // Room for the slices of one push and a trigger's worth more.
    if (!budget.take(2LL * m_settings.timeStride * fout * m_outputChannels))
        return false;
    m_outputQueue.reserve(2 * m_settings.timeStride);
    m_rows = in.rows;
    m_sliceCounter = 0;
    m_outputQueue.clear();
    out.rows = int(fout);
    out.channels = m_outputChannels;
    out.framesPerSlice = in.framesPerSlice / m_settings.timeStride;
    return true;
}

// Spreads each input slice over k output slices, with input rows fs output rows apart, then queues
// the slices that no later input can change. m_sliceCounter counts output slices here, so it moves
// by ts for each input slice.
bool TransposedConvLayer::push(const Tensor<float>& input, BaseLayer*)
{
    if (m_rows < 0 || !matches(input, m_rows, m_inputChannels))
        return false;
    const int t = input.getDimension(0);
    const int f = m_rows, cin = m_inputChannels, cout = m_outputChannels, cmid = m_kernelChannels;
    const int ts = m_settings.timeStride, fs = m_settings.frequencyStride;
    const int fout = fs * f, kf = m_kernelWidth, k = m_kernelLength;
    const int ring = std::max(ts, k);
    const int pad = halfPad(kf, fs);
    const bool perChannel = cmid == 1 && cout != 1;
    const size_t rowSize = size_t(fout) * size_t(cout);
    bool reached = false;
    m_accumulator.ensureUnique();
    float* acc = m_accumulator.data();
    const float* w = m_weights.data();
    for (int s = 0; s < t; ++s)
    {
        const float* x = input.data() + size_t(s) * size_t(f) * size_t(cin);
        const int n = k * kf * cmid;
        if (!perChannel)
        {
            m_products.ensureUnique();
            m_products.zero();
            vec::gemmAccumulate(x, cin, m_weightsByInput.data(), n, m_products.data(), n, f, n, cin);
        }
        for (int i = 0; i < k; ++i)
        {
            // Kernel row i lands i output slices after m_sliceCounter; contributions of successive
            // inputs overlap when k > ts.
            float* target = acc + size_t((m_sliceCounter + i) % ring) * rowSize;
            for (int b = 0; b < f; ++b)
            {
                const int u = b * fs - pad;
                // Clips to the output rows. For kf = 4, fs = 2, pad = 1 and fout = 8, input row 0
                // has u = -1 and writes rows 0..2, and input row 3 has u = 5 and writes rows 5..7.
                const int first = std::max(0, -u), last = std::min(kf - 1, fout - 1 - u);
                const float* xb = x + size_t(b) * size_t(cin);
                for (int q = first; q <= last; ++q)
                {
                    float* o = target + size_t(u + q) * size_t(cout);
                    if (perChannel)
                        vec::mulAccumulate(w + (size_t(i) * size_t(kf) + size_t(q)) * size_t(cin), xb, o, cin);
                    else
                        vec::addInPlace(m_products.data() + size_t(b) * size_t(n) +
                                            (size_t(i) * size_t(kf) + size_t(q)) * size_t(cmid),
                                        o, cmid);
                }
            }
        }
        // Drops the first timeOffset output slices. With ts = 2 and timeOffset = 3, counters 0, 2
        // and 4 give e = 0, 1 and 2, so output slice 3 is the first one queued.
        long long e = m_sliceCounter + ts - m_settings.timeOffset;
        e = std::clamp<long long>(e, 0, ts);
        for (long long q = 0; q < e; ++q)
        {
            Tensor<float>& slot = m_outputQueue.pushBack();
            slot.ensureShape({1, fout, cout});
            slot.ensureUnique();
            const float* row = acc + size_t((m_sliceCounter + ts - e + q) % ring) * rowSize;
            vec::move(row, slot.data(), int(rowSize));
            // Adding the bias to the copy, and not to the accumulator, counts it once however many
            // inputs overlap in the slice.
            if (m_bias.hasElements())
                for (int b = 0; b < fout; ++b)
                    vec::addInPlace(m_bias.data(), slot.data() + size_t(b) * size_t(cout), cout);
        }
        // Must follow the copy above. The rows just finished are cleared for reuse, while the k -
        // ts later rows keep sums that the next inputs add to. When ts >= k no such sums remain,
        // so the whole ring is cleared.
        if (ts < k)
            for (int j = 0; j < ts; ++j)
                vec::zero(acc + size_t((m_sliceCounter + j) % ring) * rowSize, int(rowSize));
        else
            m_accumulator.zero();
        m_sliceCounter += ts;
        reached |= forwardFromQueue();
    }
    return reached;
}

// Sends queued slices oldest first until forward returns true, and leaves the rest for the next
// push or trigger. A slice for which forward returns false is still used up, and the next one is
// tried at once.
bool TransposedConvLayer::forwardFromQueue()
{
    while (!m_outputQueue.empty())
    {
        m_sending = m_outputQueue.front();
        m_outputQueue.popFront();
        const bool reached = forward(m_sending);
        m_sending.clear();
        if (reached)
            return true;
    }
    return false;
}

// Queued slices go first, and the base's handling runs whether or not one was sent.
void TransposedConvLayer::triggerForward()
{
    forwardFromQueue();
    BaseLayer::triggerForward();
}

void TransposedConvLayer::reset()
{
    m_accumulator.ensureUnique();
    m_accumulator.zero();
    // The queue has to be emptied as well, or slices computed before the reset would be sent after
    // it.
    m_outputQueue.clear();
    m_sliceCounter = 0;
}
} // namespace velk::neural
