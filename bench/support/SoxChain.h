#pragma once

// libsox as a benchmark peer: a chain of its effects between a source that
// plays stereo blocks (as 32-bit integers) and a sink that drops the result,
// timed over one pass of the blocks per iteration.

#include "core/audio/Signals.h"

#include <benchmark/benchmark.h>
#include <sox.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace velk::bench
{
namespace soxchain
{
struct Source
{
    const std::vector<audio::Signal32>* blocks = nullptr;
    size_t block = 0;
    size_t offset = 0;
};

inline Source& source()
{
    static Source s;
    return s;
}

inline int drain(sox_effect_t*, sox_sample_t* obuf, size_t* osamp)
{
    auto& s = source();
    size_t written = 0;
    const size_t want = *osamp / 2 * 2;
    while (written < want && s.block < s.blocks->size())
    {
        const audio::Signal32& b = (*s.blocks)[s.block];
        const auto length = static_cast<size_t>(b.getNumOfSamples());
        while (written < want && s.offset < length)
        {
            for (int c = 0; c < 2; ++c)
            {
                const double v = std::clamp(b.getReadPointer(c)[s.offset], -1.0f, 1.0f);
                obuf[written++] = static_cast<sox_sample_t>(v * 2147483647.0);
            }
            ++s.offset;
        }
        if (s.offset == length)
        {
            s.offset = 0;
            ++s.block;
        }
    }
    *osamp = written;
    return written == 0 ? SOX_EOF : SOX_SUCCESS;
}

inline int flow(sox_effect_t*, const sox_sample_t* ibuf, sox_sample_t*, size_t* isamp, size_t* osamp)
{
    benchmark::DoNotOptimize(ibuf);
    (void)isamp;
    *osamp = 0;
    return SOX_SUCCESS;
}
} // namespace soxchain

// Runs the effects (each its name and options) over the stereo blocks at the
// rate, with buffers of bufferSamples frames; outputBits is the precision the
// chain ends in (dither shapes towards it).
inline void runSoxChain(benchmark::State& state, const std::vector<audio::Signal32>& blocks, double rate,
                        int bufferFrames, const std::vector<std::vector<const char*>>& effects,
                        unsigned outputBits = 32)
{
    static const bool initialised = sox_init() == SOX_SUCCESS;
    if (!initialised)
    {
        state.SkipWithError("libsox did not initialise");
        return;
    }
    sox_get_globals()->bufsiz = size_t(2 * bufferFrames);
    sox_get_globals()->verbosity = 1; // no clipping warnings in the timing loop
    static sox_effect_handler_t source = {"source", nullptr, SOX_EFF_MCHAN, nullptr, nullptr,
                                          nullptr,  soxchain::drain, nullptr, nullptr, 0};
    static sox_effect_handler_t sink = {"sink", nullptr, SOX_EFF_MCHAN, nullptr, nullptr, soxchain::flow, nullptr,
                                        nullptr, nullptr, 0};
    for (auto _ : state)
    {
        state.PauseTiming();
        sox_signalinfo_t signal{rate, 2, 32, SOX_UNKNOWN_LEN, nullptr};
        sox_encodinginfo_t encoding{};
        encoding.encoding = SOX_ENCODING_SIGN2;
        encoding.bits_per_sample = 32;
        sox_effects_chain_t* chain = sox_create_effects_chain(&encoding, &encoding);
        sox_signalinfo_t current = signal;
        sox_effect_t* e = sox_create_effect(&source);
        sox_add_effect(chain, e, &current, &signal);
        free(e);
        sox_signalinfo_t target = signal;
        target.precision = outputBits;
        for (const auto& args : effects)
        {
            e = sox_create_effect(sox_find_effect(args[0]));
            if (sox_effect_options(e, static_cast<int>(args.size()) - 1, const_cast<char**>(args.data() + 1)) !=
                SOX_SUCCESS)
            {
                state.SkipWithError("libsox refused the effect options");
                free(e);
                sox_delete_effects_chain(chain);
                return;
            }
            sox_add_effect(chain, e, &current, &target);
            free(e);
        }
        e = sox_create_effect(&sink);
        sox_add_effect(chain, e, &current, &target);
        free(e);
        soxchain::source() = {&blocks, 0, 0};
        state.ResumeTiming();
        sox_flow_effects(chain, nullptr, nullptr);
        state.PauseTiming();
        sox_delete_effects_chain(chain);
        state.ResumeTiming();
    }
}
} // namespace velk::bench
