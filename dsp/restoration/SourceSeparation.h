#pragma once

// Splits music into vocals, piano, bass, drums and the rest. Four stem models
// each give a complex mask per frame; the rest takes 1 minus their sum. The
// models of one frame run at once on the processor's own pool, one frame
// behind the caller. Output set 0 is the remix of the stems (gain, mute, solo
// and sensitivity per stem), sets 1 to 5 are the stems themselves; stem
// writers receive copies of the stem blocks 12 dB down.
//
// Once the format is set a steady stream allocates nothing: the models'
// jobs, their frames and every per-frame buffer are kept, and a job that no
// worker has started when its result is needed runs on the caller's thread.
//
// In real-time mode the caller never waits for the workers: each model's
// result is used d frames after its frame was queued, d chosen from the
// estimated block size so that the workers have at least a block's time
// (the latency grows by d - 1 hops). A result still not there then is
// replaced by that model's last mask (the rest still takes 1 minus the sum)
// and counted, and a job no worker has started by then is withdrawn. A model
// whose job runs that late skips the frames queued meanwhile; its result,
// when it comes, is dropped.

#include "core/ThreadPool.h"
#include "core/audio/RealTimeSwitch.h"
#include "core/files/File.h"
#include "dsp/neural/engine/NeuralModel.h"
#include "dsp/restoration/BaseSpectralProcessor.h"
#include "dsp/restoration/FrameSizing.h"
#include "dsp/restoration/NeuralProcessor.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio
{
class SourceSeparation : public BaseSpectralProcessor, public RealTimeSwitch
{
public:
    static constexpr int stemCount = 5;
    static constexpr int modelCount = 4;
    enum Stem
    {
        Vocals = 0,
        Piano,
        Bass,
        Drums,
        Other
    };
    // Parameter indices: gains 0-4, mutes 5-9, solos 10-14, sensitivities 15-19.
    static constexpr int gainIndex(int stem) { return stem; }
    static constexpr int muteIndex(int stem) { return stemCount + stem; }
    static constexpr int soloIndex(int stem) { return 2 * stemCount + stem; }
    static constexpr int sensitivityIndex(int stem) { return 3 * stemCount + stem; }

    static const std::string& getStemName(int stem);
    // stem name + "Separation.quavix"; stems 0 .. 3.
    static std::string getModelFileName(int stem);

    SourceSeparation();
    ~SourceSeparation() override;

    // Loads the four stem models from the folder. False when one is missing,
    // does not load or disagrees with the first one (rate, channel counts,
    // sizes); no model is then kept.
    bool loadModelFiles(const files::File& folder);
    int getNumModels() const;

    // False when input and output differ in channel count or rate, or when
    // the loaded models' sizes cannot be run; the processor then passes its
    // input through.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void updateBlockSize();
    ProcessingInfo getProcessingInfo() const override;
    // Waits for the models' tasks and restarts the stream.
    void reset() override;

    using BaseSpectralProcessor::process;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;
    void process(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                 SpectrumSetList& output, bool bypass) override;
    // The same frames written into the base's kept slots.
    void processSpectra(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                        SpectralFrameOutput& output, bool bypass) override;
    std::string getName() const override { return "Source Separation"; }

    void pushToModels(const ComplexSignal32& spectrum);
    static ComplexSignal32 ensureChannelFormat(const ComplexSignal32& spectrum, int channels);

    // Writers of a stem, called in the order added; take the processing lock.
    void addStemWriter(int stem, BaseAudioWriter* writer);
    void removeStemWriter(int stem, BaseAudioWriter* writer);
    int getNumStemWriters(int stem) const;

    // Model jobs whose results are not collected yet.
    int getNumPendingResults() const;
    int getPoolWorkerCount() const { return m_pool->getNumWorkers(); }

    // Off (the default): a late model result is waited for, so that the
    // output never depends on the machine (offline callers). On: it never
    // is (Real-time mode above). Changing it restarts the stream.
    void setRealTime(bool realTime) override;
    bool isRealTime() const noexcept override { return m_realTime.load(); }
    // Frames by which a model's result lags its frame (1 unless real-time).
    int getResultLag() const noexcept { return m_lag.load(); }
    // Model results replaced by a last mask because they were late, since
    // construction.
    long long getNumLateResults() const noexcept { return m_lateResults.load(); }
    // Real-time mode sizes its lag from the estimate; a new estimate
    // restarts the stream with buffers sized for it.
    void setEstimatedBlockSize(int samples) override;
    // Tests: called on the thread that runs a model job, before the model.
    void setJobHookForTests(std::function<void(int model)> hook);

    std::array<TypedProcessorParameter<float>, stemCount> m_gains;
    std::array<BoolProcessorParameter, stemCount> m_mutes;
    std::array<BoolProcessorParameter, stemCount> m_solos;
    std::array<TypedProcessorParameter<float>, stemCount> m_sensitivities;

private:
    using Frames = std::vector<ComplexSignal32>;

    // One model's work on one frame: the caller fills an idle job, then
    // marks it queued for its frame; whoever claims it first (a worker
    // draining its model, or a waiting caller) runs it. The word holds the
    // frame index and the state, so that a job rewritten for a later frame
    // is never claimed for an earlier one.
    struct ModelJob
    {
        enum State : uint64_t
        {
            Idle,
            Queued,
            Running,
            Done
        };
        static uint64_t word(int64_t frame, State state) { return (uint64_t(frame) << 2) | state; }
        static State stateOf(uint64_t w) { return State(w & 3u); }
        static int64_t frameOf(uint64_t w) { return int64_t(w >> 2); }

        std::atomic<uint64_t> state{Idle};
        neural::NeuralModel* model = nullptr;
        // The frame adapted to the model's input: the frame shared by the
        // four jobs of a frame when the caller waits, else the job's own
        // copy (a late job may still read it while later frames come).
        const ComplexSignal32* source = nullptr;
        ComplexSignal32 input;
        // The model's output frames, kept from frame to frame.
        Frames frames;
        int produced = 0;
        std::exception_ptr failure;
        const std::function<void(int)>* hook = nullptr;
        int modelIndex = 0;

        // Runs the job if it is still queued for frame; false otherwise.
        bool claimAndRun(int64_t frame) noexcept;
    };

    // One model's jobs in a ring, one per frame in flight, run in frame order
    // by one worker at a time.
    struct ModelLane
    {
        std::unique_ptr<ModelJob[]> jobs;
        size_t capacity = 0;
        // Frames queued so far (the last one's index + 1), and the next one
        // a worker looks at.
        std::atomic<int64_t> posted{0};
        std::atomic<int64_t> next{0};
        std::atomic<bool> draining{false};
        // Caller's side: the next job to collect, frames whose jobs ran and
        // whose outputs have not all come (in order), and the frame the next
        // entry of the model's output queue belongs to.
        int64_t collectNext = 0;
        std::vector<int64_t> consumed;
        size_t consumedHead = 0, consumedCount = 0;
        int64_t queuedOutputs = 0;
        ComplexSignal32 lastMask;
        bool hasLastMask = false;

        ModelJob& job(int64_t frame) { return jobs[size_t(frame) % capacity]; }
        // Runs every queued job in order; returns when none is left or
        // another worker has the lane.
        void drain() noexcept;
    };

    // Waits for every pending result (results to drop: jobs no worker has
    // started are withdrawn); the first exception is returned.
    std::exception_ptr collectPending(bool keepFrames);
    // Collects the model's jobs in frame order up to the first one not done;
    // with wait, up to frame `until` (running queued ones here).
    std::exception_ptr collectLane(int model, bool keepFrames, bool wait, int64_t until);
    // The outputs of a finished job, matched to the frames the model read.
    void takeOutputs(int model, ModelJob& job, bool keep);
    void appendMask(int model, const ComplexSignal32* mask);
    // Lanes sized for the current lag, all idle.
    void resizeLanes();
    int largestModelLatency() const;
    int lagFor(int estimatedBlock) const;
    // Lag and lanes for the mode and the estimate; restarts on a change.
    void updateLag();
    void restartStream();
    // Sizes the kept buffers for the current format and models.
    void reserveFrameBuffers();
    // One hook call: emit(sets) for every frame whose masks are all there.
    template <typename Emit>
    void separate(const std::vector<ComplexSignal32>& spectra, bool bypass, Emit&& emit);

    std::shared_ptr<ThreadPool> m_pool;
    std::vector<std::unique_ptr<neural::NeuralModel>> m_models;
    AudioFormat m_modelInputFormat;
    AudioFormat m_modelOutputFormat;
    SpectrumRing m_pendingInputs;
    // Per-frame work, kept: a frame's sets are let go before the next one.
    std::array<ComplexSignal32, stemCount> m_masks;
    std::array<ComplexSignal32, stemCount> m_stems;
    ComplexSignal32 m_remix;
    std::vector<ComplexSignal32> m_sets;
    // Each model's frames collected and not yet combined, copied out of its
    // job so that the model rewrites its own frames next time.
    std::array<SpectrumRing, modelCount> m_modelOutputs;
    std::array<ModelLane, modelCount> m_lanes;
    // Frames queued to the models since the stream started, and the index of
    // the oldest pending input frame.
    int64_t m_framesQueued = 0;
    int64_t m_framesEmitted = 0;
    std::atomic<bool> m_realTime{false};
    std::atomic<int> m_lag{1};
    std::atomic<long long> m_lateResults{0};
    std::function<void(int)> m_jobHook;
    // The frame adapted to the models' input.
    ComplexSignal32 m_modelInput;
    ComplexSignal32 m_channelScratch;
    std::vector<std::complex<float>> m_channelRow;
    std::array<std::vector<BaseAudioWriter*>, stemCount> m_writers;
    std::array<Signal32, stemCount> m_writerBlocks;
};
} // namespace velk::audio
