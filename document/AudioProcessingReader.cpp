#include "document/AudioProcessingReader.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
namespace
{
bool isSet(const AudioFormat& format)
{
    return format.getNumOfChannels() > 0 && format.sampleRate > 0.0;
}

void fillWithZeros(Signal32& block)
{
    if (block.getData() == nullptr)
        return;
    for (int c = 0; c < block.getNumOfChannels(); ++c)
        std::fill_n(block.getWritePointer(c), block.getNumOfSamples(), 0.0f);
}

long long roundHalfAway(double value)
{
    return static_cast<long long>(value >= 0.0 ? value + 0.5 : value - 0.5);
}
} // namespace

AudioProcessingReader::AudioProcessingReader(std::shared_ptr<BaseAudioReader> source,
                                             std::shared_ptr<BaseAudioProcessor> processor)
    : m_source(std::move(source)), m_processor(std::move(processor))
{
    if (m_source != nullptr)
        m_sourceFormat = m_source->getFormat();
    if (m_processor != nullptr && isSet(m_processor->getInputFormat()) && isSet(m_processor->getOutputFormat()))
        m_format = m_processor->getOutputFormat();
    else
    {
        m_format = m_sourceFormat;
        if (m_processor != nullptr)
            m_processor->setFormat(m_sourceFormat, m_sourceFormat);
    }
    m_workBlock = Signal32(m_sourceFormat.getNumOfChannels(), blockLength, 0.0f);
    // Room for every channel count the processor is known to give; one that
    // gives more makes these buffers again, once.
    int rows = std::max({m_format.getNumOfChannels(), m_sourceFormat.getNumOfChannels(), 1});
    if (m_processor != nullptr)
        rows = std::max({rows, m_processor->getInputFormat().getNumOfChannels(),
                         m_processor->getOutputFormat().getNumOfChannels()});
    m_silence = Signal32(rows, blockLength, 0.0f);
    for (Signal32& kept : m_kept)
        kept = Signal32(rows, blockLength, 0.0f);
    // Room for the blocks a read of a few thousand samples queues (and the
    // silence of a shrinking latency), so that steady reads allocate nothing.
    m_queue.reserve(16);
}

AudioProcessingReader::~AudioProcessingReader() = default;

bool AudioProcessingReader::canSeek() const
{
    return m_source != nullptr && m_source->canSeek();
}

bool AudioProcessingReader::setPosition(long long position)
{
    std::lock_guard lock(m_mutex);
    m_queue.skip(m_queue.getNumOfSamples());
    m_position = static_cast<double>(position);
    m_restarted = true;
    if (m_processor != nullptr)
    {
        // A processor with output latency would play what it holds from
        // before the seek after it: it starts again from nothing. Others are
        // only flushed (a reset may be costly, as a hosted plug-in's, or
        // allocate, as a rate converter's).
        if (m_processor->getProcessingInfo().outputLatency > 0)
            m_processor->reset();
        else
            m_processor->flush();
        m_processor->setProcessingPosition(position);
    }
    return m_source != nullptr && m_source->setPosition(position);
}

long long AudioProcessingReader::getPosition() const
{
    std::lock_guard lock(m_mutex);
    return roundHalfAway(m_position);
}

long long AudioProcessingReader::getNumOfSourceSamples() const
{
    const long long n = m_source != nullptr ? m_source->getNumOfSourceSamples() : 0;
    if (m_processor == nullptr)
        return n;
    double ratio = m_processor->getProcessingInfo().lengthRatio;
    if (!(ratio > 0.0) || !std::isfinite(ratio))
        ratio = 1.0;
    return roundHalfAway(static_cast<double>(n) * ratio);
}

double AudioProcessingReader::currentRatio() const
{
    if (m_processor == nullptr || bypass.load())
        return 1.0;
    const double ratio = m_processor->getProcessingInfo().lengthRatio;
    return ratio > 0.0 && std::isfinite(ratio) ? ratio : 1.0;
}

int AudioProcessingReader::read(Signal32& block)
{
    const int n = block.getNumOfSamples();
    if (n <= 0)
        return 0;

    std::lock_guard lock(m_mutex);
    const int channels = m_sourceFormat.getNumOfChannels();
    if (m_workBlock.getNumOfChannels() != channels || m_workBlock.getNumOfSamples() != blockLength)
        m_workBlock = Signal32(channels, blockLength, 0.0f);

    if (m_restarted)
    {
        m_restarted = false;
        m_latency.restart(m_processor != nullptr ? m_processor->getProcessingInfo().outputLatency : 0);
    }

    int emptyInARow = 0;
    while (m_queue.getNumOfSamples() < n && emptyInARow < maxEmptyBlocks)
    {
        if (m_paused || m_source == nullptr)
            fillWithZeros(m_workBlock);
        else
            m_source->read(m_workBlock);

        if (m_processor != nullptr)
        {
            const Signal32 out = m_processor->process(m_workBlock, bypass.load());
            // The latency that holds for this block's output.
            m_latency.follow(m_processor->getProcessingInfo().outputLatency);
            if (out.getData() != nullptr && out.getNumOfSamples() > 0)
            {
                // Silence as long as the input the processor skipped keeps
                // what follows in its place. It takes the output's channel
                // count: the queue lets go of blocks of another count.
                while (m_latency.owedSilence() > 0)
                    m_latency.silenceGiven(queueSilence(out.getNumOfChannels(), m_latency.owedSilence()));
                if (m_latency.pendingDrop() > 0 && m_queue.getNumOfSamples() > 0)
                {
                    // Output from before a latency change still waits: the
                    // drop comes out of this block.
                    const int from = static_cast<int>(m_latency.dropFrom(out.getNumOfSamples()));
                    if (from < out.getNumOfSamples())
                        m_queue.add(keptPart(out, from));
                }
                else
                {
                    // While a drop is pending the queue holds only leading
                    // output: it comes off the queue's front.
                    m_queue.add(keptPart(out, 0));
                    m_queue.skip(m_latency.dropFrom(out.getNumOfSamples()));
                }
                emptyInARow = 0;
            }
            else
                ++emptyInARow;
        }
        else
            m_queue.add(keptPart(m_workBlock, 0));
    }

    // Whatever the processor could not deliver comes out as silence.
    m_queue.get(block);
    m_position += static_cast<double>(n) / currentRatio();
    return n;
}

namespace
{
bool isFreeFor(const Signal32& buffer, int channels, int length)
{
    const auto& data = buffer.getData();
    return data != nullptr && data.use_count() == 1 && data->channels >= channels && data->length >= length;
}
} // namespace

int AudioProcessingReader::queueSilence(int channels, long long length)
{
    const int n = static_cast<int>(std::min<long long>(length, blockLength));
    // Shared with the queue but never written: one buffer serves every piece.
    if (m_silence.getData() == nullptr || m_silence.getData()->channels < channels)
        m_silence = Signal32(channels, blockLength, 0.0f);
    Signal32 zeros = m_silence;
    zeros.setSize(channels, n);
    m_queue.add(zeros);
    return n;
}

Signal32 AudioProcessingReader::keptPart(const Signal32& out, int from)
{
    const int channels = out.getNumOfChannels(), length = out.getNumOfSamples() - from;
    // A kept buffer is reused once the queue has let go of it; the parts of
    // changes in blocks in a row may all wait in the queue at once.
    Signal32* kept = &m_kept[0];
    for (Signal32& candidate : m_kept)
        if (isFreeFor(candidate, channels, length))
        {
            kept = &candidate;
            break;
        }
    if (!isFreeFor(*kept, channels, length))
        *kept = Signal32(channels, std::max(length, blockLength));
    kept->setSize(channels, length);
    for (int c = 0; c < channels; ++c)
        std::copy_n(out.getReadPointer(c) + from, length, kept->getWritePointer(c));
    return *kept;
}

void AudioProcessingReader::setPaused(bool paused)
{
    long long resumeAt = 0;
    {
        std::lock_guard lock(m_mutex);
        if (paused == m_paused)
            return;
        m_paused = paused;
        m_queue.skip(m_queue.getNumOfSamples());
        if (!paused)
            m_restarted = true;
        if (m_source != nullptr)
            resumeAt = m_source->getPosition();
    }
    if (m_processor != nullptr)
    {
        if (paused)
            m_processor->flush();
        else
        {
            // A reset may move the processor's position (a fade goes back to
            // its selection's start); it goes on where the source stands.
            m_processor->reset();
            m_processor->setProcessingPosition(resumeAt);
        }
        m_processor->setPaused(paused);
    }
}
} // namespace velk::audio
