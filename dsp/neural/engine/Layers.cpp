/*
 * Moves slices through the layer graph: fan-out to successors, slice queues, and the layers that
 * join several inputs. Data travels depth first: a push computes, then calls push on each
 * successor before returning, and the bool that comes back tells whether an output layer was
 * reached. Joining layers keep one SliceQueue per input and run a step once every queue holds a
 * slice. Their prepare must succeed first, because it sets the row and channel counts that push
 * compares with.
 */
#include "dsp/neural/engine/Layers.h"

#include "core/vector/VectorOps.h"

#include <algorithm>
#include <limits>

namespace velk::neural
{
// Takes the slowest path, not the sum of all paths. With timeStride 2 and timeOffset 1 at a = 1, a
// ConvLayer holds 1 frame and hands on a = 2; a second one with timeOffset 1 then holds 2, giving
// 3.
int BaseLayer::measureLatency(int a)
{
    long long largest = 0;
    const long long next = outputRate(a);
    for (BaseLayer* s : m_successors)
        largest = std::max<long long>(largest, s->measureLatency(int(next)));
    return int(std::min<long long>(ownDelay(a) + largest, std::numeric_limits<int>::max()));
}

void BaseLayer::triggerForward()
{
    for (BaseLayer* s : m_successors)
        s->triggerForward();
}

bool BaseLayer::forward(const Tensor<float>& t)
{
    bool reached = false;
    // The |= evaluates push even when reached is already true; a short-circuiting || would starve
    // the later successors.
    for (BaseLayer* s : m_successors)
        reached |= s->push(t, this);
    return reached;
}

bool WorkBudget::claim(Tensor<float>& t, const TensorShape& shape)
{
    // The budget is charged before any memory is touched, so a refused shape leaves the tensor as
    // it was.
    if (!take(shape.count()))
        return false;
    t.ensureShape(shape);
    t.ensureUnique();
    t.zero();
    return true;
}

bool BaseLayer::singleInput(const std::vector<SliceStream>& inputs, SliceStream& out)
{
    if (inputs.size() != 1)
        return false;
    out = inputs[0];
    return true;
}

bool BaseLayer::matches(const Tensor<float>& t, int rows, int channels) noexcept
{
    // Rank is tested before the dimensions are read. The first dimension stays free, so one push
    // may carry several time slices.
    return t.getRank() == 3 && t.getDimension(1) == rows && t.getDimension(2) == channels;
}

Tensor<float>& SliceQueue::pushBack()
{
    // Growing first also keeps the modulo below from dividing by zero: an empty queue goes to 4
    // slots, a full one doubles. The returned reference holds only until the next growth.
    if (m_count == int(m_slots.size()))
        reserve(std::max(4, 2 * m_count));
    // The ring wraps: with 4 slots, head 3 and 2 waiting, the new slice goes to slot 1.
    Tensor<float>& slot = m_slots[size_t((m_head + m_count) % int(m_slots.size()))];
    ++m_count;
    return slot;
}

void SliceQueue::popFront() noexcept
{
    if (m_count == 0)
        return;
    // Only the head moves; the popped slot keeps its tensor for a later pushBack.
    m_head = (m_head + 1) % int(m_slots.size());
    --m_count;
}

void SliceQueue::reserve(int n)
{
    if (n <= int(m_slots.size()))
        return;
    // Slots in queue order first, then the idle ones with their blocks.
    std::vector<Tensor<float>> slots;
    slots.reserve(size_t(n));
    const int size = int(m_slots.size());
    // With 4 slots and head 3 the order becomes 3, 0, 1, 2, which is why the head restarts at 0.
    for (int i = 0; i < size; ++i)
        slots.push_back(std::move(m_slots[size_t((m_head + i) % size)]));
    slots.resize(size_t(n));
    m_slots = std::move(slots);
    m_head = 0;
}

bool InputLayer::push(const Tensor<float>& input, BaseLayer*)
{
    return forward(input);
}

bool InputLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget&)
{
    return singleInput(inputs, out);
}

bool OutputLayer::push(const Tensor<float>& input, BaseLayer*)
{
    m_collected.push_back(input);
    // This is the true that the OR in forward carries back up to the first caller.
    return true;
}

bool OutputLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget&)
{
    return singleInput(inputs, out);
}

BaseQueuedLayer::BaseQueuedLayer(LayerType type, std::vector<BaseLayer*> inputs)
    : BaseLayer(type), m_inputs(std::move(inputs))
{
    // Sized from m_inputs, since the parameter has been moved from. An input named twice gets two
    // queues.
    m_queues.resize(m_inputs.size());
    for (size_t i = 0; i < m_inputs.size(); ++i)
        m_queues[i].source = m_inputs[i];
    m_slices.resize(m_inputs.size());
}

void BaseQueuedLayer::attachToInputs()
{
    for (BaseLayer* in : m_inputs)
        in->successors().push_back(this);
}

bool BaseQueuedLayer::push(const Tensor<float>& input, BaseLayer* sender)
{
    // A sender named several times feeds the emptiest of its queues, so that
    // each of its queues receives every slice once.
    InputQueue* queue = nullptr;
    // The strict < keeps the first of equal queues. For a sender named twice, the first call fills
    // queue 0 and the second finds queue 1 shorter, which completes the step.
    for (InputQueue& q : m_queues)
        if (q.source == sender && (queue == nullptr || q.pending.size() < queue->pending.size()))
            queue = &q;
    if (queue == nullptr || queue->rows < 0 || !matches(input, queue->rows, queue->channels))
        return false;
    const int t = input.getDimension(0);
    const int n = queue->rows * queue->channels;
    for (int i = 0; i < t; ++i)
    {
        // Slices are copied one by one, because the sender may overwrite its output tensor before
        // the other inputs catch up.
        Tensor<float>& slot = queue->pending.pushBack();
        slot.ensureShape({1, queue->rows, queue->channels});
        slot.ensureUnique();
        vec::move(input.data() + size_t(i) * size_t(n), slot.data(), n);
    }
    return forwardFromQueue();
}

bool BaseQueuedLayer::forwardFromQueue()
{
    int m = std::numeric_limits<int>::max();
    for (const InputQueue& q : m_queues)
        m = std::min(m, q.pending.size());
    // Also ends the call when an input is still behind, so false here can simply mean waiting. The
    // empty test keeps the initial maximum from being used as a step count.
    if (m_queues.empty() || m == 0)
        return false;
    bool reached = false;
    // Queues holding 3 and 1 slices give one step and keep 2 and 0.
    for (int step = 0; step < m; ++step)
    {
        for (size_t i = 0; i < m_queues.size(); ++i)
        {
            m_slices[i] = m_queues[i].pending.front();
            m_queues[i].pending.popFront();
        }
        reached |= push(m_slices, m_inputs);
        // Give the blocks back to their queue slots.
        for (Tensor<float>& s : m_slices)
            s.clear();
    }
    return reached;
}

void BaseQueuedLayer::reset()
{
    // Rows and channels stay set, so the layer accepts pushes after a reset without another
    // prepare.
    for (InputQueue& q : m_queues)
        q.pending.clear();
    m_triggers = 0;
}

void BaseQueuedLayer::triggerForward()
{
    // Each input passes on the same time step's trigger; forward it once.
    if (m_queues.empty() || ++m_triggers % (long long)m_queues.size() != 0)
        return;
    BaseLayer::triggerForward();
}

bool BaseQueuedLayer::sameRates(const std::vector<SliceStream>& inputs)
{
    for (const SliceStream& s : inputs)
        if (s.framesPerSlice != inputs[0].framesPerSlice)
            return false;
    return true;
}

bool BaseQueuedLayer::prepareQueues(const std::vector<SliceStream>& inputs, WorkBudget& budget)
{
    if (inputs.empty() || inputs.size() != m_queues.size() || !sameRates(inputs))
        return false;
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        // A few slices of room per queue; more only while inputs line up.
        if (!budget.take(4LL * inputs[i].rows * inputs[i].channels))
            return false;
        // Setting the shape is what opens the queue to push, which refuses while rows is negative.
        m_queues[i].rows = inputs[i].rows;
        m_queues[i].channels = inputs[i].channels;
        m_queues[i].pending.reserve(4);
    }
    return true;
}

bool ArithmeticLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget)
{
    if (!prepareQueues(inputs, budget))
        return false;
    const long long n = (long long)inputs[0].rows * inputs[0].channels;
    // Operands are compared by float count, not by shape: push pairs values by flat position and
    // reads n of them from each. Surplus values of a larger operand are ignored.
    for (const SliceStream& s : inputs)
        if ((long long)s.rows * s.channels < n)
            return false;
    if (!budget.take(n))
        return false;
    m_output.ensureShape({1, inputs[0].rows, inputs[0].channels});
    out = inputs[0];
    return true;
}

bool ArithmeticLayer::push(const std::vector<Tensor<float>>& slices, const std::vector<BaseLayer*>&)
{
    if (slices.empty())
        return false;
    m_output.ensureShape(slices[0].getShape());
    // Receivers such as OutputLayer may still hold the last result, so the block is made unique
    // before it is written.
    m_output.ensureUnique();
    const int n = slices[0].getCount();
    float* r = m_output.data();
    vec::move(slices[0].data(), r, n);
    for (size_t i = 1; i < slices.size(); ++i)
    {
        const float* x = slices[i].data();
        switch (m_operation)
        {
        case 0:
            vec::mul(r, x, r, n);
            break;
        case 1:
            // The later operand is divided by the running result: 2, 8, 12 gives 8 / 2 = 4, then
            // 12 / 4 = 3.
            for (int k = 0; k < n; ++k)
                r[k] = x[k] / r[k];
            break;
        case 2:
            vec::add(r, x, r, n);
            break;
        case 3:
            vec::sub(x, r, r, n);
            break;
        // An unknown operation passes the first operand on unchanged.
        default:
            break;
        }
    }
    return forward(m_output);
}

bool ConcatLayer::prepare(const std::vector<SliceStream>& inputs, SliceStream& out, WorkBudget& budget)
{
    if (!prepareQueues(inputs, budget))
        return false;
    long long channels = 0;
    for (const SliceStream& s : inputs)
    {
        if (s.rows != inputs[0].rows)
            return false;
        channels += s.channels;
    }
    // The range test comes before the product and the cast to int, so neither can overflow.
    if (channels > std::numeric_limits<std::int32_t>::max() || !budget.take(channels * inputs[0].rows))
        return false;
    out = inputs[0];
    out.channels = int(channels);
    m_output.ensureShape({1, out.rows, out.channels});
    return true;
}

bool ConcatLayer::push(const std::vector<Tensor<float>>& slices, const std::vector<BaseLayer*>&)
{
    if (slices.empty())
        return false;
    const int rows = slices[0].getDimension(1);
    int total = 0;
    for (const Tensor<float>& s : slices)
        total += s.getDimension(2);
    m_output.ensureShape({1, rows, total});
    m_output.ensureUnique();
    float* out = m_output.data();
    int offset = 0;
    for (const Tensor<float>& s : slices)
    {
        const int c = s.getDimension(2);
        // Channels are adjacent within a row, so each row is copied separately. Joining 2 and 3
        // channels, row 1 of the second input starts at 1 * 5 + 2 = 7.
        for (int f = 0; f < rows; ++f)
            vec::move(s.data() + size_t(f) * size_t(c), out + size_t(f) * size_t(total) + size_t(offset), c);
        offset += c;
    }
    return forward(m_output);
}
} // namespace velk::neural
