/*
 * Mixes input channels into output channels through a gain matrix that has one channel per output
 * and one sample per input. The matrix comes from speaker positions when the formats change, or is
 * set directly as a mid/side pair or as given weights. Processing adds up the weighted inputs for
 * each output. Writers and processing hold the same processing lock, so a block is mixed with one
 * matrix from start to end.
 */
#include "core/audio/ChannelFormatConversion.h"

#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velk::audio
{
ChannelFormatConversion::ChannelFormatConversion() = default;
ChannelFormatConversion::~ChannelFormatConversion() = default;

std::string ChannelFormatConversion::getName() const
{
    return "Channel format converter";
}

bool ChannelFormatConversion::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard lock(getProcessingLock());
    // Unchanged formats keep the present matrix, even one set by setupMidSideConverter or
    // replaceMatrix, which a rebuild would overwrite.
    if (input == m_inputFormat && output == m_outputFormat)
        return true;
    BaseAudioProcessor::setFormat(input, output);
    if (m_inputFormat.sampleRate != m_outputFormat.sampleRate)
        return false;
    buildPositionalMatrix();
    return true;
}

void ChannelFormatConversion::buildPositionalMatrix()
{
    const AudioFormat& in = m_inputFormat;
    const AudioFormat& out = m_outputFormat;
    if (in.speakerDescriptions.size() != in.speakers.size())
        in.updateSpeakerDescriptions();
    if (out.speakerDescriptions.size() != out.speakers.size())
        out.updateSpeakerDescriptions();

    const int inputs = in.getNumOfChannels();
    const int outputs = out.getNumOfChannels();
    float ySpread = -2.0f;
    if (outputs > 0)
    {
        float lo = out.speakerDescriptions[0]->y, hi = lo;
        for (const auto& d : out.speakerDescriptions)
        {
            lo = std::min(lo, d->y);
            hi = std::max(hi, d->y);
        }
        ySpread = hi - lo;
    }

    matrix = Signal32(outputs, inputs, 0.0f);
    for (int i = 0; i < outputs; ++i)
    {
        const SpeakerDescription& o = *out.speakerDescriptions[static_cast<size_t>(i)];
        float* row = matrix.getWritePointer(i);
        float sum = 0.0f;
        for (int j = 0; j < inputs; ++j)
        {
            const SpeakerDescription& s = *in.speakerDescriptions[static_cast<size_t>(j)];
            // Full weight up to a distance of 1, then falling to 0 at 2: an input at x = -1 gives
            // 1 to an output at 0 and nothing to one at 1.
            float w = std::min(1.0f, 2.0f - std::abs(s.x - o.x));
            // Depth counts only when the outputs themselves differ in y; otherwise inputs far from
            // a flat output row would lose weight in every output.
            if (ySpread > 0.01f)
                w *= std::min(1.0f, 2.0f - std::abs(s.y - o.y));
            row[j] = w;
            sum += w;
        }
        // Makes each row add up to 1, so two inputs of weight 1 get 0.5 each. A row without weight
        // stays zero and its output is silent.
        if (sum > 0.0f)
            for (int j = 0; j < inputs; ++j)
                row[j] /= sum;
    }
}

void ChannelFormatConversion::setupMidSideConverter()
{
    std::lock_guard lock(getProcessingLock());
    // About 1/sqrt(2), which makes the matrix its own inverse: 1.0 and 0.5 become 1.061 and 0.354,
    // and a second pass gives 1.0 and 0.5 again.
    constexpr float g = 0.70710677f;
    const auto& data = matrix.getData();
    if (data != nullptr && data->channels >= 2 && data->length >= 2)
        matrix.setSize(2, 2);
    else
        matrix = Signal32(2, 2);
    float* mid = matrix.getWritePointer(0);
    float* side = matrix.getWritePointer(1);
    mid[0] = g;
    mid[1] = g;
    side[0] = g;
    side[1] = -g;
}

void ChannelFormatConversion::replaceMatrix(const Signal32& weights)
{
    std::lock_guard lock(getProcessingLock());
    const int rows = weights.getNumOfChannels();
    const int columns = weights.getNumOfSamples();
    // Overwriting in place needs the same shape and a buffer no other signal shares, or the other
    // holder would see its data change.
    const bool sameShape = weights.getData() != nullptr && matrix.getData() != nullptr &&
                           matrix.getData().use_count() == 1 && matrix.getNumOfChannels() == rows &&
                           matrix.getNumOfSamples() == columns;
    if (!sameShape)
    {
        matrix = weights;
        return;
    }
    for (int i = 0; i < rows; ++i)
        std::copy_n(weights.getReadPointer(i), columns, matrix.getWritePointer(i));
}

Signal32 ChannelFormatConversion::process(const Signal32& input, bool bypass)
{
    if (bypass)
        return input;
    Signal32 result;
    convertInto(input, result);
    return result;
}

void ChannelFormatConversion::convertInto(const Signal32& input, Signal32& result)
{
    std::lock_guard lock(getProcessingLock());
    const int n = input.getNumOfSamples();
    if (input.getData() == nullptr || n <= 0)
    {
        result = input;
        return;
    }

    const int outputs = matrix.getNumOfChannels();
    // Extra input channels are ignored and missing ones add nothing. The input format also sets a
    // limit, so it needs two channels for both mid/side columns to count.
    const int inputs =
        std::min({input.getNumOfChannels(), m_inputFormat.getNumOfChannels(), matrix.getNumOfSamples()});
    if (result.getData() == nullptr || result.getData().use_count() != 1 || result.getNumOfChannels() != outputs ||
        result.getNumOfSamples() != n)
        result = Signal32(outputs, n);
    for (int i = 0; i < outputs; ++i)
    {
        const float* gains = matrix.getReadPointer(i);
        float* y = result.getWritePointer(i);
        // A reused result still holds its previous block, and the loop below only adds.
        std::fill_n(y, n, 0.0f);
        for (int j = 0; j < inputs; ++j)
        {
            const float g = gains[j];
            // Besides saving work, this keeps an infinity or NaN in an unused input out of the
            // output, since 0 times either is NaN.
            if (g == 0.0f)
                continue;
            const float* x = input.getReadPointer(j);
            for (int k = 0; k < n; ++k)
                y[k] += g * x[k];
        }
    }
}
} // namespace velk::audio
