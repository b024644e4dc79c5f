#pragma once

// The base of every audio processor: formats, the parameter table, listeners,
// the processing entry points and the saved state.
//
// The base's own operations take no lock. Every processor has one recursive
// processing lock (getProcessingLock) that subclasses hold around format
// changes, resets, processing and loading, and that panels and readers take
// to read or replace data that processing uses.
//
// Listeners may be notified from any thread, the audio thread included: the
// list is an immutable snapshot behind an atomic pointer, so notifying never
// allocates, locks or waits. Registering and unregistering (message thread)
// publish a new snapshot and wait until notifications that may still use the
// old one have finished, so a listener that has unregistered is not called
// afterwards and may be destroyed.

#include "core/PropertyContainer.h"
#include "core/UUID.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/ProcessorParameter.h"
#include "core/audio/Signals.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace juce
{
class Component;
}

namespace velk::files
{
class InputStream;
class OutputStream;
} // namespace velk::files

namespace velk::audio
{
// How a processor processes.
struct ProcessingInfo
{
    enum Type : int32_t
    {
        Effect = 0,        // processes a stream block by block
        AnalysisFirst = 1, // needs a complete analyze pass first
        Generator = 2      // creates new audio
    };

    int32_t processingType = Effect;
    // Samples taken in before the first output sample; output is aligned with
    // the input from then on. Chains add these up; consumers do not drop them.
    int32_t blockLatency = 0;
    // Leading output samples that come before the processed input; offline
    // consumers drop them.
    int32_t outputLatency = 0;
    // Output length divided by input length.
    double lengthRatio = 1.0;
    // Generator: samples to generate; AnalysisFirst processors report -1.
    int64_t generatedLength = 0;
};

namespace detail
{
// A list of listener pointers that any thread may walk while the message
// thread changes it. Walks never allocate, lock or wait.
class ListenerSnapshotList
{
public:
    ListenerSnapshotList() = default;
    ListenerSnapshotList(const ListenerSnapshotList&) = delete;
    ListenerSnapshotList& operator=(const ListenerSnapshotList&) = delete;
    ~ListenerSnapshotList();

    void add(void* listener, bool atFront);
    // Removes every occurrence; returns when no walk can still reach it
    // (unless called from inside a walk on this thread).
    void remove(void* listener);
    size_t size() const;

    template <typename F>
    void forEach(F&& f) const
    {
        const ReadScope scope(*this);
        if (const auto* array = m_current.load())
            for (void* listener : *array)
                f(listener);
    }

private:
    using Array = std::vector<void*>;

    class ReadScope
    {
    public:
        explicit ReadScope(const ListenerSnapshotList& list) noexcept;
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

    private:
        const ListenerSnapshotList& m_list;
        uint32_t m_slot;
    };

    void publish(std::unique_ptr<Array> next);
    void waitForReaders();

    std::mutex m_writeMutex;
    std::atomic<const Array*> m_current{nullptr};
    std::atomic<uint32_t> m_epoch{0};
    mutable std::atomic<int32_t> m_readers[2] = {0, 0};
    std::vector<std::unique_ptr<const Array>> m_retired;
};
} // namespace detail

class BaseAudioProcessor : public PropertyContainer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // value as requested (before clamping); sender identifies the cause.
        virtual void parameterChanged(int index, float value, const void* sender) = 0;
        virtual void parameterStartGesture(int index) { (void)index; }
        virtual void parameterEndGesture(int index) { (void)index; }
        // The whole settings were replaced (after loadState, a preset).
        virtual void settingsChanged() = 0;
        virtual void formatChanged(const AudioFormat& input, const AudioFormat& output) = 0;
        // Name, unit, range or default of the parameter changed: re-read it.
        virtual void parameterDescriptionChanged(int index) { (void)index; }
        // getProcessingInfo's latencies (or length ratio) changed. May come
        // from the audio thread.
        virtual void latencyChanged() {}
    };

    BaseAudioProcessor();
    BaseAudioProcessor(const BaseAudioProcessor&) = delete;
    BaseAudioProcessor& operator=(const BaseAudioProcessor&) = delete;
    // Releases the listener list and the table, not the parameters.
    ~BaseAudioProcessor() override;

    // Stores the formats and tells the listeners when either differs (rate or
    // speaker ids). Subclasses return false when they cannot run in them.
    virtual bool setFormat(const AudioFormat& input, const AudioFormat& output);
    virtual void setEstimatedBlockSize(int samples);
    // Called every block: must not lock.
    virtual ProcessingInfo getProcessingInfo() const;
    virtual bool allowChannelCountChange() const;

    // Index outside the table: std::out_of_range "Parameter index".
    // An empty slot leaves both outputs as they are.
    virtual void getParameterRange(int index, float& minimum, float& maximum) const;
    // True for an index inside the table whose slot holds a parameter.
    virtual bool hasParameter(int index) const;
    // 0 for an empty slot; outside the table: std::out_of_range.
    virtual float getParameterValue(int index) const;
    // Ignores changes within half a unit of the last decimal; otherwise sets
    // the value and, when notify, tells every listener.
    virtual void setParameterValue(int index, float value, const void* sender = nullptr, bool notify = true);
    // Start gesture, setParameterValue (no sender, notify), end gesture.
    virtual void setParameterValueAndNotifyAsGesture(int index, float value);
    // Change gestures of the user (a slider drag): beginning one on a
    // parameter whose gesture flag is clear sets the flag and tells every
    // listener parameterStartGesture; ending one clears a set flag and tells
    // parameterEndGesture. False, telling nobody, for an index without a
    // parameter or a flag already in that state. Any thread; no allocation.
    virtual bool beginParameterGesture(int index);
    virtual bool endParameterGesture(int index);
    virtual bool isParameterGestureActive(int index) const;
    // Back to the default, as a gesture. Outside the table: std::out_of_range.
    virtual void resetParameterValue(int index);
    // The empty description for a missing parameter.
    virtual ParameterDescription getParameterDescription(int index) const;
    // Empty for a missing parameter.
    virtual std::string formatParameterValue(int index, float value) const;
    // The parameter value a text gives (the reverse of formatParameterValue),
    // for processors whose parameters have texts of their own; false where
    // the text is read as a plain number in the parameter's range.
    virtual bool parseParameterValue(int index, const std::string& text, float& value) const;
    // Table size, empty slots included.
    virtual int getNumOfParameters() const;

    virtual void reset();
    virtual void flush();
    virtual void setProcessingPosition(int64_t samplePosition);

    // One block in, one out: calls the multi-block form and returns its first
    // output (an empty block when it produced none). Subclasses that override
    // only one form add `using BaseAudioProcessor::process;`.
    virtual Signal32 process(const Signal32& input, bool bypass);
    // Copies the inputs into the outputs.
    virtual void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass);
    // One block of an analysis pass; true when the block was used.
    virtual bool analyze(const Signal32& input, bool lastBlock);

    // Parameter values, then the custom-data block of processors that derive
    // from BaseCustomData. False when a write failed.
    virtual bool saveState(std::shared_ptr<files::OutputStream> stream);
    // True when the state was read and applied; false for bad or truncated
    // data (nothing applied then) or when a parameter refused its index.
    virtual bool loadState(std::shared_ptr<files::InputStream> stream);

    virtual std::string getName() const;
    virtual UUID getUniqueIdentifier() const;
    virtual bool hasUserInterface() const;
    // A new panel owned by the caller; none in the base.
    virtual juce::Component* createUserInterface();
    virtual void setPaused(bool paused);
    virtual bool getPaused() const;

    // Modified flags ---------------------------------------------------------

    // True when a parameter with an index from first to min(last, count - 1)
    // has the reader's flag set. Clears nothing.
    bool wereParametersModified(int first, int last, int reader = ProcessorParameter::ProcessingReader) const;
    // Tests and clears the reader's flag of every parameter in the range (each
    // in one atomic step); true when any was set. Call before reading values.
    bool consumeParametersModified(int first, int last, int reader = ProcessorParameter::ProcessingReader);
    // Same for one parameter; false for an index without a parameter.
    bool consumeParameterModified(int index, int reader = ProcessorParameter::ProcessingReader);

    // Listeners --------------------------------------------------------------

    // Registration order is notification order; atFront puts it first.
    // Call on the message thread, not while this thread processes.
    void addListener(Listener* listener, bool atFront = false);
    // Removes every occurrence; afterwards the listener is not called again.
    void removeListener(Listener* listener);
    size_t getNumListeners() const;
    using PropertyContainer::addListener;
    using PropertyContainer::removeListener;

    // Notifications to every listener in order (any thread; no allocation).
    void notifyParameterChanged(int index, float value, const void* sender);
    void notifyParameterStartGesture(int index);
    void notifyParameterEndGesture(int index);
    void notifySettingsChanged();
    void notifyFormatChanged();
    void notifyParameterDescriptionChanged(int index);
    void notifyLatencyChanged();

    // Lock and formats -------------------------------------------------------

    std::recursive_mutex& getProcessingLock() const noexcept { return m_processingLock; }
    const AudioFormat& getInputFormat() const noexcept { return m_inputFormat; }
    const AudioFormat& getOutputFormat() const noexcept { return m_outputFormat; }
    int getEstimatedBlockSize() const noexcept { return m_estimatedBlockSize; }
    int getNumInputs() const noexcept { return m_numInputs; }
    int getNumOutputs() const noexcept { return m_numOutputs; }
    bool isLoadingState() const noexcept { return m_loadingState.load(); }
    // For code outside the processor that applies a whole set of settings
    // (a preset): set before, cleared after.
    void setLoadingState(bool loading) noexcept { m_loadingState.store(loading); }

    // Same value in every processor; precedes the custom-data block.
    static constexpr uint64_t customDataMarker = 0x96A005EB045DD0AFull;

protected:
    // Puts a parameter (a member of the subclass) at an index, growing the
    // table with empty slots. Call in the constructor.
    void setParameterSlot(int index, ProcessorParameter* parameter);

    const uint64_t m_customDataMarker = customDataMarker;
    AudioFormat m_inputFormat;
    AudioFormat m_outputFormat;
    int32_t m_numInputs = 1;
    int32_t m_numOutputs = 1;
    int32_t m_estimatedBlockSize = -1;
    // True exactly while loadState applies a state: coupled parameters are
    // restored as stored.
    std::atomic<bool> m_loadingState{false};
    std::atomic<bool> m_paused{false};
    std::vector<ProcessorParameter*> m_parameters;

private:
    void checkIndex(int index) const;
    template <typename F>
    void forEachListener(F&& f) const
    {
        m_listeners.forEach([&](void* l) { f(*static_cast<Listener*>(l)); });
    }

    detail::ListenerSnapshotList m_listeners;
    // One gesture flag per parameter index below maxGestureFlags.
    static constexpr int maxGestureFlags = 4096;
    std::atomic<uint64_t> m_gestureFlags[maxGestureFlags / 64] = {};
    mutable std::recursive_mutex m_processingLock;
};
} // namespace velk::audio
