#pragma once

// One render run in several processes of this test program (a disabled test,
// picked by name), half of them with busy threads sharing their processor,
// each writing what it rendered to a file of its own; the parent compares
// the files byte for byte. Whatever a process would choose by timing (an FFT
// engine, a measured plan) shows up as runs that differ.

#include "core/audio/BaseAudioProcessor.h"
#include "core/tests/support/LeftoverFiles.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace velk::testsupport
{
inline constexpr const char* renderFileVariable = "VELK_SAME_RENDER_FILE";
inline constexpr const char* busyVariable = "VELK_SAME_RENDER_BUSY";

// Threads that spin on the one processor this process is pinned to, from
// construction to destruction, so that every timing taken meanwhile is
// broken up by them.
class BusyNeighbours
{
public:
    explicit BusyNeighbours(int count)
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &allowed))
                {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(c, &one);
                    pinned = ::sched_setaffinity(0, sizeof(one), &one) == 0;
                    break;
                }
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                unsigned long spins = 0;
                while (!stop.load(std::memory_order_relaxed))
                    ++spins;
                sink.fetch_add(spins, std::memory_order_relaxed);
            });
    }
    ~BusyNeighbours()
    {
        stop = true;
        for (auto& t : threads)
            t.join();
    }
    BusyNeighbours(const BusyNeighbours&) = delete;
    BusyNeighbours& operator=(const BusyNeighbours&) = delete;
    bool isPinned() const { return pinned; }

private:
    std::atomic<bool> stop{false};
    std::atomic<unsigned long> sink{0};
    std::vector<std::thread> threads;
    bool pinned = false;
};

// A fixed input: a 440 Hz sine at -6 dB with seeded noise at -26 dB, shifted
// a little per channel.
inline audio::Signal32 fixedRenderInput(int channels, int frames, double rate)
{
    audio::Signal32 s(channels, frames, 0.0f);
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s.getWritePointer(c)[i] =
                0.5f * float(std::sin(2.0 * 3.141592653589793 * 440.0 * (i + 31 * c) / rate)) + noise(rng);
    return s;
}

// Block by block through the processor (already set up for the input's
// channels), the outputs' samples channel after channel in block order.
inline std::vector<float> renderInBlocks(audio::BaseAudioProcessor& p, const audio::Signal32& input, int block)
{
    std::vector<float> out;
    const int frames = input.getNumOfSamples(), channels = input.getNumOfChannels();
    for (int start = 0; start < frames; start += block)
    {
        const int n = std::min(block, frames - start);
        audio::Signal32 piece(channels, n, 0.0f);
        for (int c = 0; c < channels; ++c)
            std::memcpy(piece.getWritePointer(c), input.getReadPointer(c) + start, sizeof(float) * size_t(n));
        const audio::Signal32 result = p.process(piece, false);
        for (int c = 0; c < result.getNumOfChannels(); ++c)
            out.insert(out.end(), result.getReadPointer(c), result.getReadPointer(c) + result.getNumOfSamples());
    }
    return out;
}

// The child's side: busy neighbours while it lives when the parent asked for
// them, and the render written where the parent said.
class ChildRender
{
public:
    ChildRender()
    {
        const char* busy = std::getenv(busyVariable);
        if (busy != nullptr && std::string(busy) == "1")
            neighbours = std::make_unique<BusyNeighbours>(3);
    }
    // Whether the render could be written (and the neighbours were pinned
    // when there are any).
    bool write(const std::vector<float>& samples) const
    {
        const char* path = std::getenv(renderFileVariable);
        if (path == nullptr || (neighbours != nullptr && !neighbours->isPinned()))
            return false;
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
        return bool(file);
    }

private:
    std::unique_ptr<BusyNeighbours> neighbours;
};

// The whole child: one second of the fixed stereo input at 48 kHz through
// the processor in blocks, written where the parent said.
inline void renderIntoTheFileGiven(audio::BaseAudioProcessor& p, int block)
{
    const ChildRender child;
    const double rate = 48000.0;
    p.setEstimatedBlockSize(block);
    ASSERT_TRUE(p.setFormat(audio::AudioFormat(2, rate), audio::AudioFormat(2, rate)));
    p.reset();
    const auto out = renderInBlocks(p, fixedRenderInput(2, int(rate), rate), block);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(child.write(out));
}

// The parent's side: runs the child test runs times (every other one with
// busy neighbours) and expects every render to equal the first to the byte.
inline void expectTheSameRenderInEveryProcess(const std::string& childTest, int runs)
{
    TemporaryFolder folder("velk-same-render");
    ASSERT_TRUE(folder.valid());
    std::vector<std::string> renders;
    for (int run = 0; run < runs; ++run)
    {
        const std::string file = folder.file("run" + std::to_string(run) + ".f32");
        const auto child = runWithFreshTemporaryFolder(
            childTest, {{renderFileVariable, file}, {busyVariable, run % 2 == 1 ? "1" : "0"}}, 300);
        ASSERT_TRUE(child.passed()) << "run " << run << ":\n" << child.output;
        std::ifstream in(file, std::ios::binary);
        renders.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(renders[0].size(), 0u);
    for (int run = 1; run < runs; ++run)
    {
        const std::string& a = renders[0];
        const std::string& b = renders[size_t(run)];
        if (a == b)
            continue;
        // How far apart, for the failure message.
        double largest = 0.0;
        const size_t n = std::min(a.size(), b.size()) / sizeof(float);
        for (size_t i = 0; i < n; ++i)
        {
            float x = 0.0f, y = 0.0f;
            std::memcpy(&x, a.data() + i * sizeof(float), sizeof(float));
            std::memcpy(&y, b.data() + i * sizeof(float), sizeof(float));
            largest = std::max(largest, std::abs(double(x) - double(y)));
        }
        ADD_FAILURE() << "run " << run << (run % 2 == 1 ? " (busy)" : "") << " differs from run 0: " << b.size()
                      << " bytes against " << a.size() << ", largest difference " << largest;
    }
}
} // namespace velk::testsupport
