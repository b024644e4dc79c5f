#pragma once

// Block operations of the reverb's output stage: bringing a block into the
// output speaker layout, narrowing towards the mono sum, per-channel gains
// ramped over one block, and the dispersion all-pass.
//
// The in-place forms never allocate once their buffers have the block's size.

#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "core/dsp/FourierTransform.h"

#include <vector>

namespace velk::audio::reverb
{
// The input block itself when layouts and rates are equal; otherwise the
// block in the output layout, written into `buffer` (reused):
// mono input to every full-range output; L/R or L/R/C (any order) panned by
// position; anything else copied by speaker id. LFE outputs stay silent
// unless copied by id.
Signal32 convertChannelFormat(const Signal32& in, const AudioFormat& input, const AudioFormat& output,
                              Signal32& buffer);

// Full-range channels become (1 - w) x mono + w x themselves, mono being the
// sum of channel 0 and the further full-range channels times sqrt(1 / n).
void applyStereoSpread(Signal32& block, float width, const AudioFormat& output);

// Channel c times gains[c], ramped with a half cosine from previous[c] over
// the block when the vectors differ and both have one entry per channel.
// Channels without a gain come out silent.
void applySmoothScaling(const std::vector<float>& gains, const std::vector<float>& previous, Signal32& block);

// The dispersion all-pass for `dispersion` percent at the rate: N samples
// (N the power of two nearest above rate / 25), unit magnitude, group delay
// falling logarithmically from dispersion % of N samples to 0.
Signal32 createDispersionResponse(float dispersion, double sampleRate);

// The same response designed into kept buffers: once prepared for a rate,
// design() allocates nothing.
class DispersionDesigner
{
public:
    void prepare(double sampleRate);
    int getLength() const { return m_size; }
    // One channel of getLength() samples, rewritten by the next call.
    const Signal32& design(float dispersion);

private:
    int m_size = 0;
    FourierTransform m_fft;
    ComplexSignal32 m_spectrum;
    Signal32 m_response;
};
} // namespace velk::audio::reverb
