#pragma once

// Helpers of the FLAC, Ogg Vorbis and Ogg Opus tests: test signals, encoding
// to memory or files through any encoder, decoding everything a decoder
// gives, running the outside tools that judge the files.

#include "core/tests/support/ExternalTools.h"
#include "core/Anchor.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "core/files/File.h"
#include "core/files/MemoryStream.h"
#include "formats/BaseAudioDecoder.h"
#include "formats/BaseAudioEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace velk::codectest
{
using Bytes = std::vector<uint8_t>;

// A different sine per channel below full scale (frequency grows with the
// channel, so channels can be told apart after lossy coding).
inline audio::Signal32 sineSignal(int channels, int frames, double rate = 48000.0, long long offset = 0,
                                  float amplitude = 0.5f)
{
    audio::Signal32 block(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        float* row = block.getWritePointer(c);
        const double frequency = 220.0 * (c + 1) + 37.0 * c;
        for (int i = 0; i < frames; ++i)
            row[i] = amplitude * float(std::sin(2.0 * M_PI * frequency * double(i + offset) / rate + 0.4 * c));
    }
    return block;
}

// Values exactly on the grid of `bits`-bit integers (they survive a lossless
// round trip bit for bit): a sine plus a little pseudo-random noise.
inline audio::Signal32 gridSignal(int channels, int frames, int bits, uint32_t seed = 1)
{
    audio::Signal32 block(channels, frames);
    const double full = double(1ll << (bits - 1));
    uint32_t state = seed;
    for (int c = 0; c < channels; ++c)
    {
        float* row = block.getWritePointer(c);
        for (int i = 0; i < frames; ++i)
        {
            state = state * 1664525u + 1013904223u;
            const double noise = double(int32_t(state >> 8) % std::max(2, int(full) / 64)) / full;
            const double v = 0.6 * std::sin(0.013 * (c + 1) * i) + noise;
            row[i] = float(std::round(v * full) / full);
        }
    }
    return block;
}

// Interleaved copy of a block (first `frames` samples).
inline std::vector<float> interleave(const audio::Signal32& block, long long frames = -1)
{
    const int channels = block.getNumOfChannels();
    const long long n = frames < 0 ? block.getNumOfSamples() : frames;
    std::vector<float> out(std::size_t(n) * std::size_t(channels));
    for (int c = 0; c < channels; ++c)
        for (long long i = 0; i < n; ++i)
            out[std::size_t(i) * std::size_t(channels) + std::size_t(c)] = block.getReadPointer(c)[i];
    return out;
}

struct Encoded
{
    Bytes bytes;
    bool started = false;
    bool closed = false;
    std::list<std::string> warnings;
};

// Encodes the blocks into memory; `setup` fills settings, metadata, anchors.
inline Encoded encodeToMemory(files::BaseAudioEncoder& encoder, const audio::AudioFormat& format,
                              const std::vector<audio::Signal32>& blocks,
                              const std::function<void(files::BaseAudioEncoder&)>& setup = {})
{
    Encoded result;
    if (setup)
        setup(encoder);
    auto stream = std::make_shared<files::MemoryStream>();
    result.started = encoder.createStreamEncoder(stream, format);
    if (result.started)
        for (const auto& block : blocks)
            encoder.write(block);
    result.closed = encoder.closeEncoder();
    encoder.getWarnings(result.warnings);
    result.bytes = stream->toVector();
    return result;
}

// Encodes into a file through createFile.
inline Encoded encodeToFile(files::BaseAudioEncoder& encoder, const std::string& path,
                            const audio::AudioFormat& format, const std::vector<audio::Signal32>& blocks,
                            const std::function<void(files::BaseAudioEncoder&)>& setup = {})
{
    Encoded result;
    if (setup)
        setup(encoder);
    result.started = encoder.createFile(files::File(path), format);
    if (result.started)
        for (const auto& block : blocks)
            encoder.write(block);
    result.closed = encoder.closeEncoder();
    encoder.getWarnings(result.warnings);
    return result;
}

inline bool openBytes(files::BaseAudioDecoder& decoder, const Bytes& bytes)
{
    return decoder.openStream(std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size())));
}

// Every frame the decoder gives, in blocks of `blockSize`, until a read
// gives nothing (at most `limit` frames).
inline audio::Signal32 readAll(audio::BaseAudioReader& decoder, int blockSize = 4096, long long limit = 1ll << 26)
{
    const int channels = decoder.getFormat().getNumOfChannels();
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(channels));
    audio::Signal32 block(channels, blockSize);
    long long done = 0;
    while (done < limit)
    {
        const int got = decoder.read(block);
        if (got <= 0)
            break;
        for (int c = 0; c < channels; ++c)
            rows[std::size_t(c)].insert(rows[std::size_t(c)].end(), block.getReadPointer(c),
                                        block.getReadPointer(c) + got);
        done += got;
    }
    audio::Signal32 all(channels, int(done), 0.0f);
    for (int c = 0; c < channels; ++c)
        if (done > 0)
            std::memcpy(all.getWritePointer(c), rows[std::size_t(c)].data(), sizeof(float) * std::size_t(done));
    return all;
}

// Largest absolute difference over the first `frames` samples of each channel.
inline double maxDifference(const audio::Signal32& a, const audio::Signal32& b, long long frames = -1, long long aOffset = 0,
                            long long bOffset = 0)
{
    const long long n = frames < 0 ? std::min(a.getNumOfSamples(), b.getNumOfSamples()) : frames;
    double worst = 0.0;
    for (int c = 0; c < std::min(a.getNumOfChannels(), b.getNumOfChannels()); ++c)
        for (long long i = 0; i < n; ++i)
            worst = std::max(worst, std::fabs(double(a.getReadPointer(c)[aOffset + i]) - b.getReadPointer(c)[bOffset + i]));
    return worst;
}

// Normalised correlation of two rows over n samples; `stride` steps through
// a (an interleaved buffer), b is contiguous.
inline double correlation(const float* a, const float* b, long long n, long long stride = 1)
{
    double ab = 0, aa = 0, bb = 0;
    for (long long i = 0; i < n; ++i)
    {
        const double x = a[i * stride], y = b[i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

inline double rms(const float* a, long long n, long long stride = 1)
{
    double sum = 0;
    for (long long i = 0; i < n; ++i)
        sum += double(a[i * stride]) * a[i * stride];
    return n > 0 ? std::sqrt(sum / double(n)) : 0.0;
}

// Outside tools -----------------------------------------------------------------

struct ToolResult
{
    int status = -1;
    std::string out;
};

// stdout of a shell command and its exit status; stderr goes along with
// stdout when `withErrors`.
inline ToolResult run(const std::string& command, bool withErrors = false)
{
    ToolResult result;
    FILE* pipe = ::popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.out.append(buffer, got);
    result.status = ::pclose(pipe);
    return result;
}

using velk::testsupport::haveTool;

inline std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// ffprobe's flat output as a map: streams.stream.0.channels=2 and so on.
inline std::map<std::string, std::string> ffprobe(const std::string& path)
{
    std::map<std::string, std::string> values;
    const ToolResult r = run("ffprobe -v error -show_format -show_streams -show_chapters -of flat " + quoted(path));
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
    {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, equals)] = value;
    }
    return values;
}

inline std::vector<float> floatsOf(const std::string& bytes)
{
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// Interleaved float samples as ffmpeg decodes them (`extra` goes before the
// output, e.g. a channel layout).
inline std::vector<float> ffmpegSamples(const std::string& path, const std::string& extra = "")
{
    return floatsOf(run("ffmpeg -v error -i " + quoted(path) + " " + extra + " -f f32le -").out);
}

inline std::vector<float> soxSamples(const std::string& path)
{
    return floatsOf(run("sox " + quoted(path) + " -t f32 -e floating-point -").out);
}

// libsndfile's interleaved samples: integers as 32-bit integers (its float
// conversion normalises to the peak), floats as they are.
inline std::vector<float> sndfileSamples(const std::string& path, bool floatSamples)
{
    const std::string raw = path + ".raw";
    run(std::string("sndfile-convert ") + (floatSamples ? "-float32" : "-pcm32") + " -endian=little " + quoted(path) +
        " " + quoted(raw));
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(raw.c_str());
    if (floatSamples)
        return floatsOf(bytes);
    std::vector<float> samples(bytes.size() / 4);
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        int32_t value;
        std::memcpy(&value, bytes.data() + 4 * i, 4);
        samples[i] = float(double(value) / 2147483648.0);
    }
    return samples;
}

// Largest absolute difference of two interleaved buffers; buffers of
// different sizes, or empty ones, count as far apart.
inline double maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::fabs(double(a[i]) - double(b[i])));
    return worst;
}

// A file decoded here, interleaved; the decoder stays open for its metadata.
struct DecodedFile
{
    bool ok = false;
    int channels = 0;
    double rate = 0;
    long long frames = 0;
    std::vector<float> interleaved;
    std::shared_ptr<files::BaseAudioDecoder> decoder;
    std::shared_ptr<AnchorSupport> anchors;
};

inline DecodedFile decodeFile(std::shared_ptr<files::BaseAudioDecoder> decoder, const std::string& path)
{
    DecodedFile d;
    d.decoder = std::move(decoder);
    d.anchors = std::make_shared<AnchorSupport>();
    d.decoder->setAnchorSupport(d.anchors);
    d.ok = d.decoder->openFile(files::File(path));
    if (!d.ok)
        return d;
    d.channels = d.decoder->getFormat().getNumOfChannels();
    d.rate = d.decoder->getFormat().sampleRate;
    d.frames = d.decoder->getNumOfSourceSamples();
    const audio::Signal32 all = readAll(*d.decoder, 4096);
    d.interleaved = interleave(all);
    return d;
}

// An ffmpeg source of a different tone per channel ("mono", "stereo", "5.1").
inline std::string toneSource(const std::string& layout, int rate = 44100)
{
    const int channels = layout == "mono" ? 1 : layout == "stereo" ? 2 : 6;
    std::string expressions;
    for (int c = 0; c < channels; ++c)
    {
        if (c > 0)
            expressions.push_back('|');
        expressions.append("0.6*sin(2*PI*").append(std::to_string(220 * (c + 1))).append("*t)");
    }
    return "aevalsrc=" + expressions + ":c=" + layout + ":s=" + std::to_string(rate) + ":d=0.3";
}

// The "key : value" lines of sndfile-info's report.
inline std::map<std::string, std::string> sndfileInfo(const std::string& path)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(run("sndfile-info " + quoted(path)).out);
    std::string line;
    while (std::getline(lines, line))
    {
        const auto colon = line.find(" : ");
        if (colon == std::string::npos || line.empty() || line[0] == ' ')
            continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        values[key] = line.substr(colon + 3);
    }
    return values;
}

// Splits a signal into blocks of `size` frames (the last one shorter).
inline std::vector<audio::Signal32> inBlocks(const audio::Signal32& all, int size)
{
    std::vector<audio::Signal32> blocks;
    for (int at = 0; at < all.getNumOfSamples(); at += size)
    {
        const int n = std::min(size, all.getNumOfSamples() - at);
        audio::Signal32 block(all.getNumOfChannels(), n);
        for (int c = 0; c < all.getNumOfChannels(); ++c)
            std::memcpy(block.getWritePointer(c), all.getReadPointer(c) + at, sizeof(float) * std::size_t(n));
        blocks.push_back(block);
    }
    return blocks;
}

// Tones told apart per channel (base × ratio^c Hz), a low one on LFE channels.
inline audio::Signal32 distinctChannels(const audio::AudioFormat& format, int frames, double base, double ratio,
                                        double lfe)
{
    const int channels = format.getNumOfChannels();
    audio::Signal32 block(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        const bool isLfe = format.speakers[std::size_t(c)] == audio::SpeakerId::LFE;
        const double frequency = isLfe ? lfe : base * std::pow(ratio, c);
        for (int i = 0; i < frames; ++i)
            block.getWritePointer(c)[i] = 0.3f * float(std::sin(2.0 * M_PI * frequency * i / format.sampleRate));
    }
    return block;
}

// An output stream that takes its first `limit` bytes (kept in memory) and
// then refuses the rest; a write across the limit is taken in part. An
// unseekable one refuses every seek.
class LimitedOutputStream : public files::OutputStream
{
public:
    explicit LimitedOutputStream(long long limit, bool seekable = true) : m_limit(limit), m_seekable(seekable) {}
    int write(const void* data, int count) override
    {
        const int take = int(std::clamp<long long>(m_limit - m_memory.getPosition(), 0, count));
        return take > 0 ? m_memory.write(data, take) : 0;
    }
    bool setPosition(long long position) override { return m_seekable && m_memory.setPosition(position); }
    long long getPosition() const override { return m_memory.getPosition(); }
    bool canSeek() const override { return m_seekable; }
    bool close() override { return true; }
    Bytes bytes() const { return m_memory.toVector(); }

private:
    long long m_limit;
    bool m_seekable;
    files::MemoryStream m_memory;
};

// A folder of its own for one test, removed at the end.
class TempFolder
{
public:
    explicit TempFolder(const std::string& name)
    {
        m_path = (std::filesystem::temp_directory_path()
                  / ("velk_" + name + "_" + std::to_string(::getpid())))
                     .string();
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
} // namespace velk::codectest
