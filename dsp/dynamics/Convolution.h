#pragma once

// Convolution with impulse responses read from audio files, in three
// topologies: the summed input through each channel of the first response,
// channel by channel through the first response, or a matrix of one response
// per output channel. Responses are normalised to unit average channel
// energy; a pre-delay, a dry level and a reverb level follow.
//
// Files are decoded and converted outside the processor lock and swapped in
// under it; processing never reads a file.

#include "core/audio/BaseAudioProcessor.h"
#include "core/dsp/FirFilter.h"
#include "core/files/File.h"
#include "dsp/dynamics/BlockBuffers.h"
#include "formats/MediaFileFormatManager.h"

#include <string>
#include <vector>

namespace velk::audio
{
class Convolution : public BaseAudioProcessor
{
public:
    enum Topology : int32_t
    {
        MonoInput = 0,
        ParallelChannels = 1,
        MatrixProcessing = 2
    };
    enum ParameterIndex : int
    {
        DryLevelIndex = 0,
        ReverbLevelIndex = 1,
        TopologyIndex = 2,
        PreDelayIndex = 3
    };

    // Responses longer than this (in seconds of the file) are refused.
    static constexpr double maxResponseSeconds = 600.0;

    Convolution();
    ~Convolution() override;

    // True exactly when the two rates are equal; then the filter is rebuilt
    // (responses converted to another format are read again) and reset.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Clears the convolver's history and the pre-delay line.
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    // Rebuilds the convolver for the topology and format from the responses,
    // reading the files again first when the responses do not fit the input
    // format.
    void updateFilter();
    // Reads every file of the path list again: one response per path, empty
    // where the file failed.
    void reloadFiles();
    // One file in the processor's input format; empty with error set on
    // failure. Takes no lock.
    Signal32 importFile(const files::File& file, std::string& error);
    // The signal extended with zeros to length; never shortened.
    static Signal32 ensureLength(Signal32 signal, int length);

    float getNormalisationGain() const noexcept { return normalisationGain; }
    // The registry the responses are read with (its filters for open panels).
    const files::MediaFileFormatManager& getFileFormats() const noexcept { return fileFormats; }

    // Set by the binding and the panel (under the processor lock).
    std::vector<std::string> filePaths;
    std::vector<Signal32> responses;
    int longestLength = 0;
    bool filterValid = false;

private:
    Signal32 importFileAs(const files::File& file, std::string& error, const AudioFormat& format);
    // The convolver from the responses in memory; never reads files. Call
    // with the lock held.
    void buildFilter();
    bool responsesFit() const;
    int preDelaySamples() const;

    TypedProcessorParameter<float> dryLevel;
    TypedProcessorParameter<float> reverbLevel;
    TypedProcessorParameter<Topology> topology;
    TypedProcessorParameter<float> preDelay;

    FirFilter convolver;
    dynamics::SampleDelay preDelayLine;
    float normalisationGain = 1.0f;
    AudioFormat responseFormat; // the format the responses were converted to
    files::MediaFileFormatManager fileFormats;
    Signal32 mono, delayed, output;
};
} // namespace velk::audio
