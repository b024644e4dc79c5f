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

#include "core/ThreadPool.h"
#include "core/files/File.h"
#include "dsp/neural/engine/NeuralModel.h"
#include "dsp/restoration/BaseSpectralProcessor.h"
#include "dsp/restoration/FrameSizing.h"
#include "dsp/restoration/NeuralProcessor.h"

#include <array>
#include <atomic>
#include <complex>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio
{
class SourceSeparation : public BaseSpectralProcessor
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

    std::array<TypedProcessorParameter<float>, stemCount> m_gains;
    std::array<BoolProcessorParameter, stemCount> m_mutes;
    std::array<BoolProcessorParameter, stemCount> m_solos;
    std::array<TypedProcessorParameter<float>, stemCount> m_sensitivities;

private:
    using Frames = std::vector<ComplexSignal32>;

    // One model's work on one frame. The caller fills it while it is idle,
    // marks it queued and offers it to the pool; whoever claims it first (a
    // worker, or the caller collecting it) runs it.
    struct ModelJob
    {
        enum State : int
        {
            Idle,
            Queued,
            Running,
            Done
        };
        std::atomic<int> state{Idle};
        neural::NeuralModel* model = nullptr;
        const ComplexSignal32* input = nullptr;
        // The model's output frames, kept from frame to frame.
        Frames frames;
        int produced = 0;
        std::exception_ptr failure;

        // Runs the job if it is still queued; false when another thread has it.
        bool claimAndRun() noexcept;
    };

    // Waits for every pending result; the first exception is returned.
    std::exception_ptr collectPending(bool keepFrames);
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
    std::array<ModelJob, modelCount> m_jobs;
    int m_jobsInFlight = 0;
    // The frame the jobs read; untouched until they are collected.
    ComplexSignal32 m_modelInput;
    ComplexSignal32 m_channelScratch;
    std::vector<std::complex<float>> m_channelRow;
    std::array<std::vector<BaseAudioWriter*>, stemCount> m_writers;
    std::array<Signal32, stemCount> m_writerBlocks;
};
} // namespace velk::audio
