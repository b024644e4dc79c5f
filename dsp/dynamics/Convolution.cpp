/*
 * Two paths meet here: a control path that turns files into a filter, and a block path that
 * renders with it. Control runs from setFormat through updateFilter, which calls reloadFiles only
 * when the responses in memory do not fit the input format, and then buildFilter. Filter state,
 * responses and the pre-delay line are shared with process under the processing lock, while
 * decoding runs between two short locked sections. filterValid links the two paths: while it is
 * false, process hands its input back. A topology change seen by process goes straight to
 * buildFilter, which works from memory alone.
 */
#include "dsp/dynamics/Convolution.h"

#include "core/Localization.h"
#include "core/audio/AudioFormatConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <mutex>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// The sum of squares over all channels, kept in double so that small late samples of a long
// response still count beside a large running total.
double energy(const Signal32& r)
{
    double e = 0.0;
    for (int c = 0; c < r.getNumOfChannels(); ++c)
    {
        const float* x = r.getReadPointer(c);
        for (int i = 0; i < r.getNumOfSamples(); ++i)
            e += double(x[i]) * x[i];
    }
    return e;
}

// Mean of the squared samples over channels and time; an empty response gives 0 instead of a
// division by zero.
double meanSquare(const Signal32& r)
{
    const double count = double(r.getNumOfChannels()) * r.getNumOfSamples();
    return count > 0.0 ? energy(r) / count : 0.0;
}

// The first channels of a response, as its own block.
Signal32 firstChannels(const Signal32& r, int channels)
{
    // Callers check beforehand that r has at least this many channels; the copy below reads that
    // many rows unchecked.
    if (r.getNumOfChannels() == channels)
        return r;
    Signal32 out(channels, r.getNumOfSamples());
    for (int c = 0; c < channels; ++c)
        std::memcpy(out.getWritePointer(c), r.getReadPointer(c), sizeof(float) * size_t(r.getNumOfSamples()));
    return out;
}

bool sameLayout(const AudioFormat& a, const AudioFormat& b)
{
    return a == b;
}

// The translated text with #FILE# replaced by the file's name.
std::string messageWithFile(const char* text, const files::File& file)
{
    std::string message = localization::translate(text);
    // The placeholder is looked up after translation, since its position differs between
    // languages. A text without it is returned as it stands; the 6 below is the placeholder's
    // length.
    const size_t at = message.find("#FILE#");
    if (at != std::string::npos)
        message.replace(at, 6, file.getFileName());
    return message;
}
} // namespace

Convolution::Convolution()
{
    dryLevel.initialize("Dry level", "dB", -48.0f, 12.0f, 0.0f, 2);
    setParameterSlot(DryLevelIndex, &dryLevel);
    reverbLevel.initialize("Reverb level", "dB", -48.0f, 12.0f, -12.0f, 2);
    setParameterSlot(ReverbLevelIndex, &reverbLevel);
    topology.initialize("Topology", "", MonoInput, MatrixProcessing, MonoInput, 0);
    setParameterSlot(TopologyIndex, &topology);
    preDelay.initialize("Pre-delay", "ms", 0.0f, 1000.0f, 0.0f, 1);
    setParameterSlot(PreDelayIndex, &preDelay);
    // The decoders must be registered before the first import, which asks this registry for one by
    // file.
    fileFormats.registerDefaultFileFormats();
}

Convolution::~Convolution() = default;

std::string Convolution::getName() const
{
    return "Vavivavu";
}

Signal32 Convolution::ensureLength(Signal32 signal, int length)
{
    const int have = signal.getNumOfSamples();
    if (have >= length)
        return signal;
    Signal32 out(signal.getNumOfChannels(), length, 0.0f);
    for (int c = 0; c < signal.getNumOfChannels(); ++c)
        std::memcpy(out.getWritePointer(c), signal.getReadPointer(c), sizeof(float) * size_t(have));
    return out;
}

int Convolution::preDelaySamples() const
{
    // Milliseconds to the nearest whole sample: 12.5 ms at 44100 Hz is 551.25, so 551.
    const double samples = double(preDelay.getValue()) * getInputFormat().sampleRate / 1000.0;
    return static_cast<int>(std::nearbyint(samples));
}

Signal32 Convolution::importFile(const files::File& file, std::string& error)
{
    return importFileAs(file, error, getInputFormat());
}

Signal32 Convolution::importFileAs(const files::File& file, std::string& error, const AudioFormat& target)
{
    // A FIFO or a device named in a stored state would block or never end.
    std::error_code status;
    // The overload with an error code does not throw, so a path that cannot be examined counts as
    // not regular and takes the same error as a missing file.
    if (!std::filesystem::is_regular_file(std::filesystem::path(file.getFullPath()), status))
    {
        error = messageWithFile("The file #FILE# does not exist.", file);
        return Signal32();
    }
    auto decoder = fileFormats.createAudioDecoderFromFile(file, error, nullptr);
    if (decoder == nullptr)
        return Signal32();
    const AudioFormat format = decoder->getFormat();
    const long long frames = decoder->getNumOfSourceSamples();
    const int channels = format.getNumOfChannels();
    // The negated comparison also rejects a NaN rate. The frame limit keeps the count within int
    // for the cast below, whatever rate the file claims.
    if (channels < 1 || frames <= 0 || !(format.sampleRate > 0.0) ||
        double(frames) > maxResponseSeconds * format.sampleRate || frames > (1LL << 30))
    {
        error = messageWithFile("The impulse response #FILE# is empty or too long.", file);
        return Signal32();
    }
    Signal32 block(channels, static_cast<int>(frames), 0.0f);
    const int got = decoder->read(block);
    if (got <= 0)
    {
        error = messageWithFile("Unable to parse the file #FILE#", file);
        return Signal32();
    }
    // A decoder may deliver fewer frames than it announced; the unread rest is cut off, since its
    // zeros would lengthen the response and with it the convolution.
    if (got < block.getNumOfSamples())
    {
        Signal32 shorter(channels, got);
        for (int c = 0; c < channels; ++c)
            std::memcpy(shorter.getWritePointer(c), block.getReadPointer(c), sizeof(float) * size_t(got));
        block = shorter;
    }
    // Without a usable target format, as before the first setFormat, the response stays in the
    // file's own format.
    if (target.getNumOfChannels() < 1 || !(target.sampleRate > 0.0) ||
        (format.sampleRate == target.sampleRate && sameLayout(format, target)))
        return block;

    AudioFormatConversion conversion;
    conversion.setFormat(format, target);
    const Signal32 head = conversion.process(block, false);
    // The resampler keeps the end of its input until more arrives: silence
    // brings the tail out.
    const int flush = std::max(conversion.getProcessingInfo().blockLatency, 0) + 64;
    const Signal32 tail = conversion.process(Signal32(channels, flush, 0.0f), false);
    const double ratio = target.sampleRate / format.sampleRate;
    // Length of the converted response, rounded up so that a last partial sample is kept: 1000
    // frames from 44100 to 48000 Hz give 1088.4, so 1089. This also trims what the flushed silence
    // added beyond the end.
    const int wanted = static_cast<int>(std::ceil(double(got) * ratio));
    Signal32 all = head.getNumOfSamples() > 0 ? Signal32::concatenate(head, tail) : tail;
    Signal32 out(all.getNumOfChannels(), std::min(wanted, all.getNumOfSamples()));
    for (int c = 0; c < out.getNumOfChannels(); ++c)
        std::memcpy(out.getWritePointer(c), all.getReadPointer(c), sizeof(float) * size_t(out.getNumOfSamples()));
    return out;
}

void Convolution::reloadFiles()
{
    std::vector<std::string> paths;
    AudioFormat format;
    {
        const Lock lock(getProcessingLock());
        paths = filePaths;
        format = getInputFormat();
    }
    // Decoding and conversion happen without the lock.
    std::vector<Signal32> loaded;
    loaded.reserve(paths.size());
    int longest = 0;
    for (const std::string& path : paths)
    {
        std::string error;
        Signal32 r = importFileAs(files::File(path), error, format);
        longest = std::max(longest, r.getNumOfSamples());
        // A failed file still adds an empty response, so that response i keeps belonging to path
        // i; the matrix topology uses that index as the output channel.
        loaded.push_back(std::move(r));
    }
    const Lock lock(getProcessingLock());
    responses = std::move(loaded);
    longestLength = longest;
    // Records the format the conversion used, not the current one, which may have changed while
    // the lock was free.
    responseFormat = format;
}

bool Convolution::responsesFit() const
{
    const AudioFormat& input = getInputFormat();
    // With nothing loaded, a reload is due only if there are paths to read.
    if (responses.empty())
        return filePaths.empty();
    const Signal32& r0 = responses[0];
    // An empty first response passes this test, so a file that failed does not force another read
    // by its channel count.
    if (r0.getNumOfSamples() > 0 && r0.getNumOfChannels() != input.getNumOfChannels())
        return false;
    // Responses read from the files for another rate are read again.
    return responseFormat.getNumOfChannels() == 0 || responseFormat.sampleRate == input.sampleRate;
}

void Convolution::updateFilter()
{
    bool reload = false;
    {
        const Lock lock(getProcessingLock());
        reload = !responsesFit();
    }
    if (reload)
        reloadFiles();
    const Lock lock(getProcessingLock());
    buildFilter();
}

void Convolution::buildFilter()
{
    const int n = getInputFormat().getNumOfChannels();
    // The old filter is dropped and marked invalid first, so that each early return below leaves
    // process passing its input through.
    convolver.reset();
    filterValid = false;
    longestLength = 0;
    for (const Signal32& r : responses)
        longestLength = std::max(longestLength, r.getNumOfSamples());
    if (n < 1 || responses.empty())
        return;
    const Signal32& r0 = responses[0];
    const bool firstUsable = r0.getNumOfSamples() > 0 && r0.getNumOfChannels() >= n;
    double reference = 0.0;
    switch (topology.getValue())
    {
    case MonoInput:
    {
        if (!firstUsable)
            return;
        // One single-channel response per output: channel k of the first response filters the
        // summed input for output k.
        std::vector<Signal32> list;
        for (int k = 0; k < n; ++k)
        {
            Signal32 one(1, r0.getNumOfSamples());
            std::memcpy(one.getWritePointer(0), r0.getReadPointer(k), sizeof(float) * size_t(r0.getNumOfSamples()));
            list.push_back(one);
        }
        convolver.setMultipleIRs(list);
        reference = meanSquare(r0);
        break;
    }
    case ParallelChannels:
        if (!firstUsable)
            return;
        convolver.setImpulseResponse(firstChannels(r0, n));
        reference = meanSquare(r0);
        break;
    default:
    {
        if (static_cast<int>(responses.size()) < n || r0.getNumOfSamples() == 0)
            return;
        std::vector<Signal32> list;
        for (int i = 0; i < n; ++i)
        {
            const Signal32& r = responses[size_t(i)];
            if (r.getNumOfSamples() == 0 || r.getNumOfChannels() < n)
                return;
            // Shorter responses are padded with zeros so that the whole set has one length;
            // channels beyond the input's are dropped.
            list.push_back(firstChannels(ensureLength(r, longestLength), n));
            reference += meanSquare(r0);
        }
        convolver.setMultipleIRs(list);
        break;
    }
    }
    filterValid = true;
    // Mean square times length is the average energy per channel. A stereo first response that is
    // also the longest, with channel energies 4 and 12, gives 8, hence a level of 2.83 and a gain
    // of 0.35. The lower bound keeps the gain finite for a silent response.
    const double level = std::sqrt(reference * double(longestLength));
    normalisationGain = static_cast<float>(1.0 / std::max(level, std::pow(10.0, -9.6)));
    if (getEstimatedBlockSize() > 0)
        convolver.updateBlockSize(getEstimatedBlockSize());
    convolver.reset();
}

bool Convolution::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    {
        const Lock lock(getProcessingLock());
        BaseAudioProcessor::setFormat(input, output);
        if (input.sampleRate != output.sampleRate)
            return false;
        // The pre-delay parameter ends at 1000 ms, so one second of samples plus one holds the
        // longest delay.
        const int maxDelay = static_cast<int>(std::ceil(input.sampleRate)) + 1;
        preDelayLine.prepare(std::max(input.getNumOfChannels(), 0), std::max(maxDelay, 1));
        preDelayLine.setDelay(preDelaySamples());
    }
    // Called after the lock's scope has closed, because it may read files, and holding the lock
    // that long would stall process.
    updateFilter();
    reset();
    return true;
}

void Convolution::reset()
{
    const Lock lock(getProcessingLock());
    convolver.reset();
    preDelayLine.clear();
}

Signal32 Convolution::process(const Signal32& input, bool bypass)
{
    const Lock lock(getProcessingLock());
    // Returns before the modified flags are consumed, so changes made during bypass take effect
    // with the first block processed afterwards.
    if (bypass)
        return input;
    if (consumeParameterModified(PreDelayIndex))
        preDelayLine.setDelay(preDelaySamples());
    if (consumeParameterModified(TopologyIndex))
        buildFilter();
    // Both levels are read anew for each block below, so their flags only need clearing.
    consumeParametersModified(DryLevelIndex, ReverbLevelIndex);

    const int n = input.getNumOfSamples();
    const int channels = getInputFormat().getNumOfChannels();
    if (!filterValid || n <= 0 || input.getNumOfChannels() != channels || input.getData() == nullptr)
        return input;

    // x feeds the convolver, either the input itself or its delayed copy; the dry part of the mix
    // reads input and so stays undelayed.
    const Signal32* x = &input;
    if (preDelay.getValue() > 0.0f)
    {
        dynamics::prepareBlock(delayed, channels, n);
        preDelayLine.process(input, delayed);
        x = &delayed;
    }
    Signal32 wet;
    switch (topology.getValue())
    {
    case MonoInput:
    {
        // The channels are added without dividing by their number, so equal signals on two
        // channels drive the filter twice as hard as one.
        dynamics::prepareBlock(mono, 1, n);
        float* m = mono.getWritePointer(0);
        std::memcpy(m, x->getReadPointer(0), sizeof(float) * size_t(n));
        for (int c = 1; c < channels; ++c)
        {
            const float* s = x->getReadPointer(c);
            for (int i = 0; i < n; ++i)
                m[i] += s[i];
        }
        wet = convolver.processSummed(mono);
        break;
    }
    case ParallelChannels:
        wet = convolver.process(*x);
        break;
    default:
        // Each of the n responses filters all input channels and sums them into its own output
        // channel.
        wet = convolver.processSummed(*x);
        break;
    }
    const float dry = std::pow(10.0f, dryLevel.getValue() / 20.0f);
    // The normalisation applies to the wet part only: at the default of -12 dB the factor beside
    // it is about 0.25.
    const float gain = normalisationGain * std::pow(10.0f, reverbLevel.getValue() / 20.0f);
    dynamics::prepareBlock(output, channels, n);
    for (int c = 0; c < channels; ++c)
    {
        const float* d = input.getReadPointer(c);
        const float* w = wet.getReadPointer(c);
        float* y = output.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            y[i] = d[i] * dry + w[i] * gain;
    }
    return output;
}
} // namespace velk::audio
