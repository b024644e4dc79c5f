// Sample number format conversion, every format and byte order, to and from
// float. Throughput is counted in bytes of output. The memcpy case is the
// memory-speed peer for the same output size.
#include "core/audio/NumberFormatConversion.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using velk::audio::NumberFormat;
using velk::audio::NumberFormatConversion;

namespace
{
// Counts samples over all channels together, so a stride of 2 gives each channel 65536 / 2 =
// 32768. Keep it divisible by every registered stride, or the division drops samples that the byte
// counts still include.
constexpr int kSamples = 1 << 16; // 64 Ki samples per call: fits the caches like a file block

// The fixed seed gives every format and both directions the same values, within [-1, 1).
std::vector<float> testSignal()
{
    std::vector<float> s(kSamples);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (float& v : s) v = d(rng);
    return s;
}

void decodeBench(benchmark::State& state, NumberFormat format, bool bigEndian, int stride)
{
    NumberFormatConversion c;
    c.setFormat(format, bigEndian);
    const auto signal = testSignal();
    std::vector<uint8_t> bytes(size_t(kSamples) * size_t(c.getBytesPerSample()) * size_t(stride));
    // Encoding with the same converter, before the timed loop, gives decode bytes in the right
    // format and order. Each channel starts one sample further in and steps by the stride, which
    // interleaves them.
    for (int ch = 0; ch < stride; ++ch)
        c.encode(signal.data(), bytes.data() + ch * c.getBytesPerSample(), kSamples / stride, stride);
    std::vector<float> out(kSamples);
    for (auto _ : state)
    {
        // Interleaved bytes come out planar: at stride 2, channel 1 starts at out[32768].
        for (int ch = 0; ch < stride; ++ch)
            c.decode(bytes.data() + ch * c.getBytesPerSample(), out.data() + ch * (kSamples / stride), kSamples / stride, stride);
        // Exposing the pointer and then clobbering memory makes the compiler treat the output as
        // read; otherwise it could drop the work as unused.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Output is float whatever the source format, so each iteration counts 65536 * 4 = 262144
    // bytes, the same as the memcpy peer.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSamples * 4);
}

void encodeBench(benchmark::State& state, NumberFormat format, bool bigEndian, int stride)
{
    NumberFormatConversion c;
    c.setFormat(format, bigEndian);
    const auto signal = testSignal();
    std::vector<uint8_t> bytes(size_t(kSamples) * size_t(c.getBytesPerSample()));
    for (auto _ : state)
    {
        // The reverse layout: planar halves of the signal go into interleaved bytes.
        for (int ch = 0; ch < stride; ++ch)
            c.encode(signal.data() + ch * (kSamples / stride), bytes.data() + ch * c.getBytesPerSample(), kSamples / stride, stride);
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    // The output size follows the encoded format here, so a rate in bytes is not a rate in
    // samples.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSamples * c.getBytesPerSample());
}

void memcpyPeer(benchmark::State& state)
{
    std::vector<float> in(kSamples, 0.25f), out(kSamples);
    for (auto _ : state)
    {
        std::memcpy(out.data(), in.data(), sizeof(float) * kSamples);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSamples * 4);
}

struct Named { NumberFormat f; bool be; const char* name; };
const Named kFormats[] = {
    { NumberFormat::UInt8, false, "UInt8" },        { NumberFormat::Int8, false, "Int8" },
    { NumberFormat::Int16, false, "Int16LE" },      { NumberFormat::Int16, true, "Int16BE" },
    { NumberFormat::Int24, false, "Int24LE" },      { NumberFormat::Int24, true, "Int24BE" },
    { NumberFormat::Int32, false, "Int32LE" },      { NumberFormat::Int32, true, "Int32BE" },
    { NumberFormat::Float32, false, "Float32LE" },  { NumberFormat::Float32, true, "Float32BE" },
    { NumberFormat::Float64, false, "Float64LE" },  { NumberFormat::Float64, true, "Float64BE" },
};

int registerAll()
{
    benchmark::RegisterBenchmark("memcpy_float_peer", memcpyPeer);
    // Two strides and two directions for each of the 12 table entries make 48 benchmarks beside
    // the peer.
    for (const Named& n : kFormats)
    {
        for (int stride : { 1, 2 })
        {
            const std::string suffix = stride == 1 ? "" : "/stereo_interleaved";
            // Captured by value because the benchmarks run after this function has returned, when
            // the loop variables are gone.
            benchmark::RegisterBenchmark((std::string("decode/") + n.name + suffix).c_str(),
                                         [n, stride](benchmark::State& s) { decodeBench(s, n.f, n.be, stride); });
            benchmark::RegisterBenchmark((std::string("encode/") + n.name + suffix).c_str(),
                                         [n, stride](benchmark::State& s) { encodeBench(s, n.f, n.be, stride); });
        }
    }
    return 0;
}
// Initialising this constant runs the registration before main, so the benchmarks exist when the
// library looks for them.
const int registered = registerAll();
} // namespace

namespace
{
// "decode" and "encode" are the leading parts of the names registered above; change them together.
const velk::bench::PeerReport peers({
    {"decoding to float (every format) vs memcpy, bytes of output", "decode", "memcpy_float_peer",
     "std::memcpy of as many float samples", velk::bench::Measure::rate("bytes_per_second")},
    {"encoding from float (every format) vs memcpy, bytes of output", "encode", "memcpy_float_peer",
     "std::memcpy of as many float samples", velk::bench::Measure::rate("bytes_per_second")},
});
} // namespace
