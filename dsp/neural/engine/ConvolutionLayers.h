#pragma once

// Weighted layers: causal time-frequency convolution, separable scalar
// filtering and a per-channel map across frequency bins. Layers that look at
// the past keep ring buffers of the slices they have seen.

#include "dsp/neural/engine/Layers.h"

#include <algorithm>

namespace velk::neural
{
struct ConvSettings
{
    int timeStride = 1;
    int frequencyStride = 1;
    int dilation = 1;
    int timeOffset = 0;
};

class ConvLayer : public BaseLayer
{
public:
    // weights [K, Kf, Cin, Cout]; bias empty or at least Cout values.
    ConvLayer(Tensor<float> weights, Tensor<float> bias, const ConvSettings& settings);

    bool push(const Tensor<float>& input, BaseLayer* sender) override;
    void reset() override;
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;
    long long outputRate(long long a) const override { return a * m_settings.timeStride; }
    long long ownDelay(long long a) const override { return a * m_settings.timeOffset; }

    bool processTimeSlice(int a);

private:
    Tensor<float> m_weights, m_bias, m_history, m_output;
    // The general form's taps of every output bin, one row per bin.
    Tensor<float> m_columns;
    ConvSettings m_settings;
    long long m_sliceCounter = 0;
    int m_kernelLength = 0, m_historyLength = 0, m_kernelWidth = 0, m_inputChannels = 0, m_outputChannels = 0;
    // Prepared input and ring layout: F rows, a channels in, c channels kept.
    int m_rows = -1, m_channelsIn = 0, m_channelsKept = 0;
};

class SeparableChannelConvLayer : public BaseLayer
{
public:
    SeparableChannelConvLayer(Tensor<float> timeKernel, Tensor<float> frequencyKernel);

    bool push(const Tensor<float>& input, BaseLayer* sender) override;
    void reset() override;
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;
    // The slices of the warm-up are held back.
    long long ownDelay(long long a) const override { return a * warmUp(); }

private:
    int warmUp() const noexcept { return (m_timeTaps + 1) / 2 - 1; }

    Tensor<float> m_timeKernel, m_frequencyKernel, m_output, m_history, m_timeFiltered;
    long long m_sliceCounter = 0;
    int m_timeTaps = 0, m_frequencyTaps = 0;
    int m_rows = -1, m_channels = 0;
};

class DenseLayer : public BaseLayer
{
public:
    // weights F x F x C as [output bin][input bin][channel]; bias empty or F x C.
    DenseLayer(Tensor<float> weights, Tensor<float> bias);

    bool push(const Tensor<float>& input, BaseLayer* sender) override;
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;

private:
    Tensor<float> m_weights, m_bias, m_output;
    int m_rows = -1, m_channels = 0;
};

class TransposedConvLayer : public BaseLayer
{
public:
    // weights [K, Kf, Cmid, Cin]; outputChannels Cout; bias empty or >= Cout.
    TransposedConvLayer(Tensor<float> weights, Tensor<float> bias, int outputChannels, const ConvSettings& settings);

    bool push(const Tensor<float>& input, BaseLayer* sender) override;
    void reset() override;
    void triggerForward() override;
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;
    // A stride below 1 never passes prepare; it counts as 1 here.
    long long outputRate(long long a) const override { return a / std::max(1, m_settings.timeStride); }
    long long ownDelay(long long a) const override
    {
        return m_settings.timeOffset * a / std::max(1, m_settings.timeStride);
    }

    bool forwardFromQueue();
    int queuedSlices() const noexcept { return m_outputQueue.size(); }

private:
    Tensor<float> m_weights, m_bias, m_accumulator, m_sending;
    // General form: weights as [Cin][K x Kf x Cmid] and one slice's products.
    Tensor<float> m_weightsByInput, m_products;
    SliceQueue m_outputQueue;
    ConvSettings m_settings;
    long long m_sliceCounter = 0;
    int m_kernelLength = 0, m_kernelWidth = 0, m_kernelChannels = 0, m_inputChannels = 0, m_outputChannels = 0;
    int m_rows = -1;
};
} // namespace velk::neural
