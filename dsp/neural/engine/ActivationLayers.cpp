/*
 * Runs every element-wise layer through one shared push, which sizes two buffers, calls the
 * subclass's apply and forwards the result. Each apply builds its curve from whole-vector steps,
 * with out often serving as working space until the last step.
 */
#include "dsp/neural/engine/ActivationLayers.h"

#include "core/vector/DspOps.h"
#include "core/vector/VectorOps.h"
#include "core/vector/LayerOps.h"

namespace velk::neural
{
bool ElementwiseLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget)
{
    if (inputs.size() != 1)
        return false;
    out = inputs[0];
    const TensorShape shape{1, out.rows, out.channels};
    // The factor 2 pays for output and scratch together.
    if (!budget.take(2 * shape.count()))
        return false;
    m_output.ensureShape(shape);
    m_scratch.ensureShape(shape);
    return true;
}

bool ElementwiseLayer::push(const Tensor<float>& input, BaseLayer*)
{
    // A push may hold more slices than the one prepare sized for, so both buffers follow the
    // input's shape.
    m_output.ensureShape(input.getShape());
    m_output.ensureUnique();
    m_scratch.ensureShape(input.getShape());
    m_scratch.ensureUnique();
    apply(input.data(), m_output.data(), m_scratch.data(), input.getCount());
    return forward(m_output);
}

void ReLULayer::apply(const float* in, float* out, float*, int n) const
{
    vec::thresholdBelow(in, 0.0f, out, n);
}

void ELULayer::apply(const float* in, float* out, float* scratch, int n) const
{
    // Adds e^min(x, 0) - 1 to max(x, 0): x = 2 gives 0 + 2, x = -1 gives about -0.632 + 0.
    vec::thresholdAbove(in, 0.0f, out, n);
    vec::exp(out, scratch, n);
    vec::addC(scratch, -1.0f, out, n);
    vec::thresholdBelow(in, 0.0f, scratch, n);
    vec::add(scratch, out, out, n);
}

void SigmoidLayer::apply(const float* in, float* out, float* scratch, int n) const
{
    // Limiting x to -10..10 keeps exp finite, so e^x / (1 + e^x) cannot become infinity over
    // infinity.
    vec::thresholdBelow(in, -10.0f, out, n);
    vec::thresholdAbove(out, 10.0f, out, n);
    vec::exp(out, scratch, n);
    vec::addC(scratch, 1.0f, out, n);
    vec::div(scratch, out, out, n);
}

void LeakyReLULayer::apply(const float* in, float* out, float* scratch, int n) const
{
    vec::thresholdBelow(in, 0.0f, out, n);
    vec::thresholdAbove(in, 0.0f, scratch, n);
    vec::addScaled(scratch, m_slope, out, n);
}

void LogLayer::apply(const float* in, float* out, float*, int n) const
{
    // The floor keeps zero and negative input out of ln; the lowest output is about -6.91.
    vec::thresholdBelow(in, 0.001f, out, n);
    vec::ln(out, out, n);
}

void SoftplusLayer::apply(const float* in, float* out, float*, int n) const
{
    vec::exp(in, out, n);
    vec::addC(out, 1.0f, out, n);
    vec::ln(out, out, n);
}

void HardSigmoidLayer::apply(const float* in, float* out, float* scratch, int n) const
{
    vec::mulC(in, 1.0f / 6.0f, out, n);
    vec::addC(out, 0.5f, scratch, n);
    vec::thresholdBelow(scratch, 0.0f, out, n);
    vec::thresholdAbove(out, 1.0f, out, n);
}

void FlatCenterLayer::apply(const float* in, float* out, float* scratch, int n) const
{
    // With slope 0.1, x = 0.5 gives 0.05, x = 3 gives max(0.3, 2) = 2 and x = -3 gives min(-0.3,
    // -2) = -2.
    vec::mulC(in, m_centerSlope, out, n);
    vec::addC(in, -1.0f, scratch, n);
    vec::maxEvery(out, scratch, out, n);
    vec::addC(in, 1.0f, scratch, n);
    vec::minEvery(out, scratch, out, n);
}
} // namespace velk::neural
