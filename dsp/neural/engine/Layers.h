#pragma once

// The streaming layer protocol: a layer receives slices [T, F, C] through
// push, computes, and pushes its result on to the layers that follow it.
//
// Before a layer runs, prepare() is told the shape and rate of each input
// slice stream; it checks that the layer can work on them, sizes its buffers
// and reports its own output stream. A layer that was not prepared, or that
// receives another shape than it was prepared for, refuses the push.

#include "dsp/neural/engine/Tensor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velk::neural
{
enum class LayerType : std::int32_t
{
    Input = 0,
    Output = 1,
    Conv = 2,
    TransposedConv = 3,
    ReLU = 4,
    ELU = 5,
    Sigmoid = 6,
    Norm = 7,
    Fixation = 8,
    Concat = 9,
    Control = 10,
    FillMask = 11,
    LeakyReLU = 12,
    Log = 13,
    Dense = 14,
    SeparableChannelConv = 15,
    PreNorm = 16,
    Softplus = 17,
    Arithmetic = 18,
    SelfAttention = 19,
    HardSigmoid = 20,
    FlatCenter = 21,
};

// One input or output stream of slices: rows x channels per slice, and how
// many model input frames one slice spans.
struct SliceStream
{
    int rows = 0;
    int channels = 0;
    long long framesPerSlice = 1;
};

// Working memory that preparing a graph may still claim, in floats.
struct WorkBudget
{
    long long remaining = 0;
    // Takes n floats from the budget; false when it does not hold them.
    bool take(long long n)
    {
        if (n < 0 || n > remaining)
            return false;
        remaining -= n;
        return true;
    }
    // Takes the tensor's floats, shapes it and zeroes it.
    bool claim(Tensor<float>& t, const TensorShape& shape);
};

class BaseLayer
{
public:
    explicit BaseLayer(LayerType type) : m_type(type) {}
    virtual ~BaseLayer() = default;
    BaseLayer(const BaseLayer&) = delete;
    BaseLayer& operator=(const BaseLayer&) = delete;

    // True when a tensor reached an output layer through this layer during
    // the call.
    virtual bool push(const Tensor<float>& input, BaseLayer* sender) = 0;
    virtual void reset() {}
    // Frames between a frame entering here and its effect leaving the model,
    // when one slice here spans a frames.
    virtual int measureLatency(int a);
    // A time step passed upstream without a slice.
    virtual void triggerForward();

    // Checks the input streams, sizes the buffers and sets out. False when the
    // layer cannot work on these inputs (or the budget runs out).
    virtual bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) = 0;
    // Frames per slice of the output, for a frames per slice at the input.
    virtual long long outputRate(long long a) const { return a; }
    // Frames this layer holds back, for a frames per slice at its input.
    virtual long long ownDelay(long long /*a*/) const { return 0; }

    // Appends this layer to source's successors.
    virtual void attachTo(BaseLayer& source) { source.m_successors.push_back(this); }

    LayerType getType() const noexcept { return m_type; }
    void setType(LayerType t) noexcept { m_type = t; }
    const std::vector<BaseLayer*>& getSuccessors() const noexcept { return m_successors; }
    std::vector<BaseLayer*>& successors() noexcept { return m_successors; }

protected:
    // push to every successor, OR of the results (every successor is called).
    bool forward(const Tensor<float>& t);
    // out = the one input; false unless there is exactly one.
    static bool singleInput(const std::vector<SliceStream>& inputs, SliceStream& out);
    // True when the shape is [T, rows, channels].
    static bool matches(const Tensor<float>& t, int rows, int channels) noexcept;

private:
    std::vector<BaseLayer*> m_successors;
    LayerType m_type;
};

// A FIFO of slices whose slots keep their blocks for reuse, so a steady
// stream allocates nothing.
class SliceQueue
{
public:
    int size() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }
    // The slot to fill at the back (its old block, if any, is still there).
    Tensor<float>& pushBack();
    Tensor<float>& front() noexcept { return m_slots[size_t(m_head)]; }
    void popFront() noexcept;
    void clear() noexcept
    {
        m_head = 0;
        m_count = 0;
    }
    void reserve(int n);

private:
    std::vector<Tensor<float>> m_slots;
    int m_head = 0;
    int m_count = 0;
};

class InputLayer : public BaseLayer
{
public:
    InputLayer() : BaseLayer(LayerType::Input) {}
    bool push(const Tensor<float>& input, BaseLayer* sender) override;
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;
};

class OutputLayer : public BaseLayer
{
public:
    OutputLayer() : BaseLayer(LayerType::Output) { m_collected.reserve(16); }
    bool push(const Tensor<float>& input, BaseLayer* sender) override;
    void reset() override { m_collected.clear(); }
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;

    const std::vector<Tensor<float>>& getCollected() const noexcept { return m_collected; }
    // Drops the collected tensors (the list keeps its room).
    void clearCollected() noexcept { m_collected.clear(); }

private:
    std::vector<Tensor<float>> m_collected;
};

// A layer with several inputs: slices wait in one queue per input until
// every input has delivered the slice of the same time step.
class BaseQueuedLayer : public BaseLayer
{
public:
    BaseQueuedLayer(LayerType type, std::vector<BaseLayer*> inputs);

    bool push(const Tensor<float>& input, BaseLayer* sender) override;
    // One slice per input, in input order.
    virtual bool push(const std::vector<Tensor<float>>& slices, const std::vector<BaseLayer*>& inputs) = 0;
    void reset() override;
    // Passes on one trigger per round of triggers from all inputs.
    void triggerForward() override;
    // Every input attaches the layer, once per time it is named.
    void attachTo(BaseLayer&) override {}
    void attachToInputs();

    bool forwardFromQueue();
    const std::vector<BaseLayer*>& getInputs() const noexcept { return m_inputs; }
    int pendingCount(int input) const { return m_queues[size_t(input)].pending.size(); }

protected:
    // Checks that every input runs at the first one's rate.
    static bool sameRates(const std::vector<SliceStream>& inputs);
    bool prepareQueues(const std::vector<SliceStream>& inputs, WorkBudget& budget);

    struct InputQueue
    {
        SliceQueue pending;
        BaseLayer* source = nullptr;
        int rows = -1;
        int channels = -1;
    };
    std::vector<BaseLayer*> m_inputs;
    std::vector<InputQueue> m_queues;
    std::vector<Tensor<float>> m_slices;
    long long m_triggers = 0;
};

class ArithmeticLayer : public BaseQueuedLayer
{
public:
    ArithmeticLayer(std::vector<BaseLayer*> inputs, int operation)
        : BaseQueuedLayer(LayerType::Arithmetic, std::move(inputs)), m_operation(operation)
    {
    }
    using BaseQueuedLayer::push;
    bool push(const std::vector<Tensor<float>>& slices, const std::vector<BaseLayer*>& inputs) override;
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;

private:
    int m_operation;
    Tensor<float> m_output;
};

class ConcatLayer : public BaseQueuedLayer
{
public:
    explicit ConcatLayer(std::vector<BaseLayer*> inputs) : BaseQueuedLayer(LayerType::Concat, std::move(inputs)) {}
    using BaseQueuedLayer::push;
    bool push(const std::vector<Tensor<float>>& slices, const std::vector<BaseLayer*>& inputs) override;
    bool prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget) override;

private:
    Tensor<float> m_output;
};
} // namespace velk::neural
