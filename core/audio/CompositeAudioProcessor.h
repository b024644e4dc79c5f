#pragma once

// A processor made of an ordered chain of child processors. Audio runs through
// the children in order; each child can be bypassed, one can be soloed, and
// the output can be mixed down to mono. The chain's parameters are the
// children's parameters one after the other. Its saved state is an object
// container naming each child by its type identifier and carrying the
// child's own state; loading recreates the children through a factory.
//
// Threads: format changes, resets, processing, loading, saving, parameter and
// property operations and changes of the child list all hold the chain's
// processing lock (recursive). Bypass, solo and mono setters are lock-free
// (they take effect at the next block), and so is getProcessingInfo, which
// reads a published snapshot of the child list. Loading builds the new
// children off the lock and swaps them in under it.
//
// Block lengths: a block longer than the chain's estimated block size is run
// through the children in pieces of at most the estimate, one after the
// other, and their outputs are joined, so no child sees a longer block. The
// piece and join buffers are made when the format or the estimate is set;
// joins up to joinedEstimates estimates long allocate nothing.
//
// Latency: the chain's output latency is the sum of its children's. A child
// with members after it keeps, in that sum, the latency it had at the last
// reset: the chain follows its changes itself on its output (dropping what
// a growth repeats, putting silence for what a shrinkage skips), since the
// later members' own latency would put the change off at the chain's output.
// The last child's changes show in the sum, for the consumer to follow.
// The buffers for it are made at a reset for members with latency then.

#include "core/PropertyContainer.h"
#include "core/UUID.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorFactory.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio
{

namespace composite
{
// Object-container identifiers of the chain's saved state.
inline constexpr velk::UUID processorListUuid = velk::UUID::fromBytes(
    { 0x5E, 0x6D, 0x3C, 0x17, 0xD0, 0xF4, 0x73, 0x45, 0x89, 0x47, 0xB4, 0x0D, 0xE6, 0x1A, 0x76, 0xCC });
inline constexpr velk::UUID processorEntryUuid = velk::UUID::fromBytes(
    { 0xD6, 0xE0, 0xCD, 0x4E, 0xA0, 0x84, 0x78, 0x42, 0x81, 0x48, 0xC6, 0x06, 0xFC, 0x15, 0x72, 0xC3 });
inline constexpr velk::UUID processorDescriptionUuid = velk::UUID::fromBytes(
    { 0x30, 0x57, 0x06, 0xFF, 0xD9, 0xC9, 0xDB, 0x40, 0xAC, 0x40, 0xD9, 0xEA, 0x55, 0x06, 0x79, 0x45 });
inline constexpr velk::UUID processorStateUuid = velk::UUID::fromBytes(
    { 0x45, 0xCB, 0xED, 0x8B, 0xA0, 0xC4, 0x38, 0x46, 0xBC, 0x97, 0xC5, 0x20, 0x86, 0x6B, 0x29, 0xE3 });
inline constexpr velk::UUID processorSoloIndexEntryUuid = velk::UUID::fromBytes(
    { 0xAF, 0xD3, 0x2A, 0xFE, 0x51, 0x93, 0x59, 0x4E, 0x8C, 0xC3, 0xD7, 0x70, 0x83, 0x70, 0xD3, 0xE3 });
// Older states only: custom data of a child beside its state.
inline constexpr velk::UUID processorCustomDataListUuid = velk::UUID::fromBytes(
    { 0xED, 0x61, 0x03, 0x50, 0xA4, 0x1D, 0x52, 0x47, 0xA6, 0x1D, 0xA3, 0x3F, 0x39, 0x88, 0x2A, 0xE3 });
inline constexpr velk::UUID processorCustomDataEntryUuid = velk::UUID::fromBytes(
    { 0xD2, 0x8B, 0x14, 0x1E, 0x0A, 0x25, 0x23, 0x4F, 0x96, 0x8B, 0x3A, 0x70, 0xEF, 0x06, 0x3F, 0x5F });
} // namespace composite

class CompositeAudioProcessor : public BaseAudioProcessor, public velk::PropertyContainer::Listener
{
public:
    // {15640E1D-804B-40B1-84C2-C90EC69DEAC9}
    static constexpr velk::UUID m_uuid = velk::UUID::fromBytes(
        { 0x1D, 0x0E, 0x64, 0x15, 0x4B, 0x80, 0xB1, 0x40, 0x84, 0xC2, 0xC9, 0x0E, 0xC6, 0x9D, 0xEA, 0xC9 });

    // Chains nested deeper than this are refused when loading or saving.
    static constexpr int maxNestingDepth = 32;
    // Output of a split block that the join buffer holds without growing, in
    // estimated block sizes.
    static constexpr int joinedEstimates = 16;

    CompositeAudioProcessor();
    ~CompositeAudioProcessor() override;

    // Not owned; loadState creates children through it.
    void setProcessorFactory(ProcessorFactory* factory) { m_processorFactory.store(factory); }
    ProcessorFactory* getProcessorFactory() const { return m_processorFactory.load(); }

    // Adds a child at `position` (appended for a position below 0 or at or
    // beyond the count), after giving it every property of the chain. The
    // caller prepares its formats. An empty pointer, the chain itself or a
    // chain that already holds this one is ignored.
    void addProcessor(int position, std::shared_ptr<BaseAudioProcessor> processor);
    // Removes a child; an index outside the list does nothing.
    void removeProcessor(int index);
    // Moves child `from` to position `to` (both 0 .. count - 1) in one step
    // under the lock: the child keeps its bypass flag, and the solo mark stays
    // with the child it was on. Out-of-range indices do nothing.
    void moveProcessor(int from, int to);

    int getNumOfProcessors() const;
    std::shared_ptr<BaseAudioProcessor> getProcessor(int index) const;

    // Child bypass flags, the soloed child (-1 for none) and the mono
    // mix-down. Lock-free; any thread.
    void setBypassed(int index, bool bypassed);
    bool isBypassed(int index) const;
    void setSoloIndex(int index);
    int getSoloIndex() const { return m_soloIndex.load(); }
    void setMono(bool mono) { m_mono.store(mono); }
    bool isMono() const { return m_mono.load(); }

    // PropertyContainer::Listener of its own map: the property goes to every child.
    void propertyChanged(int id, const Variant& value) override;

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    ProcessingInfo getProcessingInfo() const override;

    void getParameterRange(int index, float& minimum, float& maximum) const override;
    bool hasParameter(int index) const override;
    float getParameterValue(int index) const override;
    void setParameterValue(int index, float value, const void* sender = nullptr, bool notify = true) override;
    void resetParameterValue(int index) override;
    // Opened and closed on the child that holds the index; its notices reach
    // the chain's listeners under the chain's index.
    bool beginParameterGesture(int index) override;
    bool endParameterGesture(int index) override;
    bool isParameterGestureActive(int index) const override;
    ParameterDescription getParameterDescription(int index) const override;
    std::string formatParameterValue(int index, float value) const override;
    bool parseParameterValue(int index, const std::string& text, float& value) const override;
    int getNumOfParameters() const override;

    void reset() override;
    void flush() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    // inputs[1], when given, is the side-chain input of children that take one.
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;

    bool saveState(std::shared_ptr<files::OutputStream> stream) override;
    bool loadState(std::shared_ptr<files::InputStream> stream) override;

    std::string getName() const override { return "Processing Chain"; }
    velk::UUID getUniqueIdentifier() const override { return m_uuid; }
    void setPaused(bool paused) override;

private:
    class ChildWatcher;
    struct Child;
    using ChildList = std::vector<std::shared_ptr<Child>>;

    // True when the processor is a child of this chain or of a chain inside it.
    bool holds(const BaseAudioProcessor* processor, int depth) const;
    Signal32 processChildren(const Signal32& input, const Signal32* sideChain, bool bypass);
    // One block no longer than the estimate (or any block when unsplit).
    Signal32 processBlock(const Signal32& input, const Signal32* sideChain, bool bypass);
    // A block longer than the estimate, in pieces of `limit` samples.
    Signal32 processInPieces(const Signal32& input, const Signal32* sideChain, bool bypass, int limit);
    // Sizes the piece and join buffers for the formats and the estimate.
    void prepareSplitBuffers();
    Signal32 mixDownToMono(const Signal32& block, int channels);
    // A member's output with the member's latency change followed on it.
    Signal32 followLatency(Child& child, const Signal32& output);
    // The samples of latency change a member's shifted output has room for
    // beyond a block.
    static constexpr int shiftRoom = 8192;
    // A child and the chain index of its parameter 0, for a chain index; null
    // when no child covers it. Call under the lock.
    BaseAudioProcessor* findParameter(int index, int& childIndex) const;
    std::shared_ptr<Child> makeChild(std::shared_ptr<BaseAudioProcessor> processor);
    void releaseChild(Child& child);
    // After every change of m_processors (under the lock).
    void childrenChanged();

    std::atomic<ProcessorFactory*> m_processorFactory { nullptr };
    ChildList m_processors; // changed and read under the processing lock
    // What process walks, in order (rebuilt with m_processors): the child
    // and its processor side by side, one contiguous array.
    struct Stage
    {
        BaseAudioProcessor* processor;
        Child* child;
        bool takesSideChain;
    };
    std::vector<Stage> m_stages;
    // The child list as lock-free readers see it: a shared snapshot behind a
    // spin flag that is held only to copy or swap the pointer.
    class PublishedChildren
    {
    public:
        std::shared_ptr<const ChildList> load() const
        {
            acquire();
            std::shared_ptr<const ChildList> copy = m_list;
            m_busy.clear(std::memory_order_release);
            return copy;
        }
        void store(std::shared_ptr<const ChildList> list)
        {
            acquire();
            m_list.swap(list);
            m_busy.clear(std::memory_order_release);
        } // the previous snapshot is released here, outside the flag

    private:
        void acquire() const
        {
            while (m_busy.test_and_set(std::memory_order_acquire))
            {
            }
        }
        mutable std::atomic_flag m_busy = ATOMIC_FLAG_INIT;
        std::shared_ptr<const ChildList> m_list;
    };
    PublishedChildren m_published;
    std::atomic<int> m_soloIndex { -1 };
    std::atomic<bool> m_mono { false };

    // Reused per block (under the lock) so that processing does not allocate.
    Signal32 m_monoBlock;
    std::vector<Signal32> m_childInputs;
    std::vector<Signal32> m_childOutputs;
    // A piece of a long block and of its side-chain input, and the joined
    // output of the pieces.
    Signal32 m_piece;
    Signal32 m_sidePiece;
    Signal32 m_joined;
};

} // namespace velk::audio
