/*
 * Implements layers that weight recent slices, apply stored scales and shifts, level a slice by
 * recent loudness, add a control value or pass input on. Where a layer has weights, prepare checks
 * that they are large enough for the stream before push may read them. Layers that keep m_rows set
 * it only after those checks, and their push refuses input while it is negative. The two layers
 * with history find their place in it from m_sliceCounter, so counter and ring are reset together.
 */
#include "dsp/neural/engine/ContextLayers.h"

#include "core/vector/DspOps.h"
#include "core/vector/VectorOps.h"
#include "core/vector/LayerOps.h"

#include <cmath>
#include <limits>

namespace velk::neural
{
namespace
{
size_t sliceOffset(int t, int rows, int channels)
{
    return size_t(t) * size_t(rows) * size_t(channels);
}
} // namespace

SelfAttentionLayer::SelfAttentionLayer(Tensor<float> projection, Tensor<float> bias, Tensor<float> contextWeights,
                                       int outputDelay)
    : BaseLayer(LayerType::SelfAttention), m_projection(std::move(projection)),
      m_contextWeights(std::move(contextWeights)), m_bias(std::move(bias)), m_outputDelay(outputDelay)
{
    // A length of 0 switches the context path off, and push then projects the input slice
    // directly.
    m_contextLength = m_contextWeights.hasElements() ? m_contextWeights.getDimension(0) : 0;
}

bool SelfAttentionLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget)
{
    if (!singleInput(inputs, out) || m_outputDelay < 0)
        return false;
    const long long f = out.rows, c = out.channels;
    if (m_projection.getCount() < c * c || m_bias.getCount() < f * c)
        return false;
    if (m_contextLength > 0)
    {
        if (m_contextWeights.getCount() < (long long)m_contextLength * c ||
            (long long)m_contextLength * f * c > std::numeric_limits<std::int32_t>::max() ||
            !budget.claim(m_history, {m_contextLength, int(f), int(c)}) ||
            !budget.claim(m_context, {int(f), int(c)}))
            return false;
    }
    if (!budget.claim(m_output, {1, int(f), int(c)}))
        return false;
    m_rows = int(f);
    m_channels = int(c);
    m_sliceCounter = 0;
    return true;
}

bool SelfAttentionLayer::push(const Tensor<float>& input, BaseLayer*)
{
    if (m_rows < 0 || !matches(input, m_rows, m_channels))
        return false;
    const int t = input.getDimension(0), f = m_rows, c = m_channels, m = f * c;
    const int l = m_contextLength;
    const bool delayed = m_outputDelay > 0;
    // With a delay each slice is sent on its own, so the tensor holds one; without it all t slices
    // leave in one forward.
    m_output.ensureShape({delayed ? 1 : t, f, c});
    bool reached = false;
    if (l > 0)
    {
        m_history.ensureUnique();
        m_context.ensureUnique();
    }
    for (int s = 0; s < t; ++s)
    {
        // Repeated for each slice because, with a delay, forward has been given this tensor since
        // the last write.
        m_output.ensureUnique();
        float* o = m_output.data() + (delayed ? 0 : sliceOffset(s, f, c));
        // The bias has to be laid down first, since gemmAccumulate below adds to what o already
        // holds.
        vec::move(m_bias.data(), o, m);
        const float* x = input.data() + sliceOffset(s, f, c);
        if (l > 0)
        {
            float* ctx = m_context.data();
            vec::zero(ctx, m);
            // The current slice is stored before the sum, which includes it as its newest term.
            vec::move(x, m_history.data() + sliceOffset(int(m_sliceCounter % l), f, c), m);
            const float* cw = m_contextWeights.data();
            for (int k = 1; k <= l; ++k)
            {
                // k = 1 reads the oldest slice and k = l the current one. With l = 4 and
                // m_sliceCounter = 5, k = 1..4 reads rows 2, 3, 0, 1, which hold slices 2, 3, 4,
                // 5.
                const float* h = m_history.data() + sliceOffset(int((m_sliceCounter + k) % l), f, c);
                for (int b = 0; b < f; ++b)
                    vec::mulAccumulate(cw + size_t(k - 1) * size_t(c), h + size_t(b) * size_t(c),
                                           ctx + size_t(b) * size_t(c), c);
            }
            x = ctx;
        }
        vec::gemmAccumulate(x, c, m_projection.data(), c, o, c, f, c, c);
        // Early slices still fill the history but their output is dropped: with m_outputDelay = 2,
        // slices 0 and 1 send nothing and slice 2 is the first out.
        if (delayed && m_sliceCounter >= m_outputDelay)
            reached |= forward(m_output);
        ++m_sliceCounter;
    }
    if (!delayed)
        reached |= forward(m_output);
    return reached;
}

void SelfAttentionLayer::reset()
{
    // The first l - 1 sums after a reset read rows not yet rewritten, so these must be zero and
    // not old slices.
    m_history.ensureUnique();
    m_history.zero();
    m_sliceCounter = 0;
}

NormLayer::NormLayer(Tensor<float> shift, Tensor<float> scale)
    : BaseLayer(LayerType::Norm), m_shift(std::move(shift)), m_scale(std::move(scale))
{
}

bool NormLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget)
{
    if (!singleInput(inputs, out) || m_shift.getCount() < out.channels || m_scale.getCount() < out.channels ||
        !budget.claim(m_output, {1, out.rows, out.channels}))
        return false;
    m_rows = out.rows;
    m_channels = out.channels;
    return true;
}

bool NormLayer::push(const Tensor<float>& input, BaseLayer*)
{
    if (m_rows < 0 || !matches(input, m_rows, m_channels))
        return false;
    m_output.ensureShape(input.getShape());
    m_output.ensureUnique();
    // Slices and rows are run together as one list of rows, since the same C scales and shifts
    // apply to each.
    const int rows = input.getDimension(0) * m_rows, c = m_channels;
    for (int r = 0; r < rows; ++r)
        vec::mulAdd(input.data() + size_t(r) * size_t(c), m_scale.data(), m_shift.data(),
                        m_output.data() + size_t(r) * size_t(c), c);
    return forward(m_output);
}

// Takes scale before shift, the reverse of NormLayer; both are Tensor<float>, so a swap would
// compile.
FixationLayer::FixationLayer(Tensor<float> scale, Tensor<float> shift)
    : BaseLayer(LayerType::Fixation), m_scale(std::move(scale)), m_shift(std::move(shift))
{
}

bool FixationLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget)
{
    if (!singleInput(inputs, out))
        return false;
    const long long m = (long long)out.rows * out.channels;
    if (m_scale.getCount() < m || m_shift.getCount() < m || !budget.claim(m_output, {1, out.rows, out.channels}))
        return false;
    m_rows = out.rows;
    m_channels = out.channels;
    return true;
}

bool FixationLayer::push(const Tensor<float>& input, BaseLayer*)
{
    if (m_rows < 0 || !matches(input, m_rows, m_channels))
        return false;
    m_output.ensureShape(input.getShape());
    m_output.ensureUnique();
    const int m = m_rows * m_channels;
    for (int s = 0; s < input.getDimension(0); ++s)
        vec::mulAdd(input.data() + size_t(s) * size_t(m), m_scale.data(), m_shift.data(),
                        m_output.data() + size_t(s) * size_t(m), m);
    return forward(m_output);
}

PreNormLayer::PreNormLayer(Tensor<float> weights) : BaseLayer(LayerType::PreNorm), m_weights(std::move(weights))
{
    m_levelCount = m_weights.hasElements() ? m_weights.getDimension(0) : 0;
}

bool PreNormLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget)
{
    // At least one level is needed because push takes the slice counter modulo m_levelCount.
    if (!singleInput(inputs, out) || m_levelCount < 1 || m_weights.getCount() < m_levelCount ||
        !budget.claim(m_levels, {m_levelCount}) || !budget.claim(m_output, {1, out.rows, out.channels}))
        return false;
    m_rows = out.rows;
    m_channels = out.channels;
    m_sliceCounter = 0;
    return true;
}

bool PreNormLayer::push(const Tensor<float>& input, BaseLayer*)
{
    if (m_rows < 0 || !matches(input, m_rows, m_channels))
        return false;
    m_output.ensureShape(input.getShape());
    m_output.ensureUnique();
    m_levels.ensureUnique();
    const int m = m_rows * m_channels, n = m_levelCount;
    const float* w = m_weights.data();
    float* levels = m_levels.data();
    const float root = std::sqrt(float(m));
    for (int s = 0; s < input.getDimension(0); ++s)
    {
        const float* x = input.data() + size_t(s) * size_t(m);
        // Root mean square of the slice: four values of 0.5 have norm 1 and root 2, giving 0.5.
        // The test on m avoids 0 / 0.
        const float r = m > 0 ? vec::normL2(x, m) / root : 0.0f;
        const int idx = int(m_sliceCounter % n);
        // The first slice fills all levels, so d starts at its level times the sum of the weights
        // instead of building up from zeros.
        if (m_sliceCounter == 0)
            vec::set(r, levels, n);
        else
            levels[idx] = r;
        // Two dot products walk the ring from idx with wrap-around: for n = 4 and idx = 1, w[0..2]
        // meet levels[1..3] and w[3] meets levels[0].
        const float d = vec::dot(w, levels + idx, n - idx) + vec::dot(w + (n - idx), levels, idx);
        // The 0.001 keeps the divisor from being zero on silence: with d = 0 the gain is 1000 and
        // zero samples stay zero.
        vec::mulC(x, 1.0f / (d + 0.001f), m_output.data() + size_t(s) * size_t(m), m);
        ++m_sliceCounter;
    }
    return forward(m_output);
}

void PreNormLayer::reset()
{
    // Counter 0 makes the next slice refill every level, so nothing from before the reset enters
    // d.
    m_sliceCounter = 0;
    m_levels.ensureUnique();
    m_levels.zero();
}

bool ControlLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget)
{
    return singleInput(inputs, out) && budget.claim(m_output, {1, out.rows, out.channels});
}

bool ControlLayer::push(const Tensor<float>& input, BaseLayer*)
{
    m_output.ensureShape(input.getShape());
    m_output.ensureUnique();
    vec::addC(input.data(), m_controlValue, m_output.data(), input.getCount());
    return forward(m_output);
}

bool FillMaskLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget&)
{
    // Nothing is claimed because push forwards the input tensor itself.
    return singleInput(inputs, out);
}
} // namespace velk::neural
