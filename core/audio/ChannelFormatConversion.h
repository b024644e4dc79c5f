#pragma once

// Maps one speaker layout onto another with a fixed gain matrix derived from
// the speaker positions (or onto mid/side on request). Rates must be equal.

#include "core/audio/BaseAudioProcessor.h"

namespace velk::audio
{
class ChannelFormatConversion : public BaseAudioProcessor
{
public:
    ChannelFormatConversion();
    ~ChannelFormatConversion() override;

    // Same formats as stored: true, nothing done. Otherwise stores them; with
    // equal rates builds the positional matrix and returns true, with
    // different rates returns false and keeps the previous matrix.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // A 2 x 2 matrix: mid = (L + R) / sqrt 2, side = (L - R) / sqrt 2.
    void setupMidSideConverter();
    // Output channels x the input's length; bypass (or an input without
    // samples) returns the input itself.
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    // process (not bypassed) into result, whose buffer is reused when only
    // result holds it and it has the output's shape; an input without samples
    // gives result = input.
    void convertInto(const Signal32& input, Signal32& result);
    std::string getName() const override;

    // Row i, sample j: the gain from input channel j to output channel i.
    const Signal32& getMatrix() const { return matrix; }

protected:
    // Installs new weights (row i, sample j as above) under the processing
    // lock. Into an unshared matrix of the same shape they are copied, so
    // that nothing is allocated; otherwise the matrix shares their buffer.
    void replaceMatrix(const Signal32& weights);

private:
    void buildPositionalMatrix();

    Signal32 matrix;
};
} // namespace velk::audio
