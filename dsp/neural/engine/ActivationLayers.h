/*
 * Splits the work between a base class that owns the buffers and the control flow and subclasses
 * that supply only the curve. The base's push hands apply raw pointers and an element count, so a
 * subclass needs no knowledge of shape or slices. Layers without parameters come from a macro,
 * while those that hold a slope are written out.
 */
#pragma once

// Element-wise activation layers: one fixed function over every element,
// written into the layer's own tensor and pushed on at once.

#include "dsp/neural/engine/Layers.h"

namespace velk::neural
{
class ElementwiseLayer : public BaseLayer
{
public:
    using BaseLayer::BaseLayer;
    bool push(const Tensor<float>& input, BaseLayer* sender) override;
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;

protected:
    // out and scratch hold n elements.
    virtual void apply(const float* in, float* out, float* scratch, int n) const = 0;

private:
    // Members rather than locals, so that successive pushes can reuse them; apply may overwrite
    // either at any step.
    Tensor<float> m_output, m_scratch;
};

// Name must also be an enumerator of LayerType, because it forms both the class name and the type
// tag given to the base.
#define VELK_NEURAL_ACTIVATION(Name)                                                                                   \
    class Name##Layer : public ElementwiseLayer                                                                        \
    {                                                                                                                  \
    public:                                                                                                            \
        Name##Layer() : ElementwiseLayer(LayerType::Name) {}                                                           \
                                                                                                                       \
    protected:                                                                                                         \
        void apply(const float* in, float* out, float* scratch, int n) const override;                                 \
    };

VELK_NEURAL_ACTIVATION(ReLU)
VELK_NEURAL_ACTIVATION(ELU)
VELK_NEURAL_ACTIVATION(Sigmoid)
VELK_NEURAL_ACTIVATION(Log)
VELK_NEURAL_ACTIVATION(Softplus)
VELK_NEURAL_ACTIVATION(HardSigmoid)
#undef VELK_NEURAL_ACTIVATION

class LeakyReLULayer : public ElementwiseLayer
{
public:
    explicit LeakyReLULayer(float slope) : ElementwiseLayer(LayerType::LeakyReLU), m_slope(slope) {}

protected:
    void apply(const float* in, float* out, float* scratch, int n) const override;

private:
    // Factor for negative input only: 0.1 turns -2 into -0.2.
    float m_slope;
};

class FlatCenterLayer : public ElementwiseLayer
{
public:
    explicit FlatCenterLayer(float centerSlope) : ElementwiseLayer(LayerType::FlatCenter), m_centerSlope(centerSlope) {}

protected:
    void apply(const float* in, float* out, float* scratch, int n) const override;

private:
    // Gain around zero; for a slope s below 1 it holds up to |x| = 1 / (1 - s), which is 1.25 for
    // 0.2.
    float m_centerSlope;
};
} // namespace velk::neural
