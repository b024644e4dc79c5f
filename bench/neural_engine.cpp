// A streaming spectral model of realistic size (48 kHz, FFT 1024, 512 bins,
// about 4 M multiply-adds per frame): NeuralModel::process beside the same
// network computed frame by frame with OpenBLAS's cblas_sgemm on one thread,
// each frame's taps gathered into a matrix. Also the load of a 10 MB binary16
// model beside reading the same file into memory.
//
// OpenBLAS is opened at run time (libopenblas.so.0); without it the peer
// reports an error.

#include "core/audio/Signals.h"
#include "core/files/File.h"
#include "core/files/FileStream.h"
#include "dsp/neural/engine/NeuralModel.h"
#include "dsp/neural/engine/tests/support/ModelWriter.h"
#include "NeuralBenchModel.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <unistd.h>

using namespace velk;
using namespace velk::neural;
using namespace velk::neural::test;
using velk::bench::kBins;
using velk::bench::modelBytes;
using velk::bench::weights;

namespace
{
// The fixed seed gives each call the same noise, so the model and its peer are fed identical
// frames. A frame holds kBins + 1 bins in one channel; the peer reads only the first kBins.
std::vector<audio::ComplexSignal32> inputFrames(int count)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<audio::ComplexSignal32> frames;
    for (int n = 0; n < count; ++n)
    {
        audio::ComplexSignal32 f(1, kBins + 1);
        for (int k = 0; k <= kBins; ++k)
            f.getWritePointer(0)[k] = {dist(rng), dist(rng)};
        frames.push_back(f);
    }
    return frames;
}

// --- The peer: the same network on OpenBLAS --------------------------------

using Sgemm = void (*)(int, int, int, int, int, int, float, const float*, int, const float*, int, float, float*, int);
using SetThreads = void (*)(int);
// The values that cblas.h gives CblasRowMajor and CblasNoTrans, written out because the function
// is looked up by name and no header is included.
constexpr int kRowMajor = 101, kNoTrans = 111;

// Looks the function up once and keeps the answer for the whole run. Null means that the library
// or the symbol is missing, so callers test for it before they build a Peer. The library is never
// closed, as the returned pointer leads into it.
Sgemm openBlas()
{
    static Sgemm f = [] () -> Sgemm {
        void* lib = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return nullptr;
        // The thread count belongs to the library, not to a call, so setting it here once covers
        // every later product.
        if (auto threads = reinterpret_cast<SetThreads>(dlsym(lib, "openblas_set_num_threads")))
            threads(1);
        return reinterpret_cast<Sgemm>(dlsym(lib, "cblas_sgemm"));
    }();
    return f;
}

// A causal convolution with a ring of input slices and an im2col matrix.
struct PeerConv
{
    // Weights are laid out as [k][kf][cin][cout]: time taps, frequency taps, input and output
    // channels. hist is the span of slices that one output reaches back over: 3 taps at dilation 2
    // need (3 - 1) * 2 + 1 = 5.
    int k, kf, cin, cout, fs, dil, ts, rows, fout, hist;
    // Only pointers to the tensors' values are kept, so the tensors must outlive this object.
    const std::vector<float>* w;
    const std::vector<float>* b;
    std::vector<float> ring, cols, out;
    long long counter = 0;

    PeerConv(const TensorSpec& weights, const TensorSpec& bias, int rowsIn, int frequencyStride, int timeStride,
             int dilation)
        : k(weights.shape[0]), kf(weights.shape[1]), cin(weights.shape[2]), cout(weights.shape[3]),
          fs(frequencyStride), dil(dilation), ts(timeStride), rows(rowsIn), fout(rowsIn / frequencyStride),
          hist((k - 1) * dilation + 1), w(&weights.values), b(&bias.values)
    {
        // The ring starts as zeros, so the first outputs see silence before the first slice.
        ring.assign(size_t(hist * rows * cin), 0.0f);
        cols.assign(size_t(fout * k * kf * cin), 0.0f);
        out.assign(size_t(fout * cout), 0.0f);
    }
    // False when this slice is skipped (time stride).
    bool push(const float* x, Sgemm gemm)
    {
        // The slice is stored even when no output is due, because later outputs still reach back
        // to it through their time taps.
        std::copy(x, x + rows * cin, ring.begin() + long((counter % hist) * rows * cin));
        // With a time stride of 2, pushes 0, 2, 4 give an output. In between, out keeps what it
        // last held, so callers with a stride must look at the returned flag.
        const bool emit = counter % ts == 0;
        if (emit)
        {
            // Padding is split evenly over both ends: kf = 4 and fs = 2 give pad = 1, so output
            // row j reads input rows 2j - 1 to 2j + 2.
            const int pad = (kf - fs) / 2, width = k * kf * cin;
            for (int j = 0; j < fout; ++j)
                for (int i = 0; i < k; ++i)
                {
                    // Tap 0 is the oldest slice and tap k - 1 the one just stored. With k = 3, dil
                    // = 2 and hist = 5, push 7 was written to slot 2; the taps read slots 3, 0 and
                    // 2, which hold pushes 3, 5 and 7.
                    const float* slice = ring.data() + ((counter + 1 + i * dil) % hist) * rows * cin;
                    for (int q = 0; q < kf; ++q)
                    {
                        const int s = j * fs - pad + q;
                        // Row j of cols lists its inputs in the order of the weights' first three
                        // dimensions. That lets the weights serve unchanged as a matrix of width
                        // rows by cout columns.
                        float* dst = cols.data() + size_t(j * width + (i * kf + q) * cin);
                        // Rows beyond either edge must be written as zeros, not skipped, or cols
                        // would keep values from an earlier push.
                        if (s < 0 || s >= rows)
                            std::fill(dst, dst + cin, 0.0f);
                        else
                            std::copy(slice + s * cin, slice + (s + 1) * cin, dst);
                    }
                }
            // The bias goes in first and the product is added to it, as the last factor given to
            // gemm is 1. Without this refill each output would pile up on the previous one.
            for (int j = 0; j < fout; ++j)
                std::copy(b->begin(), b->end(), out.begin() + j * cout);
            gemm(kRowMajor, kNoTrans, kNoTrans, fout, cout, width, 1.0f, cols.data(), width, w->data(), cout, 1.0f,
                 out.data(), cout);
        }
        ++counter;
        return emit;
    }
};

// Keeps the streaming state of the whole network, so frames must go through process in order and
// every independent signal needs a Peer of its own. Buffer sizes are fixed numbers that must match
// the benchmark model's shapes.
struct Peer
{
    Sgemm gemm = openBlas();
    PeerConv c1, c2, c3, c4;
    std::vector<float> attHist, ctx, att, pre, levels, tw, ty, acc, x;
    std::vector<std::vector<float>> queue;
    long long attCounter = 0, preCounter = 0, tCounter = 0;

    Peer()
        : c1(weights().c1w, weights().c1b, kBins, 1, 1, 1), c2(weights().c2w, weights().c2b, kBins, 2, 1, 1),
          c3(weights().c3w, weights().c3b, kBins / 2, 1, 2, 2), c4(weights().c4w, weights().c4b, kBins, 1, 1, 1)
    {
        // Eight past slices of c3's output, 256 rows by 32 channels each.
        attHist.assign(8 * 256 * 32, 0.0f);
        ctx.assign(256 * 32, 0.0f);
        att.assign(256 * 32, 0.0f);
        pre.assign(256 * 32, 0.0f);
        levels.assign(8, 0.0f);
        // Transposed weights as [Cin][K * Kf * Cmid].
        const auto& w = weights().tw.values;
        // The source keeps the input channel last. Moving it to the front lets one product spread
        // each input row over all 16 taps (4 in time, 4 in frequency) of 16 channels, which makes
        // the 256 columns.
        tw.assign(32 * 256, 0.0f);
        for (int t = 0; t < 16; ++t)
            for (int o = 0; o < 16; ++o)
                for (int ci = 0; ci < 32; ++ci)
                    tw[size_t(ci * 256 + t * 16 + o)] = w[size_t((t * 16 + o) * 32 + ci)];
        ty.assign(256 * 256, 0.0f);
        // An overlap-add ring of four output slices, as many as the kernel has time taps.
        acc.assign(4 * 512 * 16, 0.0f);
        x.assign(kBins, 0.0f);
    }

    // Turns one slice of 256 rows into two finished slices of 512 rows, doubling both time and
    // frequency. The product yields every tap's share at once; the loops then add the shares where
    // they overlap.
    void forwardTransposed(const float* in)
    {
        // The factor 0 before ty makes the product overwrite it, so nothing needs clearing between
        // calls.
        gemm(kRowMajor, kNoTrans, kNoTrans, 256, 256, 32, 1.0f, in, 32, tw.data(), 256, 0.0f, ty.data(), 256);
        for (int f = 0; f < 256; ++f)
            for (int i = 0; i < 4; ++i)
            {
                // Time tap i lands i slices ahead of tCounter. A call moves on by two slices, so
                // taps 2 and 3 of one call meet taps 0 and 1 of the next in the same slots.
                float* row = acc.data() + ((tCounter + i) % 4) * 512 * 16;
                for (int q = 0; q < 4; ++q)
                {
                    // Stride 2 with one row of padding: input row 10 reaches output rows 19 to 22.
                    // At the ends, row 0 would reach -1 and row 255 would reach 512, and both are
                    // dropped.
                    const int u = f * 2 - 1 + q;
                    if (u < 0 || u >= 512)
                        continue;
                    const float* src = ty.data() + f * 256 + (i * 4 + q) * 16;
                    for (int o = 0; o < 16; ++o)
                        row[u * 16 + o] += src[o];
                }
            }
        // The two oldest slices get no more shares after this call, so they can leave.
        for (int e = 0; e < 2; ++e)
        {
            float* row = acc.data() + ((tCounter + e) % 4) * 512 * 16;
            // The bias is added to a copy on the way out: in the ring it would be easy to count
            // twice, since two calls add to a slot.
            std::vector<float> slice(row, row + 512 * 16);
            for (int f = 0; f < 512; ++f)
                for (int o = 0; o < 16; ++o)
                    slice[size_t(f * 16 + o)] += weights().tb.values[size_t(o)];
            queue.push_back(std::move(slice));
            // The slot must be empty again, because the next call uses it for its taps 2 and 3.
            std::fill(row, row + 512 * 16, 0.0f);
        }
        tCounter += 2;
    }

    // One frame of magnitudes in; the output row when one comes.
    const float* process(const audio::ComplexSignal32& frame)
    {
        // The network sees magnitudes only; phase and the last bin are left out.
        for (int k = 0; k < kBins; ++k)
            x[size_t(k)] = std::abs(frame.getReadPointer(0)[k]);
        c1.push(x.data(), gemm);
        // Activations are applied in place, which is sound because c1 and c2 have a time stride of
        // 1 and refill out at each push.
        for (float& v : c1.out)
            v = v > 0 ? v : std::exp(v) - 1.0f;
        c2.push(c1.out.data(), gemm);
        for (float& v : c2.out)
            v = v > 0 ? v : 0.2f * v;
        // c3 gives an output on every second frame, so this whole branch, with its own counters,
        // runs at half the frame rate.
        if (c3.push(c2.out.data(), gemm))
        {
            // Causal context per channel, then the projection.
            std::copy(c3.out.begin(), c3.out.end(), attHist.begin() + (attCounter % 8) * 256 * 32);
            std::fill(ctx.begin(), ctx.end(), 0.0f);
            for (int kk = 1; kk <= 8; ++kk)
            {
                // kk = 8 is the slice just stored and kk = 1 the oldest, so the weights run from
                // oldest to newest. Each channel is summed on its own; channels mix only in the
                // projection that follows.
                const float* h = attHist.data() + ((attCounter + kk) % 8) * 256 * 32;
                const float* cw = weights().ctx.values.data() + (kk - 1) * 32;
                for (int f = 0; f < 256; ++f)
                    for (int c = 0; c < 32; ++c)
                        ctx[size_t(f * 32 + c)] += cw[c] * h[f * 32 + c];
            }
            // The projection adds to att, so its bias has to be put back before each product.
            std::copy(weights().abias.values.begin(), weights().abias.values.end(), att.begin());
            gemm(kRowMajor, kNoTrans, kNoTrans, 256, 32, 32, 1.0f, ctx.data(), 32, weights().proj.values.data(), 32,
                 1.0f, att.data(), 32);
            ++attCounter;
            // Running level normalisation.
            double sum = 0;
            for (float v : att)
                sum += double(v) * v;
            // The root mean square over all 256 * 32 values.
            const float r = float(std::sqrt(sum)) / std::sqrt(float(256 * 32));
            const int idx = int(preCounter % 8);
            // The first level fills the whole history, so the normalisation starts at that level
            // instead of rising from zero.
            if (preCounter == 0)
                std::fill(levels.begin(), levels.end(), r);
            else
                levels[size_t(idx)] = r;
            float d = 0;
            // Weight 0 meets the newest level, weight 1 the oldest and weight 7 the one before the
            // newest. On run 10, idx is 2: weight 0 takes slot 2 (run 10), weight 1 slot 3 (run
            // 3), weight 7 slot 1 (run 9).
            for (int kk = 0; kk < 8; ++kk)
                d += weights().pre.values[size_t(kk)] * levels[size_t((idx + kk) % 8)];
            // The small addend bounds the gain for silence: with all levels at zero it is 1000,
            // not a division by zero.
            const float g = 1.0f / (d + 0.001f);
            for (size_t i = 0; i < att.size(); ++i)
                pre[i] = att[i] * g;
            ++preCounter;
            forwardTransposed(pre.data());
        }
        // Frame 0 queues two slices and uses one, frame 1 uses the other, and frame 2 queues the
        // next two, so the queue stays short.
        if (queue.empty())
            return nullptr;
        c4.push(queue.front().data(), gemm);
        queue.erase(queue.begin());
        for (float& v : c4.out)
        {
            // The clamp keeps the exponential in range; the logistic curve is already within
            // 0.00005 of 0 or 1 at its limits.
            const float c = std::clamp(v, -10.0f, 10.0f);
            v = std::exp(c) / (std::exp(c) + 1.0f);
        }
        // Points into c4.out, so the row is valid only until the next call.
        return c4.out.data();
    }
};

void BM_NeuralModelProcess(benchmark::State& state)
{
    NeuralModel model;
    const auto bytes = modelBytes();
    const std::string path = (std::filesystem::temp_directory_path() / ("velk-bench-" + std::to_string(getpid()) + ".rna")).string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    const bool loaded = model.loadModel(files::File(path), 0);
    std::filesystem::remove(path);
    if (!loaded)
    {
        state.SkipWithError("the benchmark model does not load");
        return;
    }
    // Sixteen frames are made ahead and cycled, which keeps random number generation out of the
    // measured time. The model's state runs on from one iteration to the next.
    const auto frames = inputFrames(16);
    std::vector<audio::ComplexSignal32> out;
    size_t n = 0;
    for (auto _ : state)
    {
        model.process(frames[n++ % frames.size()], out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["latency"] = model.getLatency();
}
BENCHMARK(BM_NeuralModelProcess)->Unit(benchmark::kMicrosecond);

void BM_OpenBlasPeerProcess(benchmark::State& state)
{
    if (openBlas() == nullptr)
    {
        state.SkipWithError("libopenblas.so.0 not found (install libopenblas-dev)");
        return;
    }
    // First check that the peer computes what the model computes.
    NeuralModel model;
    const auto bytes = modelBytes();
    const std::string path = (std::filesystem::temp_directory_path() / ("velk-bench-peer-" + std::to_string(getpid()) + ".rna")).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    model.loadModel(files::File(path), 0);
    std::filesystem::remove(path);
    const auto frames = inputFrames(16);
    Peer check;
    double worst = 0;
    // The model and the peer must agree on when a row comes as well as on its values: either both
    // give one for a frame or neither does. The peer's row is compared with the real part of the
    // model's first channel.
    for (int n = 0; n < 12; ++n)
    {
        const auto got = model.process(frames[size_t(n)]);
        const float* ref = check.process(frames[size_t(n)]);
        if (got.size() != (ref ? 1u : 0u))
        {
            state.SkipWithError("the peer's schedule differs from the model's");
            return;
        }
        for (int k = 0; ref && k < kBins; ++k)
            worst = std::max(worst, double(std::abs(got[0].getReadPointer(0)[k].real() - ref[k])));
    }
    if (worst > 1e-4)
    {
        state.SkipWithError("the peer's outputs differ from the model's");
        return;
    }
    // A new Peer, so that timing starts from empty histories rather than after the check's frames.
    Peer peer;
    size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(peer.process(frames[n++ % frames.size()]));
    state.counters["max_difference"] = worst;
}
BENCHMARK(BM_OpenBlasPeerProcess)->Unit(benchmark::kMicrosecond);

// numpy over the whole signal at once, one OpenBLAS thread, timed by its
// script: reported as the time of one frame.
void BM_NumpyWholeSignalPerFrame(benchmark::State& state)
{
    // The script beside this source; a relative source path counts from the build folder.
    std::filesystem::path source(__FILE__);
    // For a program at build/bench/x, two steps up from the executable give build, from which the
    // relative path is resolved.
    if (source.is_relative())
        source = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / source;
    const std::string command = "OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '" +
                                (source.parent_path() / "neural_engine_numpy.py").string() + "' 1000";
    for (auto _ : state)
    {
        FILE* pipe = popen(command.c_str(), "r");
        double micros = -1;
        // The number is read before the pipe is closed, and pclose then also reports a script that
        // failed after printing.
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &micros) != 1 || pclose(pipe) != 0 || micros <= 0)
        {
            state.SkipWithError("/usr/bin/python3 with numpy could not run bench/neural_engine_numpy.py");
            return;
        }
        // The script prints microseconds and the library expects seconds: 250 becomes 0.00025.
        state.SetIterationTime(micros * 1e-6);
    }
}
// One iteration, as each starts Python anew; manual time leaves that start out of the result.
BENCHMARK(BM_NumpyWholeSignalPerFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A 10 MB binary16 model: one dense map of 1024 bins over 5 channels.
const std::string& bigModelPath()
{
    static const std::string path = [] {
        ModelWriter m(4105, 0);
        m.header.bandBins = 1024;
        m.header.inputChannels = 5;
        m.header.outputChannels = 5;
        // 5,242,880 weights at two bytes each make 10,485,760 bytes.
        TensorSpec w{{1024, 1024, 5}, std::vector<float>(size_t(1024) * 1024 * 5, 0.001f)};
        m.dense("d", "input", w, {});
        const auto bytes = m.bytes("d");
        const std::string p =
            (std::filesystem::temp_directory_path() / ("velk-bench-big-" + std::to_string(getpid()) + ".rna")).string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        std::atexit([] { std::filesystem::remove(bigModelPath()); });
        return p;
    }();
    return path;
}

// A new model for each iteration, so building and destroying it are part of the time.
void BM_LoadHalfModel(benchmark::State& state)
{
    const std::string& path = bigModelPath();
    for (auto _ : state)
    {
        NeuralModel model;
        if (!model.loadModel(files::File(path), 0))
            state.SkipWithError("the 10 MB model does not load");
        benchmark::DoNotOptimize(model.getLatency());
    }
    // Both benchmarks count the file's size per iteration, so their bytes per second compare
    // directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_LoadHalfModel)->Unit(benchmark::kMillisecond);

void BM_ReadFileIntoMemory(benchmark::State& state)
{
    const std::string& path = bigModelPath();
    for (auto _ : state)
    {
        files::FileStream stream;
        stream.open(files::File(path), files::FileStream::Read, files::FileStream::OpenExisting);
        // Allocating and zeroing the buffer is timed too, as a load into fresh memory would need
        // it.
        std::vector<std::uint8_t> bytes(size_t(stream.getLength()));
        stream.readFully(bytes.data(), int(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadFileIntoMemory)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
// The names repeat those of the functions registered above, so renaming one means changing it here
// as well.
const velk::bench::PeerReport peers({
    {"neural model per frame vs OpenBLAS", "BM_NeuralModelProcess", "BM_OpenBlasPeerProcess",
     "cblas_sgemm of libopenblas.so.0 on one thread, each frame's taps gathered into a matrix"},
    {"10 MB binary16 model load vs reading the file into memory", "BM_LoadHalfModel", "BM_ReadFileIntoMemory",
     "reading the same file into memory"},
});
} // namespace
