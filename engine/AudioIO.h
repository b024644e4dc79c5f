#pragma once

// The editor's one audio device object. It is the framework's device
// callback and drives playback (a connected reader, read ahead by the
// prefetch thread), monitoring and recording (into an armed writer, fed by
// the writer thread), feeds the analysers and tells its listeners.
//
// Threads:
// - the message thread: set-up, transport, arming, listeners, analysers;
// - the device thread: the callback. It only converts and queues: it hands
//   blocks to and from the other threads through lock-free rings of
//   preallocated frames, never waits for them, never allocates and never
//   touches a processor, the source or the writer;
// - "Audio prefetch": reads the source under the recursive lock, converts it
//   to the device's rate and fills the play ring with the source's channels
//   (the callback switches them and mixes them onto the device outputs) and
//   each frame's source position (so the callback knows what it plays);
// - "file-writing": the only thread that calls the writer; it empties the
//   record ring, converts the rate when the device runs at another rate
//   than the recording format, and writes in pieces of more than 65536
//   samples. It also delivers the recording-state changes that the device
//   thread makes (timer starts and stops) to the listeners.
//
// Lock order: the recursive lock, then the play-queue or record-queue lock,
// then the analyser-list lock. Listeners are never called while the
// recursive lock or a queue lock is held by the notifying thread.

#include "core/PropertyContainer.h"
#include "core/Range.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/BaseAudioReader.h"
#include "core/audio/SampleRateConversion.h"
#include "core/audio/SignalQueue.h"
#include "core/audio/Signals.h"
#include "engine/AnalyzerInput.h"
#include "engine/ChannelMaskRamp.h"
#include "engine/HostedPluginMessageThread.h"
#include "engine/SampleRing.h"
#include "engine/WakeEvent.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk::audio
{
// Fixed gains from one set of channels onto another: row i, column j is the
// gain from input channel j to output channel i.
struct ChannelMatrix
{
    int outputs = 0;
    int inputs = 0;
    std::vector<float> gains;

    float get(int row, int column) const { return gains[size_t(row) * size_t(inputs) + size_t(column)]; }
    void set(int row, int column, float gain) { gains[size_t(row) * size_t(inputs) + size_t(column)] = gain; }
    void resize(int rows, int columns)
    {
        outputs = rows;
        inputs = columns;
        gains.assign(size_t(rows) * size_t(columns), 0.0f);
    }
};

class AudioIO : public juce::AudioIODeviceCallback
{
public:
    enum class AudioSource
    {
        Input = 0,
        Output = 1
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sourceConnectionChanged(std::shared_ptr<BaseAudioReader> source) { (void)source; }
        virtual void playbackStateChanged(std::shared_ptr<BaseAudioReader> source, PlaybackState state)
        {
            (void)source;
            (void)state;
        }
        virtual void recordingStateChanged(std::shared_ptr<BaseAudioWriter> writer, RecordingState state)
        {
            (void)writer;
            (void)state;
        }
    };

    // Shown when the device cannot be opened: a title and a message. The
    // default shows a warning box on the message thread when there is a
    // display, and writes to the log otherwise.
    using ErrorReporter = std::function<void(const std::string& title, const std::string& message)>;

    static constexpr int maximumNumOfChannels = 10;
    // Pieces in which the writer thread writes while recording.
    static constexpr int64_t writerPieceSize = 65536;
    // Recorded frames waiting in the ring before the callback wakes the
    // writer thread (which also looks every 100 ms).
    static constexpr int64_t recordWakeFrames = 4096;

    // Nothing touches the device yet. `setup` is the element stored under
    // "AUDIOSETUP" (may be null).
    AudioIO(juce::AudioDeviceManager& deviceManager, std::unique_ptr<juce::XmlElement> setup);
    ~AudioIO() override;

    AudioIO(const AudioIO&) = delete;
    AudioIO& operator=(const AudioIO&) = delete;

    // Device set-up ---------------------------------------------------------------

    // Opens the device from the stored set-up (or the default device) and
    // starts the threads. True when initialised; on failure the reason is
    // the last error and the next connectSource or arm tries again.
    bool initialize();
    bool isInitialized() const noexcept { return m_initialized.load(); }
    // Re-opens the device for the current formats and channel maps; false
    // with the reason in the last error text.
    bool reinitializeDevice();
    void updateChannelRouting();
    static void validateChannelMap(PropertyContainer& map, int numOfChannels);
    // The speakers of the channel maps, each at its default device channel.
    static std::vector<SpeakerId> getDefaultSpeakers();
    void updateInputRouting(bool rebuildConverters);
    void updateOutputRouting(bool rebuildConverters);

    // The "AUDIO-IO" element to store under "AUDIOSETUP": both channel maps
    // and the framework's device set-up with "audioDeviceBufferSize" and
    // "audioFixedSampleRate".
    std::unique_ptr<juce::XmlElement> createSetupXml() const;
    // Editing settings 11 (always play from cursor) and 12 (output volume in
    // dB) as a property element, and back.
    std::unique_ptr<juce::XmlElement> createEditingSettingsXml() const;
    void loadEditingSettingsXml(const juce::XmlElement* element);

    // What a stored "AUDIO-IO" element holds for the engine: the channel
    // maps are updated from it (entries they have), the fixed-rate flag and
    // the stored buffer size (-1 when absent) are read, and the framework's
    // element is returned (inside `stored`, with "audioDeviceInChans" set to
    // "0"), or null.
    static juce::XmlElement* readStoredSetup(juce::XmlElement* stored, PropertyContainer& inputMap,
                                             PropertyContainer& outputMap, bool& fixedRate, int& bufferSize);
    // Editing settings 11 and 12 from a property element; the values given
    // stay where the element has none (or a gain that is not finite).
    static void readEditingSettings(const juce::XmlElement* element, bool& alwaysPlayFromCursor, float& gainDecibels);

    void setErrorReporter(ErrorReporter reporter);

    // Framework callback ----------------------------------------------------------

    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    // A stop that the engine did not ask for (the device or its server went
    // away): the writer thread stops playback, disarms a recording (every
    // frame received written, an encoder's file finished), tells the
    // listeners and reports the error.
    void audioDeviceStopped() override;
    // Reported as a device error; when the device stops as well, its text is
    // the reason given for the stop.
    void audioDeviceError(const juce::String& errorMessage) override;

    // Playback ----------------------------------------------------------------------

    // Connects the reader (paused); false when the device does not open for
    // its format (the reason is the last error text).
    bool connectSource(std::shared_ptr<BaseAudioReader> reader);
    void disconnectSource();
    // From start; range [start, end) bounds playback when end > start. A
    // start at or past the range's end stops at once, or with the loop flag
    // starts at the range's start.
    void play(int64_t startPosition, types::Range<int64_t> range, bool loop);
    void pause();
    void unpause();
    void stopPlayback();

    // The range [start, end) that bounds playback (no range when end <= start)
    // without starting it; a position outside a range moves, with the play
    // start, to the range start and the source is sought there.
    void setPlaybackRange(types::Range<int64_t> range);
    types::Range<int64_t> getPlaybackRange() const noexcept { return {m_rangeStart.load(), m_rangeEnd.load()}; }
    // Content that now ends at `end`: a range reaching past it ends there
    // (starting at 0 when it started there or later), the position staying,
    // so that a play past it stops or goes round; with nothing left (end <= 0)
    // playback stops. No range: nothing changes.
    void limitPlaybackRange(int64_t end);
    // Moves the position and the play start without starting playback; with
    // seekSource the connected source is sought there too. The output
    // analysers are told the position as their time stamp.
    void setPlayPosition(int64_t position, bool seekSource);
    bool isLooping() const noexcept { return m_loop.load(); }
    void setLooping(bool loop) noexcept { m_loop.store(loop); }

    PlaybackState getPlaybackState() const noexcept { return m_playbackState.load(); }
    // The source position up to which the prefetch thread has read.
    int64_t getPosition() const noexcept { return m_position.load(); }
    int64_t getPlayStart() const noexcept { return m_playStart.load(); }
    std::shared_ptr<BaseAudioReader> getSource() const;

    // Channels of the source whose bit is clear are faded out where the
    // device thread takes the played blocks, so a change is heard within a
    // device block and a fade, whatever the read-ahead holds; set bits fade
    // back in and then play unchanged. The output analysers get the mask
    // without the fade. connectSource plays every channel again.
    void setPlaybackChannelMask(uint64_t mask) noexcept { m_channelMask.setMask(mask); }
    uint64_t getPlaybackChannelMask() const noexcept { return m_channelMask.getMask(); }
    static constexpr double channelFadeSeconds = 0.005;

    // Recording ---------------------------------------------------------------------

    // Arms the writer for `client` with the recording and playback formats.
    // False, leaving everything as it was, when another client's recording
    // is armed, the rates of a connected source and the input do not match,
    // or the device does not open (the reason is the last error text).
    bool arm(const AudioFormat& recordingFormat, std::shared_ptr<BaseAudioWriter> writer,
             const AudioFormat& playbackFormat, const void* client = nullptr);
    // Writes whatever is queued (converted to the end) and releases the
    // writer. False when the writer is armed by another client.
    bool disarm(const void* client = nullptr);
    void timerRecord();
    void startRecording();
    // Starts recording in step with playback: the first frame recorded is
    // the input captured while a source frame was heard, the device's input
    // and output latency allowed for; input before it is neither recorded
    // nor counted. While playing, that frame is the next one the prefetch
    // reads; otherwise it is `position`, which the caller then plays. Returns
    // the frame. Waits up to a device block for the device thread to see
    // the start (message thread only).
    int64_t startRecordingAt(int64_t position);
    void stopRecording();
    // Has the writer thread write what is queued when it is more than
    // `threshold` samples; returns when that is done.
    void flushQueue(int64_t threshold);

    RecordingState getRecordingState() const noexcept { return m_recordingState.load(); }
    bool isArmed() const;
    std::shared_ptr<BaseAudioWriter> getWriter() const;
    // Samples queued for the writer (in the recording format) since the
    // count was last set.
    int64_t getRecordedSampleCount() const noexcept;
    void setRecordedSampleCount(int64_t count) noexcept;

    // Timer settings, written directly by their clients.
    std::atomic<int> timerStartMode{0};          // 0 at once, 1 after the delay, 2 on the level
    std::atomic<double> timerStartDelay{10.0};   // seconds
    std::atomic<int> timerStopMode{0};           // 0 on request, 1 after the duration, 2 after silence
    std::atomic<double> timerStopDuration{600.0}; // seconds
    std::atomic<double> timerSilenceDuration{5.0}; // seconds
    std::atomic<float> timerThreshold{-48.0f};   // dB

    // Tests only: called on the device thread inside the recording step,
    // after its checks and before a block is queued and counted.
    std::atomic<void (*)(AudioIO&)> recordingStepTestHook{nullptr};

    bool isTimerActive() const noexcept { return m_timerActive.load(); }
    double getTimerElapsedTime() const noexcept { return m_timerElapsed.load(); }
    double getRecordingElapsedTime() const noexcept { return m_recordingElapsed.load(); }
    double getSilenceElapsedTime() const noexcept { return m_silenceElapsed.load(); }

    // Monitoring, gain and settings ------------------------------------------------

    // Input is mixed into the output while set (same channel counts only).
    std::atomic<bool> monitoring{false};
    // Applied to every played block.
    std::atomic<float> outputGainDecibels{0.0f};
    // Editing setting 11: stopPlayback keeps the position when set.
    std::atomic<bool> alwaysPlayFromCursor{false};
    // True when the user chose a device rate; false follows the source.
    std::atomic<bool> fixedSampleRate{false};

    // Analysers and listeners -------------------------------------------------------

    // An analyser added is told the formats of its source and the time
    // format (message thread).
    void addAnalyzer(AudioSource source, AnalyzerInput* analyzer);
    void removeAnalyzer(AnalyzerInput* analyzer);
    // The documents' time format: kept, and given to every analyser of
    // either source, now and when one is added (message thread).
    void setTimeFormat(const TimeFormatSettings& settings);
    TimeFormatSettings getTimeFormat() const { return m_timeFormat; }
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // Read access -------------------------------------------------------------------

    std::string getLastError() const;
    // The framework's device manager this object drives.
    juce::AudioDeviceManager& getDeviceManager() noexcept { return m_deviceManager; }
    // True while playback runs or is paused, or a recording is armed or runs:
    // the device must stay open.
    bool isDeviceInUse() const;
    // Closes the framework's device (not taken for a lost device); the next
    // reinitializeDevice, connectSource or arm opens it again.
    void closeDevice();
    juce::AudioDeviceManager::AudioDeviceSetup getDeviceSetup() const;
    void setDeviceSetup(const juce::AudioDeviceManager::AudioDeviceSetup& setup);
    AudioFormat getInputFormat() const;
    AudioFormat getOutputFormat() const;
    PropertyContainer& getInputChannelMap() noexcept { return m_inputChannelMap; }
    PropertyContainer& getOutputChannelMap() noexcept { return m_outputChannelMap; }
    int getNumOfDeviceInputChannels() const noexcept { return m_deviceInputChannels.load(); }
    int getNumOfDeviceOutputChannels() const noexcept { return m_deviceOutputChannels.load(); }
    // The rate the device runs at (0 while none started).
    double getDeviceSampleRate() const noexcept { return m_deviceRate.load(); }
    // True while the rate of the source (output) or of the recording format
    // (input) differs from the device's and the engine converts it.
    bool isConvertingOutputRate() const;
    bool isConvertingInputRate() const;
    bool hasOutputChannelConverter() const;
    bool hasInputChannelConverter() const;

    // Device blocks played as silence because the play ring ran short while
    // playing.
    int64_t getNumOfUnderruns() const noexcept { return m_underruns.load(); }
    // Recorded device blocks dropped because the record ring was full.
    int64_t getNumOfRecordOverruns() const noexcept { return m_recordOverruns.load(); }
    // Input blocks the analysers did not get (their list was being changed,
    // or they still held every spare block).
    int64_t getNumOfSkippedAnalyzerBlocks() const noexcept { return m_skippedAnalyzerBlocks.load(); }

    // The prefetch block size for a rate (a power of two near rate / 25).
    static int computePrefetchBlockSize(double sampleRate, int lastDeviceBlockSize);
    // The silence test shared by the callback and the prefetch thread.
    static bool isSilent(const Signal32& block);

private:
    class PrefetchThread : public juce::Thread
    {
    public:
        explicit PrefetchThread(AudioIO& owner) : juce::Thread("Audio prefetch"), m_owner(&owner) {}
        void run() override;
        void wake() noexcept { m_wake.signal(); }

        AudioIO* m_owner;
        std::atomic<int> m_outputChannels{2};
        std::atomic<int> m_lastDeviceBlockSize{0};
        WakeEvent m_wake;
    };

    class AudioWriterThread : public juce::Thread
    {
    public:
        explicit AudioWriterThread(AudioIO& owner) : juce::Thread("file-writing"), m_owner(&owner) {}
        void run() override;
        void wake() noexcept { m_wake.signal(); }

        AudioIO* m_owner;
        WakeEvent m_wake;
    };

    // What the device thread uses: built while it does not run.
    struct InputRoute
    {
        std::vector<int> sourceOfChannel; // callback input index per input-format channel, -1 none
    };
    struct OutputRoute
    {
        int rows = 0;                      // routed device outputs
        int sourceRows = 0;                // channels in the play ring (the source's)
        std::vector<int> callbackOfRow;    // callback output index per output row, -1 none
        ChannelMatrix monitorMatrix;       // output rows x input-format (or source) channels
        bool monitorIdentity = true;       // also: the ring rows are the output rows
    };

    // Marks the device operations of the engine itself, so that the stops
    // they cause are not taken for a lost device.
    class OwnDeviceOperation
    {
    public:
        explicit OwnDeviceOperation(AudioIO& owner) : m_owner(owner) { m_owner.m_ownDeviceOperations.fetch_add(1); }
        ~OwnDeviceOperation() { m_owner.m_ownDeviceOperations.fetch_sub(1); }
        OwnDeviceOperation(const OwnDeviceOperation&) = delete;
        OwnDeviceOperation& operator=(const OwnDeviceOperation&) = delete;

    private:
        AudioIO& m_owner;
    };

    // Set-up
    bool openDefaultDevice();
    // On the writer thread: what a lost device or a device error leaves to do.
    void handleDeviceFailures();
    void reportError(const std::string& title, const std::string& message);
    static void setScreenSaverEnabled(bool enabled);
    void stopDevice();
    bool isDevicePlaying() const;
    void configureCallbackStorage(int blockSize);

    // Callback halves
    void processInput(const float* const* inputs, int numInputs, int offset, int n);
    void processOutput(float* const* outputs, int numOutputs, int offset, int n);
    void takePlayedPiece(int numOutputs, int n);
    void runRecordingStep(const Signal32& block, int n);
    // Where this piece's recording begins while a start waits for a played
    // frame: the frame index in the piece, or -1 when not in this piece.
    int gatedRecordingBegin(int n);
    int64_t getPlayedPosition(int frame) const noexcept;
    void queueRecorded(const Signal32& block, int begin, int end);

    // Playback
    void produceBlocks();
    // Fills `positions` with the source position of each frame of the
    // block, -1 where no source frame is played.
    bool readSourceBlock(Signal32& block, int blockSize, bool& stoppedAtEnd, int64_t* positions);
    void stopPlaybackInternal(bool keepPosition);
    // Gives every output analyser the position as its time stamp.
    void announcePosition(int64_t position);
    void setPlaybackState(PlaybackState state);
    void updateAnalyzerPlaybackStates(PlaybackState newState);

    // Recording
    void flushQueueInternal(int64_t threshold, bool final);
    void serviceWriter(int64_t threshold, bool final);
    void drainRecordRing();
    void flushConverterTail();
    void deliverPendingNotifications();
    bool transitionRecordingState(RecordingState from, RecordingState to);
    // After a stop or disarm is stored: returns once a recording step that
    // may have read the old state has finished (waits at most a second).
    void waitForRecordingStep() const;

    // Listeners
    void notifySourceConnectionChanged();
    void notifyPlaybackStateChanged();
    void notifyRecordingStateChanged();

    // 1-3: state of the set-up
    std::atomic<bool> m_initialized{false};
    std::unique_ptr<juce::XmlElement> m_setupXml;
    ErrorReporter m_errorReporter;

    // 4: listeners
    std::vector<Listener*> m_listeners;
    std::recursive_mutex m_listenerLock;

    // 5
    juce::AudioDeviceManager& m_deviceManager;

    // 9: transport and recording state
    std::atomic<RecordingState> m_recordingState{RecordingState::Idle};
    std::atomic<PlaybackState> m_playbackState{PlaybackState::Stopped};
    std::atomic<bool> m_loop{false};
    std::atomic<int64_t> m_rangeStart{0};
    std::atomic<int64_t> m_rangeEnd{0};
    std::atomic<int64_t> m_playStart{0};
    std::atomic<int64_t> m_position{0};

    // 10-11: device set-up and formats (message thread; the callback reads
    // only what is copied into the routes and atomics below)
    juce::AudioDeviceManager::AudioDeviceSetup m_deviceSetup;
    AudioFormat m_inputFormat;
    AudioFormat m_outputFormat;
    mutable std::mutex m_formatMutex; // the two formats, for readers on other threads

    // 12-13: device-thread storage (sized in audioDeviceAboutToStart)
    int m_callbackCapacity = 0;
    std::vector<Signal32> m_inputBlocks; // rotated, so analysers can keep one
    size_t m_nextInputBlock = 0;
    Signal32 m_inputScratch;             // used when every input block is held
    Signal32 m_outputBlock;              // output rows x capacity
    float* m_outputRows[maximumNumOfChannels * 4] = {};
    Signal32 m_sourceBlock;              // ring rows x capacity, when they are mixed
    float* m_sourceRows[maximumNumOfChannels * 4] = {};
    ChannelMaskRamp m_channelMask;
    std::atomic<bool> m_inputActive{false};  // input half runs
    std::atomic<bool> m_outputActive{false}; // output format set
    bool m_pieceTaken = false;               // the ring's frames of this piece are in the source rows
    bool m_piecePositioned = false;          // and their positions in m_playedPositions
    int m_inputChannelsInUse = 0;
    const Signal32* m_currentInput = nullptr; // the routed input of this piece
    // The play ring carries, after the source's channels, the source
    // position of every frame as two rows of raw 32-bit halves, so that the
    // device thread knows which frame it plays.
    static constexpr int positionRows = 2;
    static constexpr int maximumRingRows = maximumNumOfChannels * 4 + positionRows;
    static int ringRowsFor(int sourceRows) noexcept { return sourceRows > 0 ? sourceRows + positionRows : 0; }
    // The positions of a block of `length` frames into position rows (a
    // block whose rate was converted takes the nearest source frame's).
    static void encodePositions(const std::vector<int64_t>& positions, int length, Signal32& rows);
    static int64_t decodePosition(const float* low, const float* high, int frame) noexcept
    {
        const auto lower = std::bit_cast<uint32_t>(low[frame]);
        const auto upper = std::bit_cast<uint32_t>(high[frame]);
        return static_cast<int64_t>((uint64_t(upper) << 32) | uint64_t(lower));
    }
    Signal32 m_playedPositions;               // device thread: positionRows x capacity
    std::vector<int64_t> m_prefetchPositions; // prefetch thread: per frame of a block
    Signal32 m_prefetchPositionRows;          // prefetch thread: encoded for the ring
    Signal32 m_prefetchBlock;                 // prefetch thread
    Signal32 m_prefetchScratch;               // prefetch thread: partial reads
    float m_cachedGainDecibels = 0.0f;
    float m_cachedGain = 1.0f;

    // 14
    std::string m_lastError;
    mutable std::mutex m_errorMutex;
    // Device failures for the writer thread (the text under m_errorMutex).
    std::atomic<int> m_ownDeviceOperations{0};
    std::atomic<bool> m_deviceLost{false};
    std::atomic<bool> m_deviceErrorPending{false};
    std::string m_deviceErrorText;

    // 15, 25: timer
    std::atomic<bool> m_timerActive{false};
    std::atomic<double> m_timerElapsed{0.0};
    std::atomic<double> m_recordingElapsed{0.0};
    std::atomic<double> m_silenceElapsed{0.0};
    int64_t m_timerElapsedFrames = 0;     // device thread
    int64_t m_recordingElapsedFrames = 0; // device thread
    int64_t m_silenceFrames = 0;          // device thread
    std::atomic<bool> m_timerRestart{false};

    // A start in step with playback (startRecordingAt): the source frame
    // waited for (-1: none) and the latency, published by a new request.
    std::atomic<int64_t> m_recordFromPosition{-1};
    std::atomic<int64_t> m_recordFromLatency{0};
    std::atomic<uint32_t> m_recordFromRequest{0};
    std::atomic<uint32_t> m_recordFromSeen{0}; // the request the device thread last saw
    uint32_t m_recordFromServed = 0;      // device thread
    int64_t m_recordFromTarget = -1;      // device thread: the frame waited for
    int64_t m_recordFromDeviceFrame = -1; // device thread: the device frame recording begins at
    int64_t m_deviceFrames = 0;           // device thread: frames of the pieces before this one

    // 17
    std::atomic<int> m_deviceInputChannels{2};
    std::atomic<int> m_deviceOutputChannels{2};

    // 18: writer and source (under the recursive lock)
    std::shared_ptr<BaseAudioWriter> m_writer;
    const void* m_writerClient = nullptr;
    std::atomic<bool> m_writerArmed{false};
    std::shared_ptr<BaseAudioReader> m_source;
    // A copy of m_source for getSource, under a lock of its own: the message
    // thread never waits for a source read, which may itself wait for the
    // message thread (a hosted plug-in's reset at a loop's turn).
    mutable std::mutex m_shownSourceLock;
    std::shared_ptr<BaseAudioReader> m_shownSource;
    // Sets m_source and its copy; the caller holds m_lock.
    void setSourceLocked(std::shared_ptr<BaseAudioReader> reader);

    // 19-20: queues and converters
    SampleRing m_playRing;   // prefetch thread -> device thread, the source's channels
    SampleRing m_recordRing; // device thread -> writer thread
    std::unique_ptr<SampleRateConversion> m_inputRateConverter;  // writer thread
    std::unique_ptr<SampleRateConversion> m_outputRateConverter; // prefetch thread
    ChannelMatrix m_inputMatrix;  // input-format channels x routed device inputs
    ChannelMatrix m_outputMatrix; // routed device outputs x output-format channels
    bool m_hasInputChannelConverter = false;
    bool m_hasOutputChannelConverter = false;
    InputRoute m_inputRoute;
    OutputRoute m_outputRoute;
    std::vector<int> m_inputSet;  // routed device input channels, ascending
    std::vector<int> m_outputSet; // routed device output channels, ascending
    std::vector<int> m_activeInputs;  // device channel of each callback input
    std::vector<int> m_activeOutputs; // device channel of each callback output
    int64_t m_playThreshold = 0;      // prefetch fills the ring up to this
    std::atomic<double> m_deviceRate{0.0};
    std::atomic<double> m_inputRate{0.0}; // of the recording format, for the recorded count

    // Writer-thread state
    SignalQueue32 m_recordQueue;     // converted audio not yet written
    int64_t m_convertedIn = 0;       // device frames fed to the input converter
    int64_t m_convertedOut = 0;      // frames it gave back
    std::atomic<int64_t> m_recordedFrames{0}; // device frames queued (device thread)
    std::atomic<int64_t> m_recordedOffset{0}; // set by setRecordedSampleCount
    std::atomic<bool> m_recordingNotificationPending{false};
    // Odd while the device thread is inside a recording step.
    std::atomic<uint64_t> m_recordingSteps{0};
    std::mutex m_flushMutex;
    std::condition_variable m_flushDone;
    int64_t m_flushThreshold = -1;   // requested flush, -1 none
    bool m_flushFinal = false;
    uint64_t m_flushRequests = 0;
    uint64_t m_flushesDone = 0;

    // 21: channel maps
    PropertyContainer m_inputChannelMap;
    PropertyContainer m_outputChannelMap;

    // 22: analysers
    std::vector<AnalyzerInput*> m_inputAnalyzers;
    std::vector<AnalyzerInput*> m_outputAnalyzers;

    // 23: locks
    // Source, writer, reconfiguration. The prefetch thread may hold it while
    // a seek waits for the message thread (a hosted plug-in's reset at a
    // loop's turn); the message thread takes that call while it waits.
    mutable hosting::MessageThreadServingMutex m_lock;
    std::mutex m_analyzerLock;
    TimeFormatSettings m_timeFormat; // message thread
    std::mutex m_recordQueueLock; // record ring (consumer side), input converter
    std::mutex m_playQueueLock;   // play ring (producer side), output converters

    // Counters. An empty ring counts as an under-run only once the
    // prefetch thread has delivered for the current play.
    std::atomic<uint32_t> m_playGeneration{0};
    std::atomic<uint32_t> m_deliveredGeneration{0};
    std::atomic<int64_t> m_underruns{0};
    std::atomic<int64_t> m_recordOverruns{0};
    std::atomic<int64_t> m_skippedAnalyzerBlocks{0};

    // 19, 26: threads
    PrefetchThread m_prefetchThread;
    AudioWriterThread m_writerThread;
};
} // namespace velk::audio
