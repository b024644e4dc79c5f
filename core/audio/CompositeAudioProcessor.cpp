/*
 * Runs audio through an ordered list of child processors as if they were one, and saves and loads
 * that list. Additions, removals, moves and loads change the list under the processing lock and
 * end in childrenChanged(), which rebuilds the stage table that the audio path walks and publishes
 * an immutable copy that the list getters and getProcessingInfo() read without the lock. Audio is
 * cut into pieces when it exceeds the estimated block size, then goes from child to child in
 * processBlock(). Latency changes of children with others after them are absorbed by
 * followLatency(), measured from the last reset() or flush().
 */
#include "core/audio/CompositeAudioProcessor.h"

#include "core/audio/LatencyFollower.h"
#include "core/audio/ProcessorState.h"
#include "core/files/Streams.h"
#include "core/files/UBFReader.h"
#include "core/files/UBFWriter.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// Nesting of chain states being loaded or saved on this thread.
thread_local int t_stateDepth = 0;
// Set when a load on this thread went past the nesting limit somewhere below
// the outermost chain; that chain's load then reports failure.
thread_local bool t_nestingRefused = false;

// Counts one level for as long as a loadState() or saveState() call is on the stack. The
// destructor takes the level back on early returns and exceptions too. A copy would lower the
// count a second time, so copying is ruled out.
class StateDepth
{
public:
    StateDepth() { ++t_stateDepth; }
    ~StateDepth() { --t_stateDepth; }
    StateDepth(const StateDepth&) = delete;
    StateDepth& operator=(const StateDepth&) = delete;
    // The asking chain has already counted itself: the outermost one sees 1, and a depth of
    // exactly maxNestingDepth is still accepted.
    bool tooDeep() const { return t_stateDepth > CompositeAudioProcessor::maxNestingDepth; }
};

// A format without channels or with a rate of zero counts as not set yet; loading then leaves the
// child's format alone.
bool formatIsSet(const AudioFormat& f)
{
    return f.getNumOfChannels() >= 1 && f.sampleRate > 0.0;
}

// The 16 identifier bytes come first, then a 32-bit little-endian flag at offset 16, so 16 + 4 =
// 20.
constexpr int descriptionSize = 20; // identifier and bypass flag
} // namespace

// Passes a child's parameter, gesture and latency notices on to the chain's
// listeners, parameter indices shifted to the chain's numbering.
class CompositeAudioProcessor::ChildWatcher : public BaseAudioProcessor::Listener
{
public:
    explicit ChildWatcher(CompositeAudioProcessor& owner) : m_owner(owner) {}
    void parameterChanged(int index, float value, const void* sender) override
    {
        // With an offset of 3, the child's parameter 1 goes out as 4; in nested chains each level
        // adds its own offset on the way up. The offset is atomic because a child reached through
        // getProcessor() can send notices while the chain's lock is not held.
        m_owner.notifyParameterChanged(offset.load() + index, value, sender);
    }
    void parameterStartGesture(int index) override { m_owner.notifyParameterStartGesture(offset.load() + index); }
    void parameterEndGesture(int index) override { m_owner.notifyParameterEndGesture(offset.load() + index); }
    // Settings and format notices of a child stop here; the chain sends its own settings notice
    // after a complete load.
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    void latencyChanged() override { m_owner.notifyLatencyChanged(); }

    // The chain index of the child's parameter 0 (set under the chain's lock).
    std::atomic<int> offset { 0 };

private:
    CompositeAudioProcessor& m_owner;
};

// One entry of the list, shared between m_processors and the published copies, so a reader may
// still be using it after its removal. The bypass flag and the held latency are atomic for such
// readers, which do not take the lock.
struct CompositeAudioProcessor::Child
{
    std::shared_ptr<BaseAudioProcessor> processor;
    std::atomic<bool> bypassed { false };
    // The processor is registered with a raw pointer to this watcher, so it must be taken off the
    // processor before it is destroyed. Null once releaseChild() has run.
    std::unique_ptr<ChildWatcher> watcher;
    // A child with members after it has its latency changes followed by the
    // chain, on its output: the later members' own latency would otherwise
    // put the change off at the chain's output, where consumers follow it.
    // The latency the chain reports for it meanwhile (its latency at the
    // last reset), or -1 to report its own.
    std::atomic<int32_t> heldLatency { -1 };
    // Processing thread, under the lock: the follower; a ring of the output
    // the later members have yet to get (the silence of a shrinkage stays in
    // it, so that no block grows), its start and fill; the block handed on.
    LatencyFollower follower;
    Signal32 ring;
    // The waiting samples are the ringFill ones from ringStart on, wrapping at the ring's length:
    // with length 10, start 8 and fill 4 they lie at 8, 9, 0 and 1.
    int ringStart = 0, ringFill = 0;
    // Handed to later members as a shared buffer, so it is replaced rather than overwritten while
    // one of them still holds it.
    Signal32 shifted;
};

CompositeAudioProcessor::CompositeAudioProcessor()
{
    m_estimatedBlockSize = 2048;
    // One place for the main signal and one for the side chain. processBlock() pushes exactly
    // these two, so the inputs need no allocation while audio runs.
    m_childInputs.reserve(2);
    m_childOutputs.reserve(2);
    // An empty list rather than null, because the list getters dereference the published pointer
    // without a check.
    m_published.store(std::make_shared<const ChildList>());
    PropertyContainer::addListener(static_cast<PropertyContainer::Listener*>(this));
}

CompositeAudioProcessor::~CompositeAudioProcessor()
{
    PropertyContainer::removeListener(static_cast<PropertyContainer::Listener*>(this));
    ChildList children;
    {
        // Only the emptying of the list needs the lock. The listeners are taken off after it is
        // released, because that waits for notices in progress, and one of those may itself need
        // this lock.
        const Lock lock(getProcessingLock());
        children.swap(m_processors);
        m_stages.clear();
    }
    for (auto& child : children)
        releaseChild(*child);
}

// A child made here has to end in releaseChild(): the processor is shared and may outlive the
// chain, and would otherwise keep a pointer to a dead watcher.
std::shared_ptr<CompositeAudioProcessor::Child> CompositeAudioProcessor::makeChild(
    std::shared_ptr<BaseAudioProcessor> processor)
{
    auto child = std::make_shared<Child>();
    child->processor = std::move(processor);
    child->watcher = std::make_unique<ChildWatcher>(*this);
    child->processor->addListener(child->watcher.get());
    return child;
}

// Detaches first and destroys second. A second call on the same child does nothing, as the watcher
// is null by then.
void CompositeAudioProcessor::releaseChild(Child& child)
{
    if (child.processor != nullptr && child.watcher != nullptr)
        child.processor->removeListener(child.watcher.get());
    child.watcher.reset();
}

// Must run under the processing lock after every change of m_processors and before the lock is
// released. The stages hold raw pointers, which stay valid only while m_processors owns the same
// children.
void CompositeAudioProcessor::childrenChanged()
{
    bool sideChain = false;
    m_stages.clear();
    int offset = 0;
    for (const auto& child : m_processors)
    {
        // A running sum: children with 3, 2 and 4 parameters start at 0, 3 and 5. findParameter()
        // counts in the same way, so indices in notices and in calls agree.
        child->watcher->offset.store(offset);
        offset += child->processor->getNumOfParameters();
        const bool takesSideChain = child->processor->getNumInputs() >= 2;
        sideChain = sideChain || takesSideChain;
        m_stages.push_back({ child->processor.get(), child.get(), takesSideChain });
        // Followed again from the next reset on.
        child->heldLatency.store(-1);
    }
    // Has to be known before prepareSplitBuffers(), which makes the side-chain piece only for two
    // inputs.
    m_numInputs = sideChain ? 2 : 1;
    prepareSplitBuffers();
    // Published as a new list instead of an edit of the old one, so a reader that has loaded the
    // old one can finish with it. The entries are shared, so a bypass flag set through either list
    // takes effect.
    m_published.store(std::make_shared<const ChildList>(m_processors));
}

// Child list --------------------------------------------------------------

void CompositeAudioProcessor::addProcessor(int position, std::shared_ptr<BaseAudioProcessor> processor)
{
    if (processor == nullptr || processor.get() == this)
        return;
    // A chain that holds this one (at any depth) would make a cycle.
    if (auto* nested = dynamic_cast<CompositeAudioProcessor*>(processor.get()); nested && nested->holds(this, 0))
        return;
    // Listener registration waits for notifications in progress, so it
    // happens outside the lock (as does the release in removeProcessor).
    auto child = makeChild(processor);
    {
        const Lock lock(getProcessingLock());
        // The newcomer gets the properties set so far; later ones arrive through
        // propertyChanged(). That method takes the same lock, so a change made meanwhile finds the
        // child already in the list.
        for (const auto& [id, value] : getValues())
            processor->setProperty(id, value, true);
        const int count = int(m_processors.size());
        if (position < 0 || position >= count)
            m_processors.push_back(std::move(child));
        else
        {
            m_processors.insert(m_processors.begin() + position, std::move(child));
            // The solo follows its child, not its place: with solo at 2, an insertion at 1 or 2
            // makes it 3 and one at 3 leaves it. Appending never shifts it, so the other branch
            // has no such step.
            int solo = m_soloIndex.load();
            if (solo >= 0 && position <= solo)
                m_soloIndex.store(solo + 1);
        }
        childrenChanged();
    }
    notifyLatencyChanged();
}

void CompositeAudioProcessor::removeProcessor(int index)
{
    // Keeps the child alive past the erase, so that its listener can be taken off once the lock is
    // released.
    std::shared_ptr<Child> removed;
    {
        const Lock lock(getProcessingLock());
        if (index < 0 || index >= int(m_processors.size()))
            return;
        removed = m_processors[size_t(index)];
        m_processors.erase(m_processors.begin() + index);
        // Removing the soloed child ends the solo. Removing an earlier one moves the index down,
        // so solo 2 becomes 1 when child 0 goes.
        const int solo = m_soloIndex.load();
        if (index == solo)
            m_soloIndex.store(-1);
        else if (index < solo)
            m_soloIndex.store(solo - 1);
        childrenChanged();
    }
    releaseChild(*removed);
    notifyLatencyChanged();
}

void CompositeAudioProcessor::moveProcessor(int from, int to)
{
    const Lock lock(getProcessingLock());
    const int count = int(m_processors.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    auto moved = m_processors[size_t(from)];
    m_processors.erase(m_processors.begin() + from);
    // The target is an index in the list after the erase: moving 0 to 2 in A B C gives B C A.
    m_processors.insert(m_processors.begin() + to, std::move(moved));
    // Children between the two places shift by one towards the gap. In the same move, a solo on B
    // at 1 meets 0 < 1 <= 2 and becomes 0, which is where B now stands.
    const int solo = m_soloIndex.load();
    if (solo == from)
        m_soloIndex.store(to);
    else if (from < solo && solo <= to)
        m_soloIndex.store(solo - 1);
    else if (to <= solo && solo < from)
        m_soloIndex.store(solo + 1);
    childrenChanged();
}

// Searches the published lists of this chain and of every chain nested in it, so it takes no
// processing lock on the way down.
bool CompositeAudioProcessor::holds(const BaseAudioProcessor* processor, int depth) const
{
    if (depth > maxNestingDepth)
        return true; // too deep to be sure: treat as a cycle
    const auto list = m_published.load();
    for (const auto& child : *list)
    {
        if (child->processor.get() == processor)
            return true;
        if (auto* nested = dynamic_cast<const CompositeAudioProcessor*>(child->processor.get());
            nested && nested->holds(processor, depth + 1))
            return true;
    }
    return false;
}

int CompositeAudioProcessor::getNumOfProcessors() const
{
    return int(m_published.load()->size());
}

std::shared_ptr<BaseAudioProcessor> CompositeAudioProcessor::getProcessor(int index) const
{
    const auto list = m_published.load();
    if (index < 0 || index >= int(list->size()))
        return nullptr;
    // The caller shares ownership, so the processor stays alive even if the child leaves the chain
    // right afterwards.
    return (*list)[size_t(index)]->processor;
}

void CompositeAudioProcessor::setBypassed(int index, bool bypassed)
{
    const auto list = m_published.load();
    if (index < 0 || index >= int(list->size()))
        return;
    // Has to be taken before the flag changes. Bypassed children still count in the latency sums,
    // so a bypass can move only the length ratio, and listeners are told only when it did.
    const ProcessingInfo before = getProcessingInfo();
    (*list)[size_t(index)]->bypassed.store(bypassed);
    if (getProcessingInfo().lengthRatio != before.lengthRatio)
        notifyLatencyChanged();
}

bool CompositeAudioProcessor::isBypassed(int index) const
{
    const auto list = m_published.load();
    return index >= 0 && index < int(list->size()) && (*list)[size_t(index)]->bypassed.load();
}

void CompositeAudioProcessor::setSoloIndex(int index)
{
    const ProcessingInfo before = getProcessingInfo();
    // Any negative index is stored as -1, the one value that stands for no solo.
    m_soloIndex.store(index < 0 ? -1 : index);
    if (getProcessingInfo().lengthRatio != before.lengthRatio)
        notifyLatencyChanged();
}

void CompositeAudioProcessor::propertyChanged(int id, const Variant& value)
{
    const Lock lock(getProcessingLock());
    for (const auto& child : m_processors)
        child->processor->setProperty(id, value, true);
}

void CompositeAudioProcessor::setPaused(bool paused)
{
    const Lock lock(getProcessingLock());
    if (paused == m_paused.load())
        return;
    m_paused.store(paused);
    for (const auto& child : m_processors)
        child->processor->setPaused(paused);
}

// Formats and runs ----------------------------------------------------------

bool CompositeAudioProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const Lock lock(getProcessingLock());
    // Stored first, because the buffers, the children and reset() below all read the member
    // formats.
    BaseAudioProcessor::setFormat(input, output);
    prepareSplitBuffers();
    for (const auto& child : m_processors)
        if (!child->processor->setFormat(m_inputFormat, m_outputFormat))
            return false;
    // Runs only after every child has accepted, and takes the processing lock again, which the
    // recursive mutex permits.
    reset();
    return true;
}

void CompositeAudioProcessor::setEstimatedBlockSize(int samples)
{
    const Lock lock(getProcessingLock());
    if (samples == m_estimatedBlockSize)
        return;
    for (const auto& child : m_processors)
        child->processor->setEstimatedBlockSize(samples);
    // This is also the limit at which processChildren() starts to cut its input. The followers'
    // buffers are checked against it at the next reset() or flush().
    m_estimatedBlockSize = samples;
    prepareSplitBuffers();
}

ProcessingInfo CompositeAudioProcessor::getProcessingInfo() const
{
    ProcessingInfo info;
    // One loaded list serves the whole sum, so a child added or removed meanwhile cannot mix two
    // states of the chain.
    const auto list = m_published.load();
    if (list == nullptr)
        return info;
    const int solo = m_soloIndex.load();
    for (size_t i = 0; i < list->size(); ++i)
    {
        const Child& child = *(*list)[i];
        const ProcessingInfo c = child.processor->getProcessingInfo();
        const int32_t held = child.heldLatency.load();
        info.blockLatency += c.blockLatency;
        // A child held at 64 that now reports 32 still counts as 64, since followLatency() makes
        // up the difference with silence. With a last child at 10 the chain reports 74.
        info.outputLatency += held >= 0 ? held : c.outputLatency;
        // Only the length ratio depends on this; the latencies above are added for inactive
        // children as well.
        const bool active = !child.bypassed.load() && (solo < 0 || solo == int(i));
        if (active)
            info.lengthRatio *= c.lengthRatio;
    }
    info.processingType = ProcessingInfo::Effect;
    info.generatedLength = 0;
    return info;
}

namespace
{
// A new stream: every member with others after it holds its current latency
// and has no output waiting; the last one reports its own. A member with
// latency, the one that can shrink, gets room for blocks of `length` and
// latency changes of `room` more samples of `channels` (once: a reset at a
// seek allocates nothing); another makes its buffers at its first change.
bool holdsAtLeast(const Signal32& s, int channels, int length);

template <class Children>
void holdLatencies(Children& children, int channels, int length, int room)
{
    for (size_t i = 0; i < children.size(); ++i)
    {
        auto& child = *children[i];
        if (i + 1 == children.size())
        {
            child.heldLatency.store(-1);
            continue;
        }
        // A negative latency is taken as 0, which keeps -1 free to mean that the child reports its
        // own.
        const int32_t latency = std::max(child.processor->getProcessingInfo().outputLatency, 0);
        child.follower.hold(latency);
        child.ringStart = child.ringFill = 0;
        child.heldLatency.store(latency);
        if (latency == 0 || channels < 1 || length < 1)
            continue;
        if (!holdsAtLeast(child.shifted, channels, length))
            child.shifted = Signal32(channels, length);
        // The ring has to match the channel count exactly, because pushToRing() fills every row it
        // has. The block handed on may sit in a buffer with more channels.
        if (child.ring.getNumOfChannels() != channels || child.ring.getNumOfSamples() < length + room)
            child.ring = Signal32(channels, length + room);
    }
}
} // namespace

void CompositeAudioProcessor::reset()
{
    const Lock lock(getProcessingLock());
    // The children go first, so that the latency held below is the one they report after their
    // reset.
    for (const auto& child : m_processors)
        child->processor->reset();
    holdLatencies(m_processors, std::max(m_outputFormat.getNumOfChannels(), m_inputFormat.getNumOfChannels()),
                  m_estimatedBlockSize, shiftRoom);
}

void CompositeAudioProcessor::flush()
{
    const Lock lock(getProcessingLock());
    for (const auto& child : m_processors)
        child->processor->flush();
    // Output a latency change left waiting belongs to the old stream.
    holdLatencies(m_processors, std::max(m_outputFormat.getNumOfChannels(), m_inputFormat.getNumOfChannels()),
                  m_estimatedBlockSize, shiftRoom);
}

Signal32 CompositeAudioProcessor::process(const Signal32& input, bool bypass)
{
    return processChildren(input, nullptr, bypass);
}

void CompositeAudioProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs,
                                      bool bypass)
{
    if (inputs.empty())
    {
        outputs.clear();
        return;
    }
    // The second input is the side chain; inputs after it are not used. The chain gives a single
    // output whatever the number of inputs.
    Signal32 result = processChildren(inputs[0], inputs.size() > 1 ? &inputs[1] : nullptr, bypass);
    outputs.resize(1);
    outputs[0] = std::move(result);
}

Signal32 CompositeAudioProcessor::processChildren(const Signal32& input, const Signal32* sideChain, bool bypass)
{
    const Lock lock(getProcessingLock());
    const int limit = m_estimatedBlockSize;
    const bool childrenRun = !bypass && !m_stages.empty();
    // With a limit of 2048, an input of 5000 samples runs as 2048, 2048 and 904. When there is
    // nothing to run, neither a child nor the mono mix, the input passes in one go whatever its
    // length. A limit of 0 or less turns the cutting off.
    if (limit > 0 && input.getNumOfSamples() > limit && input.getNumOfChannels() > 0 && input.getData() != nullptr &&
        (childrenRun || m_mono.load(std::memory_order_relaxed)))
        return processInPieces(input, sideChain, bypass, limit);
    return processBlock(input, sideChain, bypass);
}

namespace
{
// Looks at the allocated buffer, not at the current size, which setSize() may have lowered for a
// short block. A buffer made for 2048 samples and last used for 904 still counts as large enough.
bool holdsAtLeast(const Signal32& s, int channels, int length)
{
    const auto& data = s.getData();
    return data != nullptr && data->channels >= channels && data->length >= length;
}

// Samples from `start` on, at most `length`, of every channel of `from`.
void copyPiece(const Signal32& from, int start, int length, Signal32& to)
{
    const int channels = from.getNumOfChannels();
    // Of 5000 samples, a start of 4096 and a length of 2048 give the last 904. A side chain that
    // ends before the start gives 0, and the block then has channels but no samples.
    const int n = std::clamp(from.getNumOfSamples() - start, 0, length);
    if (!holdsAtLeast(to, channels, std::max(n, 1)))
        to = Signal32(channels, std::max(n, 1));
    to.setSize(channels, n);
    for (int c = 0; c < channels; ++c)
        std::copy_n(from.getReadPointer(c) + start, n, to.getWritePointer(c));
}
} // namespace

Signal32 CompositeAudioProcessor::processInPieces(const Signal32& input, const Signal32* sideChain, bool bypass,
                                                  int limit)
{
    const int length = input.getNumOfSamples();
    // The caller may still hold the previous join.
    if (m_joined.getData() != nullptr && m_joined.getData().use_count() > 1)
        m_joined = Signal32(m_joined.getData()->channels, m_joined.getData()->length);
    int channels = 0; // of the join, from its first piece with output
    int joined = 0;
    for (int start = 0; start < length; start += limit)
    {
        copyPiece(input, start, limit, m_piece);
        if (sideChain != nullptr)
            copyPiece(*sideChain, start, limit, m_sidePiece);
        const Signal32 out = processBlock(m_piece, sideChain != nullptr ? &m_sidePiece : nullptr, bypass);
        const int n = out.getNumOfSamples();
        // A piece without output adds nothing to the join and does not settle its channel count
        // either.
        if (n == 0 || out.getNumOfChannels() < 1 || out.getData() == nullptr)
            continue;
        if (channels == 0)
            channels = out.getNumOfChannels();
        if (!holdsAtLeast(m_joined, channels, joined + n))
        {
            // Longer than the join buffer was made for: a larger one, once.
            const int64_t held = m_joined.getData() != nullptr ? m_joined.getData()->length : 0;
            // Doubling keeps regrowth rare: with room for 4096, 4000 joined and 500 to come, 4500
            // are needed and 8192 are made. The sum is formed in 64 bits and capped, since a
            // length has to fit an int.
            const int64_t grown = std::max<int64_t>(int64_t(joined) + n, 2 * held);
            Signal32 larger(channels, int(std::min<int64_t>(grown, std::numeric_limits<int>::max())));
            // Rows joined so far (the channel count is fixed by then).
            for (int c = 0; c < channels && joined > 0; ++c)
                std::copy_n(m_joined.getReadPointer(c), joined, larger.getWritePointer(c));
            m_joined = std::move(larger);
        }
        for (int c = 0; c < channels; ++c)
        {
            float* to = m_joined.getWritePointer(c) + joined;
            // A piece with fewer channels than the first one is filled up with silence, so the
            // rows stay equally long. Channels beyond the first piece's count are left out by the
            // loop's bound.
            if (c < out.getNumOfChannels())
                std::copy_n(out.getReadPointer(c), n, to);
            else
                std::fill_n(to, n, 0.0f);
        }
        joined += n;
    } // each piece's output is let go before the next piece runs
    if (joined == 0)
        return Signal32();
    m_joined.setSize(channels, joined);
    // The result shares the join buffer, which is why the next call looks at the use count before
    // it writes there.
    return m_joined;
}

void CompositeAudioProcessor::prepareSplitBuffers()
{
    const int limit = m_estimatedBlockSize;
    const int in = m_inputFormat.getNumOfChannels();
    // At least the input's channel count, because the mono mix writes as many rows as the input
    // has, whatever the output format says.
    const int out = std::max(m_outputFormat.getNumOfChannels(), in);
    if (limit < 1 || in < 1)
        return;
    if (!holdsAtLeast(m_piece, in, limit))
        m_piece = Signal32(in, limit);
    if (m_numInputs > 1 && !holdsAtLeast(m_sidePiece, in, limit))
        m_sidePiece = Signal32(in, limit);
    // The row pointers of the mono block are built here, not on its first use.
    if (!holdsAtLeast(m_monoBlock, out, limit) || m_monoBlock.getData().use_count() > 1)
        m_monoBlock = Signal32(out, limit);
    m_monoBlock.getWritePointers();
    constexpr int64_t largestJoin = int64_t(1) << 22;
    // At least one full block, otherwise joinedEstimates blocks up to 2^22 = 4194304 samples. This
    // is only the starting size, as processInPieces() makes a larger buffer for a longer join.
    const int joinLength =
        int(std::max<int64_t>(limit, std::min<int64_t>(int64_t(limit) * joinedEstimates, largestJoin)));
    if (!holdsAtLeast(m_joined, out, joinLength))
        m_joined = Signal32(out, joinLength);

}

Signal32 CompositeAudioProcessor::processBlock(const Signal32& input, const Signal32* sideChain, bool bypass)
{
    // With the chain bypassed no child is called at all, but the mono mix at the end still
    // applies.
    Signal32 result = input;
    if (!bypass)
    {
        const int solo = m_soloIndex.load(std::memory_order_relaxed);
        const int count = int(m_stages.size());
        const Stage* stages = m_stages.data();
        for (int i = 0; i < count; ++i)
        {
            const Stage& stage = stages[i];
            // A bypassed child, or one left out by a solo elsewhere, is still called and told so,
            // and therefore goes on seeing the stream.
            const bool childBypass =
                stage.child->bypassed.load(std::memory_order_relaxed) || (solo >= 0 && solo != i);
            if (sideChain != nullptr && stage.takesSideChain)
            {
                // The signal is moved in and both vectors are cleared after the call, so no
                // reference to a buffer stays behind. One left here would raise the use count that
                // followLatency() tests and make it allocate at the next block.
                m_childInputs.push_back(std::move(result));
                m_childInputs.push_back(*sideChain);
                stage.processor->process(m_childInputs, m_childOutputs, childBypass);
                result = m_childOutputs.empty() ? Signal32() : std::move(m_childOutputs.front());
                m_childInputs.clear();
                m_childOutputs.clear();
            }
            else
                result = stage.processor->process(result, childBypass);
            // The last child is left out because its latency changes are reported as they are. A
            // held latency of -1 means that no reset has been done since the list changed, so
            // there is nothing to follow from.
            if (i + 1 < count && stage.child->heldLatency.load(std::memory_order_relaxed) >= 0)
                result = followLatency(*stage.child, result);
            // Without samples there is nothing to hand on, so the later children are not called
            // for this block and the mono mix is skipped.
            if (result.getNumOfSamples() == 0)
                return result;
        }
    }
    if (m_mono.load(std::memory_order_relaxed))
        return mixDownToMono(result, input.getNumOfChannels());
    return result;
}

namespace
{
// Appends count samples of `from` from `offset` on (zeros without `from`) to
// the ring, which has room for them.
void pushToRing(Signal32& ring, int start, int& fill, const Signal32* from, int offset, int count)
{
    const int capacity = ring.getNumOfSamples();
    for (int c = 0; c < ring.getNumOfChannels(); ++c)
    {
        float* row = ring.getWritePointer(c);
        const float* in = from != nullptr && c < from->getNumOfChannels() ? from->getReadPointer(c) + offset : nullptr;
        // With a capacity of 10, a start of 7 and a fill of 5, writing begins at (7 + 5) % 10 = 2.
        // The position then wraps by a comparison instead of a division per sample.
        for (int k = 0, at = (start + fill) % capacity; k < count; ++k, at = at + 1 == capacity ? 0 : at + 1)
            row[at] = in != nullptr ? in[k] : 0.0f;
    }
    // Raised only after the last row, because each row works out its first position from the old
    // fill.
    fill += count;
}
} // namespace

Signal32 CompositeAudioProcessor::followLatency(Child& child, const Signal32& output)
{
    LatencyFollower& follower = child.follower;
    follower.follow(child.processor->getProcessingInfo().outputLatency);
    const int n = output.getNumOfSamples(), channels = output.getNumOfChannels();
    // With no change pending the block goes on as it is, without a copy. Once samples wait in the
    // ring, every later block has to pass through it as well, or it would overtake them.
    if (n <= 0 || channels < 1 || output.getData() == nullptr ||
        (child.ringFill == 0 && follower.owedSilence() == 0 && follower.pendingDrop() == 0))
        return output;
    // Silence for the input a shrinking latency skipped goes before the
    // output, a grown latency drops as much from the output's front; the
    // later members get as much as the member gave, the rest waits.
    const int silent = int(std::min<int64_t>(follower.owedSilence(), std::numeric_limits<int>::max() / 2 - n));
    // Only what is really given now is reported. The cap above holds silence and block together to
    // half the int range, so a huge shrinkage may be paid out over several blocks.
    follower.silenceGiven(silent);
    const int from = int(follower.dropFrom(n));
    if (child.ringFill == 0 && silent == 0)
    {
        // A growth alone: the rest of the block goes on now.
        if (from >= n)
            return Signal32();
        if (!holdsAtLeast(child.shifted, channels, n - from) || child.shifted.getData().use_count() > 1)
            child.shifted = Signal32(channels, std::max(n - from, m_estimatedBlockSize));
        // A block of 512 samples with 40 to drop goes on as 472. If the drop takes in the whole
        // block, the return above hands on nothing.
        child.shifted.setSize(channels, n - from);
        for (int c = 0; c < channels; ++c)
            std::copy_n(output.getReadPointer(c) + from, n - from, child.shifted.getWritePointer(c));
        return child.shifted;
    }
    // Take 40 samples of owed silence, a block of 512 and an empty ring: 552 are needed, 512 go on
    // with the silence in front, and 40 stay. The next block of 512 again needs 552 and again
    // leaves 40, so the delay is kept.
    const int needed = child.ringFill + silent + n - from;
    if (child.ring.getNumOfChannels() != channels || child.ring.getNumOfSamples() < needed)
    {
        // Made at the reset for a member with latency; larger for a longer
        // change, once.
        Signal32 larger(channels, std::max(needed, m_estimatedBlockSize + shiftRoom));
        // The waiting samples are laid out from the start of the new ring, hence ringStart becomes
        // 0 below. After a change of the channel count they no longer match the rows and are
        // dropped.
        if (child.ringFill > 0 && child.ring.getNumOfChannels() == channels)
        {
            const int capacity = child.ring.getNumOfSamples();
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < child.ringFill; ++k)
                    larger.getWritePointer(c)[k] = child.ring.getReadPointer(c)[(child.ringStart + k) % capacity];
        }
        else
            child.ringFill = 0;
        child.ring = std::move(larger);
        child.ringStart = 0;
    }
    pushToRing(child.ring, child.ringStart, child.ringFill, nullptr, 0, silent);
    pushToRing(child.ring, child.ringStart, child.ringFill, &output, from, n - from);
    // Shorter than the member's block when a drop outweighs the silence and the samples waiting.
    const int length = std::min(n, child.ringFill);
    if (length <= 0)
        return Signal32();
    // A later member may still hold the previous block.
    if (!holdsAtLeast(child.shifted, channels, length) || child.shifted.getData().use_count() > 1)
        child.shifted = Signal32(channels, std::max(length, m_estimatedBlockSize));
    child.shifted.setSize(channels, length);
    const int capacity = child.ring.getNumOfSamples();
    for (int c = 0; c < channels; ++c)
    {
        const float* row = child.ring.getReadPointer(c);
        float* to = child.shifted.getWritePointer(c);
        for (int k = 0, at = child.ringStart; k < length; ++k, at = at + 1 == capacity ? 0 : at + 1)
            to[k] = row[at];
    }
    child.ringStart = (child.ringStart + length) % capacity;
    child.ringFill -= length;
    return child.shifted;
}

Signal32 CompositeAudioProcessor::mixDownToMono(const Signal32& block, int channels)
{
    const int length = block.getNumOfSamples();
    const int rows = block.getNumOfChannels();
    if (channels < 1 || rows < 1 || length < 1 || block.getData() == nullptr)
        return block;
    // Reuses the buffer of the previous block once its consumers have let go.
    m_monoBlock.setSize(channels, length);
    float* const* out = m_monoBlock.getWritePointers();
    // Divides by the input's channel count, which is also the number of rows written: stereo
    // samples of 0.5 and 0.3 give 0.8 / 2 = 0.4 in both.
    const float scale = 1.0f / float(channels);
    const float* first = block.getReadPointer(0);
    for (int i = 0; i < length; ++i)
        out[0][i] = first[i];
    for (int c = 1; c < rows; ++c)
    {
        const float* in = block.getReadPointer(c);
        for (int i = 0; i < length; ++i)
            out[0][i] += in[i];
    }
    for (int i = 0; i < length; ++i)
        out[0][i] *= scale;
    // Row 0 served as the accumulator, so the other rows can be copied only once it is scaled.
    for (int c = 1; c < channels; ++c)
        std::copy(out[0], out[0] + length, out[c]);
    return m_monoBlock;
}

// Parameters ----------------------------------------------------------------

BaseAudioProcessor* CompositeAudioProcessor::findParameter(int index, int& childIndex) const
{
    if (index < 0)
        return nullptr;
    // With children of 3 and 2 parameters, index 4 passes the first, start becomes 3, and 4 < 3 +
    // 2 makes it the second child's parameter 1. childIndex is written only on success. Callers
    // hold the processing lock, which keeps the child in the list while they use the raw pointer.
    int start = 0;
    for (const auto& child : m_processors)
    {
        const int n = child->processor->getNumOfParameters();
        if (index < start + n)
        {
            childIndex = index - start;
            return child->processor.get();
        }
        start += n;
    }
    return nullptr;
}

int CompositeAudioProcessor::getNumOfParameters() const
{
    const Lock lock(getProcessingLock());
    int total = 0;
    for (const auto& child : m_processors)
        total += child->processor->getNumOfParameters();
    return total;
}

void CompositeAudioProcessor::getParameterRange(int index, float& minimum, float& maximum) const
{
    const Lock lock(getProcessingLock());
    int local = 0;
    // For an unknown index both limits stay as the caller had set them.
    if (auto* p = findParameter(index, local))
        p->getParameterRange(local, minimum, maximum);
}

bool CompositeAudioProcessor::hasParameter(int index) const
{
    const Lock lock(getProcessingLock());
    int local = 0;
    auto* p = findParameter(index, local);
    return p != nullptr && p->hasParameter(local);
}

float CompositeAudioProcessor::getParameterValue(int index) const
{
    const Lock lock(getProcessingLock());
    int local = 0;
    auto* p = findParameter(index, local);
    return p != nullptr ? p->getParameterValue(local) : 0.0f;
}

void CompositeAudioProcessor::setParameterValue(int index, float value, const void* sender, bool notify)
{
    const Lock lock(getProcessingLock());
    int local = 0;
    // A notice the child sends for this comes back through its watcher, which turns the local
    // index into the chain's again.
    if (auto* p = findParameter(index, local))
        p->setParameterValue(local, value, sender, notify);
}

void CompositeAudioProcessor::resetParameterValue(int index)
{
    const Lock lock(getProcessingLock());
    int local = 0;
    auto* p = findParameter(index, local);
    // The other parameter calls ignore an unknown index or give an empty answer; this one throws.
    if (p == nullptr)
        throw std::out_of_range("Parameter index");
    p->resetParameterValue(local);
}

bool CompositeAudioProcessor::beginParameterGesture(int index)
{
    const Lock lock(getProcessingLock());
    int local = 0;
    auto* p = findParameter(index, local);
    return p != nullptr && p->beginParameterGesture(local);
}

bool CompositeAudioProcessor::endParameterGesture(int index)
{
    const Lock lock(getProcessingLock());
    int local = 0;
    auto* p = findParameter(index, local);
    return p != nullptr && p->endParameterGesture(local);
}

bool CompositeAudioProcessor::isParameterGestureActive(int index) const
{
    const Lock lock(getProcessingLock());
    int local = 0;
    auto* p = findParameter(index, local);
    return p != nullptr && p->isParameterGestureActive(local);
}

ParameterDescription CompositeAudioProcessor::getParameterDescription(int index) const
{
    const Lock lock(getProcessingLock());
    int local = 0;
    auto* p = findParameter(index, local);
    if (p == nullptr)
        return ParameterDescription();
    ParameterDescription d = p->getParameterDescription(local);
    // The child's name in front tells equally named parameters apart, as in EQ-Gain. In nested
    // chains each level adds its own prefix.
    d.name = p->getName() + "-" + d.name;
    return d;
}

bool CompositeAudioProcessor::parseParameterValue(int index, const std::string& text, float& value) const
{
    const Lock lock(getProcessingLock());
    int local = 0;
    auto* p = findParameter(index, local);
    return p != nullptr && p->parseParameterValue(local, text, value);
}

std::string CompositeAudioProcessor::formatParameterValue(int index, float value) const
{
    const Lock lock(getProcessingLock());
    int local = 0;
    auto* p = findParameter(index, local);
    return p != nullptr ? p->formatParameterValue(local, value) : std::string();
}

// Saved state ---------------------------------------------------------------

bool CompositeAudioProcessor::saveState(std::shared_ptr<files::OutputStream> stream)
{
    const StateDepth depth;
    if (depth.tooDeep() || stream == nullptr)
        return false;
    // Held for the whole save, so that the list, the bypass flags and the solo index written
    // belong to one state of the chain.
    const Lock lock(getProcessingLock());
    files::UbfWriter writer(stream);
    bool ok = writer.writeHeader();
    writer.enterObjectList(composite::processorListUuid);
    for (const auto& child : m_processors)
    {
        writer.enterObjectList(composite::processorEntryUuid);
        uint8_t description[descriptionSize];
        child->processor->getUniqueIdentifier().copyBytesTo(description);
        files::detail::toLittleEndian<int32_t>(child->bypassed.load() ? 1 : 0, description + 16);
        writer.writeSingleObject(composite::processorDescriptionUuid, description, descriptionSize);
        auto window = writer.enterSingleObject(composite::processorStateUuid);
        // The child is saved before ok is looked at, so the children after a failed one are still
        // written while the failure is kept.
        ok = window != nullptr && child->processor->saveState(window) && ok;
        writer.exitSingleObject();
        writer.exitObjectList();
    }
    writer.exitObjectList();
    // Written after the list is closed, as its neighbour in the container, which is where
    // loadState() looks for it.
    uint8_t solo[4];
    files::detail::toLittleEndian<int32_t>(m_soloIndex.load(), solo);
    writer.writeSingleObject(composite::processorSoloIndexEntryUuid, solo, 4);
    // Every object entered must have been left again; any other depth than 0 means an unfinished
    // container.
    return ok && !writer.hasFailed() && writer.getOpenDepth() == 0;
}

namespace
{
// What loading needs of the chain, taken once under its lock.
struct LoadContext
{
    ProcessorFactory* factory = nullptr;
    AudioFormat input, output;
    int blockSize = -1;
    std::map<int, Variant> properties;
};

// Custom data of a child written beside its state by older versions.
void readLegacyCustomData(files::UbfReader& reader, BaseCustomData& target)
{
    const int count = reader.enterObjectList(composite::processorCustomDataListUuid, true);
    if (count > 0)
    {
        std::vector<ProcessorDataElement> elements;
        for (int i = 0; i < count; ++i)
        {
            const long long size = reader.seekToObject(composite::processorCustomDataEntryUuid, false);
            if (size <= 0)
                break;
            auto payload = reader.openPayload(size);
            std::string name;
            int32_t dataSize = 0;
            std::vector<uint8_t> bytes;
            // The first malformed element ends the reading, but those read before it are still
            // handed to the target below.
            if (!payload->readString(name) || !payload->readValue(dataSize) || dataSize < 0 ||
                !payload->readBytes(bytes, dataSize))
                break;
            elements.emplace_back(name, bytes.data(), dataSize);
            reader.skipObject();
        }
        target.setCustomDataElements(elements);
    }
    reader.exitObjectList();
}

// One entry of the processor list: a new child with its state, or null when
// the entry or its description is missing or the factory does not make its
// type. A child that refuses its state is kept (at what it took of it) and
// `stateRefused` is set.
std::shared_ptr<BaseAudioProcessor> loadEntry(files::UbfReader& reader, const LoadContext& context, bool& bypassed,
                                              bool& stateRefused)
{
    std::shared_ptr<BaseAudioProcessor> child;
    // The list is left even when entering it gave nothing, which keeps enter and exit calls
    // paired.
    if (reader.enterObjectList(composite::processorEntryUuid, false) <= 0)
    {
        reader.exitObjectList();
        return nullptr;
    }
    const long long descriptionLength = reader.seekToObject(composite::processorDescriptionUuid, true);
    uint8_t description[descriptionSize];
    // A longer description is accepted and the rest of it skipped; with a shorter one no child is
    // made and the entry fails.
    if (descriptionLength >= descriptionSize && reader.getStream()->readFully(description, descriptionSize))
    {
        bypassed = files::detail::fromLittleEndian<int32_t>(description + 16) != 0;
        reader.skipObject();
        child = context.factory->createProcessor(velk::UUID::fromBytes(description));
    }
    if (child != nullptr)
    {
        // A nested chain refuses any state while it has no factory, so it needs this one before
        // its loadState() runs below.
        if (auto* nested = dynamic_cast<CompositeAudioProcessor*>(child.get());
            nested != nullptr && nested->getProcessorFactory() == nullptr)
            nested->setProcessorFactory(context.factory);
        // Context first, so that the state wins over properties it reacts to.
        for (const auto& [id, value] : context.properties)
            child->setProperty(id, value, true);
        // A missing or empty state is no refusal: the child then stays as the factory and the
        // properties left it.
        const long long stateLength = reader.seekToObject(composite::processorStateUuid, true);
        if (stateLength > 0)
        {
            stateRefused = !child->loadState(reader.openPayload(stateLength));
            reader.skipObject();
        }
    }
    if (child != nullptr)
    {
        // Unless the chain has both formats, the child gets none here and waits for the chain's
        // next setFormat().
        if (formatIsSet(context.input) && formatIsSet(context.output))
            child->setFormat(context.input, context.output);
        child->setEstimatedBlockSize(context.blockSize);
        if (auto* custom = dynamic_cast<BaseCustomData*>(child.get()))
            readLegacyCustomData(reader, *custom);
    }
    reader.exitObjectList();
    return child;
}
} // namespace

bool CompositeAudioProcessor::loadState(std::shared_ptr<files::InputStream> stream)
{
    const StateDepth depth;
    // A nested chain can only return false to its parent, which keeps the child and reads on. The
    // thread's flag carries the refusal up to the outermost load.
    if (depth.tooDeep())
        t_nestingRefused = true;
    if (depth.tooDeep() || stream == nullptr)
        return false;
    const bool outermost = t_stateDepth == 1;
    // Cleared by the outermost load alone. A refusal left from an earlier load must not count
    // here, and the nested load of a later child must not wipe one found in this load.
    if (outermost)
        t_nestingRefused = false;
    files::UbfReader reader(stream);
    LoadContext context;
    context.factory = m_processorFactory.load();
    if (!reader.hasValidHeader() || context.factory == nullptr)
        return false;
    {
        // Copied because the children are built without the lock. The formats may change in that
        // time and are compared again before the swap.
        const Lock lock(getProcessingLock());
        context.input = m_inputFormat;
        context.output = m_outputFormat;
        context.blockSize = m_estimatedBlockSize;
        context.properties = getValues();
    }

    // The new children are built off the lock; the chain keeps running with
    // its old ones until they are swapped in.
    std::vector<std::pair<std::shared_ptr<BaseAudioProcessor>, bool>> loaded;
    bool complete = true;
    bool soloFound = false;
    int32_t solo = -1;
    m_loadingState.store(true);
    try
    {
        const int count = reader.enterObjectList(composite::processorListUuid, true);
        if (count == 0 && reader.isCorrupt())
        {
            // Not an absent list but a damaged one: keep the chain as it is.
            m_loadingState.store(false);
            return false;
        }
        for (int i = 0; i < count; ++i)
        {
            bool bypassed = false;
            bool stateRefused = false;
            auto child = loadEntry(reader, context, bypassed, stateRefused);
            // The first entry that yields no child ends the reading. The children before it are
            // still installed below, but the load returns false.
            if (child == nullptr)
            {
                complete = false;
                break;
            }
            loaded.emplace_back(std::move(child), bypassed);
        }
        reader.exitObjectList();
        // Looked up only after a complete list, since the index counts places in the list as it
        // was saved.
        if (complete && reader.seekToObject(composite::processorSoloIndexEntryUuid, false) >= 4)
            soloFound = reader.getStream()->readValue(solo);
        // Damage anywhere in the container (a truncated file) is reported.
        complete = complete && !reader.isCorrupt();
    }
    catch (...)
    {
        // A child that throws: the chain stays as it was.
        m_loadingState.store(false);
        return false;
    }

    // Making the entries registers listeners, so it is done before the lock is taken, as in
    // addProcessor().
    ChildList incoming, outgoing;
    for (auto& [processor, bypassed] : loaded)
    {
        incoming.push_back(makeChild(std::move(processor)));
        incoming.back()->bypassed.store(bypassed);
    }
    {
        const Lock lock(getProcessingLock());
        // A setFormat() that ran while the new children were being built reached only the old
        // ones, so the new ones get the current formats now.
        const bool formatsMoved = !(m_inputFormat == context.input) || !(m_outputFormat == context.output);
        if (formatsMoved && formatIsSet(m_inputFormat) && formatIsSet(m_outputFormat))
            for (auto& child : incoming)
                child->processor->setFormat(m_inputFormat, m_outputFormat);
        // Two swaps keep the locked part short: the old list goes out, the new one comes in.
        // childrenChanged() has to follow under the same lock, because the stages still point at
        // the old children.
        outgoing.swap(m_processors);
        m_processors.swap(incoming);
        // With 3 children a saved 2 is kept, while 3 or a negative value becomes no solo. If no
        // index was read, the present one stays.
        if (soloFound)
            m_soloIndex.store(solo >= 0 && solo < int(m_processors.size()) ? solo : -1);
        childrenChanged();
    }
    for (auto& child : outgoing)
        releaseChild(*child);
    // The old children are let go outside the lock; those that a reader's list or another owner
    // still holds live on until then.
    outgoing.clear();
    m_loadingState.store(false);
    notifyLatencyChanged();
    if (outermost && t_nestingRefused)
        complete = false;
    if (complete)
        notifySettingsChanged();
    return complete;
}

} // namespace velk::audio
