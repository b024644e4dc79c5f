#pragma once

// Causal context with channel projection, fixed normalisations, the running
// level normaliser, the run-time control offset and the pass-on layer.

#include "dsp/neural/engine/Layers.h"

namespace velk::neural
{
class SelfAttentionLayer : public BaseLayer
{
public:
    // projection C x C [in][out]; bias F x C; contextWeights empty or [L, C].
    SelfAttentionLayer(Tensor<float> projection, Tensor<float> bias, Tensor<float> contextWeights, int outputDelay);

    bool push(const Tensor<float>& input, BaseLayer* sender) override;
    void reset() override;
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;
    long long ownDelay(long long a) const override { return a * m_outputDelay; }

private:
    Tensor<float> m_projection, m_contextWeights, m_bias, m_history, m_context, m_output;
    int m_outputDelay = 0;
    int m_contextLength = 0;
    long long m_sliceCounter = 0;
    int m_rows = -1, m_channels = 0;
};

class NormLayer : public BaseLayer
{
public:
    // shift and scale: C values each.
    NormLayer(Tensor<float> shift, Tensor<float> scale);
    bool push(const Tensor<float>& input, BaseLayer* sender) override;
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;

private:
    Tensor<float> m_shift, m_scale, m_output;
    int m_rows = -1, m_channels = 0;
};

class FixationLayer : public BaseLayer
{
public:
    // scale and shift: F x C values each.
    FixationLayer(Tensor<float> scale, Tensor<float> shift);
    bool push(const Tensor<float>& input, BaseLayer* sender) override;
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;

private:
    Tensor<float> m_scale, m_shift, m_output;
    int m_rows = -1, m_channels = 0;
};

class PreNormLayer : public BaseLayer
{
public:
    // N = weights' first dimension level weights.
    explicit PreNormLayer(Tensor<float> weights);
    bool push(const Tensor<float>& input, BaseLayer* sender) override;
    void reset() override;
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;

private:
    Tensor<float> m_weights, m_levels, m_output;
    long long m_sliceCounter = 0;
    int m_levelCount = 0;
    int m_rows = -1, m_channels = 0;
};

class ControlLayer : public BaseLayer
{
public:
    ControlLayer() : BaseLayer(LayerType::Control) {}
    bool push(const Tensor<float>& input, BaseLayer* sender) override;
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;

    // Set by the owner between pushes; reset leaves it.
    void setControlValue(float v) noexcept { m_controlValue = v; }
    float getControlValue() const noexcept { return m_controlValue; }

private:
    float m_controlValue = 0.0f;
    Tensor<float> m_output;
};

class FillMaskLayer : public BaseLayer
{
public:
    FillMaskLayer() : BaseLayer(LayerType::FillMask) {}
    bool push(const Tensor<float>& input, BaseLayer*) override { return forward(input); }
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;
};
} // namespace velk::neural
