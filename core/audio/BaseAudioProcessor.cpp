/*
 * Gives processors their shared behaviour: a table of parameter pointers addressed by index, a
 * stored pair of formats, and the notification of listeners. A parameter change checks the index,
 * compares the new value with the present one, writes it and then walks the listener list. That
 * walk reads an immutable array, while a change of the list builds a new array, swaps it in and
 * normally waits for older walks before freeing the old one. The single-block process wraps its
 * block in per-thread lists and goes through the multi-block form, which by default hands its
 * input on unchanged.
 */
#include "core/audio/BaseAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace velk::audio
{
namespace detail
{
namespace
{
// Depth of listener walks on this thread (any list). A change made from
// inside a walk cannot wait for walks to end: it retires the old snapshot.
thread_local int t_walkDepth = 0;
} // namespace

// Counts this walk in the slot given by the epoch's lowest bit. This has to happen before the
// array pointer is loaded, so that publish can tell that an old array may still be in use.
ListenerSnapshotList::ReadScope::ReadScope(const ListenerSnapshotList& list) noexcept : m_list(list)
{
    ++t_walkDepth;
    for (;;)
    {
        const uint32_t epoch = m_list.m_epoch.load();
        m_slot = epoch & 1u;
        m_list.m_readers[m_slot].fetch_add(1);
        // If the epoch moved between the load and the increment, a writer may already have found
        // this slot empty and gone on, so the count is taken back and the entry retried.
        if (m_list.m_epoch.load() == epoch)
            break;
        m_list.m_readers[m_slot].fetch_sub(1);
    }
}

ListenerSnapshotList::ReadScope::~ReadScope()
{
    m_list.m_readers[m_slot].fetch_sub(1);
    --t_walkDepth;
}

ListenerSnapshotList::~ListenerSnapshotList()
{
    // Retired arrays go with m_retired, so only the current one is deleted by hand. Nothing here
    // waits, so no walk may still be running.
    delete m_current.load();
}

// Duplicates are kept: adding A at the back of {A, B} gives {A, B, A}, and A is then called twice
// in each walk until remove drops both entries.
void ListenerSnapshotList::add(void* listener, bool atFront)
{
    if (listener == nullptr)
        return;
    // Serialises writers and guards m_retired; walks never take this mutex.
    const std::lock_guard<std::mutex> guard(m_writeMutex);
    auto next = std::make_unique<Array>();
    if (const auto* current = m_current.load())
    {
        next->reserve(current->size() + 1);
        *next = *current;
    }
    if (atFront)
        next->insert(next->begin(), listener);
    else
        next->push_back(listener);
    publish(std::move(next));
}

void ListenerSnapshotList::remove(void* listener)
{
    const std::lock_guard<std::mutex> guard(m_writeMutex);
    const auto* current = m_current.load();
    // An unknown listener leaves the current array in place, with no new snapshot and no wait.
    if (current == nullptr || std::find(current->begin(), current->end(), listener) == current->end())
        return;
    auto next = std::make_unique<Array>(*current);
    next->erase(std::remove(next->begin(), next->end(), listener), next->end());
    publish(std::move(next));
}

size_t ListenerSnapshotList::size() const
{
    // Must come before the load below, or a concurrent publish could free the array before its
    // size is read.
    const ReadScope scope(*this);
    const auto* current = m_current.load();
    return current ? current->size() : 0;
}

void ListenerSnapshotList::publish(std::unique_ptr<Array> next)
{
    // Swapping before waiting means that walks starting from now on find the new array, so only
    // walks already under way can hold the old one.
    const Array* previous = m_current.exchange(next.release());
    if (previous != nullptr)
        m_retired.emplace_back(previous);
    // A walk of this list on this thread keeps its own reader count above zero, so waiting for it
    // here would never end.
    if (t_walkDepth > 0)
        return; // freed by a later change or the destructor
    waitForReaders();
    // Also frees arrays left behind by changes made inside walks, since those were replaced even
    // earlier.
    m_retired.clear();
}

void ListenerSnapshotList::waitForReaders()
{
    // Two epoch flips: every walk that began before the new snapshot was
    // published has ended once both reader counts have drained.
    for (int round = 0; round < 2; ++round)
    {
        // fetch_add returns the old epoch: from 4, the first round sends new walks to slot 1 and
        // drains slot 0, the second sends them back to slot 0 and drains slot 1. Because new walks
        // settle in the other slot, a steady stream of notifications cannot hold up the drain.
        const uint32_t slot = m_epoch.fetch_add(1) & 1u;
        while (m_readers[slot].load() != 0)
            std::this_thread::yield();
    }
}
} // namespace detail

BaseAudioProcessor::BaseAudioProcessor() = default;

BaseAudioProcessor::~BaseAudioProcessor() = default;

void BaseAudioProcessor::checkIndex(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_parameters.size()))
        throw std::out_of_range("Parameter index");
}

void BaseAudioProcessor::setParameterSlot(int index, ProcessorParameter* parameter)
{
    if (index < 0)
        return;
    // Setting index 3 in an empty table makes four slots, with 0 to 2 null, which is why lookups
    // test the pointer as well as the index.
    if (static_cast<size_t>(index) >= m_parameters.size())
        m_parameters.resize(static_cast<size_t>(index) + 1, nullptr);
    m_parameters[static_cast<size_t>(index)] = parameter;
}

bool BaseAudioProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // == on the doubles treats NaN as different.
    const bool same = m_inputFormat.sampleRate == input.sampleRate && m_inputFormat.speakers == input.speakers &&
                      m_outputFormat.sampleRate == output.sampleRate && m_outputFormat.speakers == output.speakers;
    if (same)
        return true;
    // A caller may pass back the reference it got from getInputFormat; there is nothing to copy
    // then.
    if (&m_inputFormat != &input)
        m_inputFormat = input;
    if (&m_outputFormat != &output)
        m_outputFormat = output;
    notifyFormatChanged();
    return true;
}

void BaseAudioProcessor::setEstimatedBlockSize(int samples)
{
    m_estimatedBlockSize = samples;
}

ProcessingInfo BaseAudioProcessor::getProcessingInfo() const
{
    return ProcessingInfo();
}

bool BaseAudioProcessor::allowChannelCountChange() const
{
    return false;
}

void BaseAudioProcessor::getParameterRange(int index, float& minimum, float& maximum) const
{
    checkIndex(index);
    if (const auto* p = m_parameters[static_cast<size_t>(index)])
        p->getFloatParameterRange(minimum, maximum);
}

bool BaseAudioProcessor::hasParameter(int index) const
{
    return index >= 0 && index < static_cast<int>(m_parameters.size()) &&
           m_parameters[static_cast<size_t>(index)] != nullptr;
}

float BaseAudioProcessor::getParameterValue(int index) const
{
    checkIndex(index);
    const auto* p = m_parameters[static_cast<size_t>(index)];
    return p ? p->getAsFloatValue() : 0.0f;
}

void BaseAudioProcessor::setParameterValue(int index, float value, const void* sender, bool notify)
{
    checkIndex(index);
    auto* p = m_parameters[static_cast<size_t>(index)];
    if (p == nullptr)
        return;
    const float current = p->getAsFloatValue();
    // Half a unit of the last decimal: with 2 places the limit is 0.005, so a change from 0.50 to
    // 0.504 is dropped and one to 0.51 is applied.
    const float resolution = 0.5f * std::pow(10.0f, -static_cast<float>(p->getNumOfDecimalPlaces()));
    const float difference = std::fabs(current - value);
    // Written so that a NaN difference also returns.
    if (!(difference > resolution))
        return;
    p->setFromFloatValue(value);
    if (notify)
        notifyParameterChanged(index, value, sender);
}

void BaseAudioProcessor::setParameterValueAndNotifyAsGesture(int index, float value)
{
    // Notifies directly without touching m_gestureFlags, so isParameterGestureActive does not
    // report this gesture.
    notifyParameterStartGesture(index);
    setParameterValue(index, value, nullptr, true);
    notifyParameterEndGesture(index);
}

bool BaseAudioProcessor::beginParameterGesture(int index)
{
    if (!hasParameter(index))
        return false;
    // Indices from maxGestureFlags up have no flag, so repeated begins are not filtered for them
    // and each one notifies.
    if (index < maxGestureFlags)
    {
        // Index 70 uses bit 6 of word 1. fetch_or returns the word as it was, so when several
        // threads begin the same gesture at once, exactly one sees the bit clear and notifies.
        const uint64_t bit = uint64_t(1) << (index % 64);
        if ((m_gestureFlags[index / 64].fetch_or(bit) & bit) != 0)
            return false;
    }
    notifyParameterStartGesture(index);
    return true;
}

bool BaseAudioProcessor::endParameterGesture(int index)
{
    if (!hasParameter(index))
        return false;
    if (index < maxGestureFlags)
    {
        const uint64_t bit = uint64_t(1) << (index % 64);
        // A bit that was already clear means no gesture was open, so no unmatched end is sent.
        if ((m_gestureFlags[index / 64].fetch_and(~bit) & bit) == 0)
            return false;
    }
    notifyParameterEndGesture(index);
    return true;
}

bool BaseAudioProcessor::isParameterGestureActive(int index) const
{
    if (index < 0 || index >= maxGestureFlags)
        return false;
    return (m_gestureFlags[index / 64].load() >> (index % 64)) & 1u;
}

void BaseAudioProcessor::resetParameterValue(int index)
{
    checkIndex(index);
    const auto* p = m_parameters[static_cast<size_t>(index)];
    if (p == nullptr)
        return;
    setParameterValueAndNotifyAsGesture(index, p->getDefaultValueAsFloat());
}

ParameterDescription BaseAudioProcessor::getParameterDescription(int index) const
{
    // hasParameter is virtual and an override may accept indices beyond the table, so the bounds
    // are tested again before the lookup.
    if (!hasParameter(index) || index < 0 || index >= static_cast<int>(m_parameters.size()))
        return ParameterDescription();
    const auto* p = m_parameters[static_cast<size_t>(index)];
    return p ? p->getDescription() : ParameterDescription();
}

std::string BaseAudioProcessor::formatParameterValue(int index, float value) const
{
    if (!hasParameter(index) || index < 0 || index >= static_cast<int>(m_parameters.size()))
        return std::string();
    const auto* p = m_parameters[static_cast<size_t>(index)];
    return p ? p->formatFloatValue(value) : std::string();
}

bool BaseAudioProcessor::parseParameterValue(int, const std::string&, float&) const
{
    return false;
}

int BaseAudioProcessor::getNumOfParameters() const
{
    return static_cast<int>(m_parameters.size());
}

void BaseAudioProcessor::reset() {}

void BaseAudioProcessor::flush() {}

void BaseAudioProcessor::setProcessingPosition(int64_t samplePosition)
{
    (void)samplePosition;
}

namespace
{
// Per-thread argument lists of the single-block process, one pair per
// nesting level, so that steady-state processing does not allocate. They are
// cleared after each call so they hold no block alive (which would make the
// next writer copy).
struct BlockLists
{
    std::vector<Signal32> inputs;
    std::vector<Signal32> outputs;
};
// Held by pointer so that a nested level growing the outer vector does not move the lists an outer
// call is still using.
thread_local std::vector<std::unique_ptr<BlockLists>> t_blockLists;
thread_local size_t t_blockDepth = 0;

class BlockListScope
{
public:
    BlockListScope()
    {
        if (t_blockLists.size() <= t_blockDepth)
            t_blockLists.push_back(std::make_unique<BlockLists>());
        m_lists = t_blockLists[t_blockDepth].get();
        ++t_blockDepth;
    }
    ~BlockListScope()
    {
        // clear keeps the capacity, which the next block at this level reuses.
        m_lists->inputs.clear();
        m_lists->outputs.clear();
        --t_blockDepth;
    }
    BlockListScope(const BlockListScope&) = delete;
    BlockListScope& operator=(const BlockListScope&) = delete;
    BlockLists& lists() { return *m_lists; }

private:
    BlockLists* m_lists;
};
} // namespace

Signal32 BaseAudioProcessor::process(const Signal32& input, bool bypass)
{
    BlockListScope scope;
    auto& lists = scope.lists();
    lists.inputs.push_back(input);
    // A virtual call, so a subclass that overrides just the multi-block form changes this one too.
    process(lists.inputs, lists.outputs, bypass);
    if (lists.outputs.empty())
        return Signal32();
    // The return value is copied before the scope's destructor clears the lists.
    return lists.outputs.front();
}

void BaseAudioProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    (void)bypass;
    if (&inputs != &outputs)
        outputs = inputs;
}

bool BaseAudioProcessor::analyze(const Signal32& input, bool lastBlock)
{
    (void)input;
    (void)lastBlock;
    return false;
}

std::string BaseAudioProcessor::getName() const
{
    return std::string();
}

UUID BaseAudioProcessor::getUniqueIdentifier() const
{
    return stock_uuids::emptyUUID;
}

bool BaseAudioProcessor::hasUserInterface() const
{
    return false;
}

juce::Component* BaseAudioProcessor::createUserInterface()
{
    return nullptr;
}

void BaseAudioProcessor::setPaused(bool paused)
{
    // Stores the flag and nothing more; the process functions of this class do not look at it.
    m_paused.store(paused);
}

bool BaseAudioProcessor::getPaused() const
{
    return m_paused.load();
}

bool BaseAudioProcessor::wereParametersModified(int first, int last, int reader) const
{
    if (reader < 0 || reader >= ProcessorParameter::maxModifiedReaders)
        return false;
    first = std::max(first, 0);
    // With 4 parameters a range of -1 to 10 becomes 0 to 3; an empty table makes last -1 and the
    // loop does not run.
    last = std::min(last, static_cast<int>(m_parameters.size()) - 1);
    for (int i = first; i <= last; ++i)
        if (const auto* p = m_parameters[static_cast<size_t>(i)]; p && p->isModified(reader))
            return true;
    return false;
}

bool BaseAudioProcessor::consumeParametersModified(int first, int last, int reader)
{
    first = std::max(first, 0);
    last = std::min(last, static_cast<int>(m_parameters.size()) - 1);
    bool any = false;
    // No early exit, unlike wereParametersModified: a flag left set behind the first hit would
    // report the same change again on a later call.
    for (int i = first; i <= last; ++i)
        if (auto* p = m_parameters[static_cast<size_t>(i)]; p && p->consumeModified(reader))
            any = true;
    return any;
}

bool BaseAudioProcessor::consumeParameterModified(int index, int reader)
{
    if (index < 0 || index >= static_cast<int>(m_parameters.size()))
        return false;
    auto* p = m_parameters[static_cast<size_t>(index)];
    return p != nullptr && p->consumeModified(reader);
}

void BaseAudioProcessor::addListener(Listener* listener, bool atFront)
{
    m_listeners.add(listener, atFront);
}

void BaseAudioProcessor::removeListener(Listener* listener)
{
    m_listeners.remove(listener);
}

size_t BaseAudioProcessor::getNumListeners() const
{
    return m_listeners.size();
}

void BaseAudioProcessor::notifyParameterChanged(int index, float value, const void* sender)
{
    // The walk keeps to the array that was current when it started, so a listener added from
    // within a callback is first called by a later notification.
    forEachListener([&](Listener& l) { l.parameterChanged(index, value, sender); });
}

void BaseAudioProcessor::notifyParameterStartGesture(int index)
{
    forEachListener([&](Listener& l) { l.parameterStartGesture(index); });
}

void BaseAudioProcessor::notifyParameterEndGesture(int index)
{
    forEachListener([&](Listener& l) { l.parameterEndGesture(index); });
}

void BaseAudioProcessor::notifySettingsChanged()
{
    forEachListener([&](Listener& l) { l.settingsChanged(); });
}

void BaseAudioProcessor::notifyFormatChanged()
{
    // Passes the members themselves, so setFormat has to store both formats before it calls this.
    forEachListener([&](Listener& l) { l.formatChanged(m_inputFormat, m_outputFormat); });
}

void BaseAudioProcessor::notifyParameterDescriptionChanged(int index)
{
    forEachListener([&](Listener& l) { l.parameterDescriptionChanged(index); });
}

void BaseAudioProcessor::notifyLatencyChanged()
{
    forEachListener([&](Listener& l) { l.latencyChanged(); });
}
} // namespace velk::audio
