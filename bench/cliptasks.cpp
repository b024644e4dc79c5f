// The clip tasks of paste, recovery, export, import, reverse and automatic
// editing, each beside a peer in the same run:
//
// - the recovery rewrite of a clip of 100,000 segments beside write() and
//   fsync() of the same bytes in the same folder; the counter "held_ms" is
//   the time the segment lists' mutex is held (the in-memory snapshot);
// - export of one hour of 48 kHz stereo to 24-bit WAV through the export
//   task beside sf_writef_float of the same samples;
// - import of that file into a clip beside sf_readf_float plus writing the
//   floats to a file;
// - reverse of one hour beside the apply task with an identity processor over
//   the same range;
// - the automatic silence removal scan of one hour beside reading the clip
//   through its segment reader.
// The sources are generated (no sample data is held in memory).
#include <benchmark/benchmark.h>

#include "core/audio/NumberFormat.h"
#include "core/tests/support/SeekableTestReader.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/AutoEditTask.h"
#include "document/ClipRecovery.h"
#include "document/ReverseTask.h"
#include "document/TemporaryAudio.h"
#include "document/TransferTasks.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "formats/WaveEncoder.h"
#include "PeerReport.h"

#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <filesystem>
#include <unistd.h>

namespace
{
using namespace velk;
using audio::Signal32;
namespace fs = std::filesystem;

constexpr double rate = 48000.0;
constexpr long long hour = 3600LL * 48000;

class GeneratedSource : public editing::BaseMediaSource
{
public:
    GeneratedSource(long long length) : m_length(length), m_format(2, rate) {}
    class Reader : public velk::testsupport::SeekableTestReader
    {
    public:
        explicit Reader(const GeneratedSource* s)
        {
            m_format = s->m_format;
            m_numOfSourceSamples = s->m_length;
        }
        int read(Signal32& block) override
        {
            for (int c = 0; c < block.getNumOfChannels(); ++c)
            {
                float* out = block.getWritePointer(c);
                for (int k = 0; k < block.getNumOfSamples(); ++k)
                {
                    // Loud stretches with quiet pauses between them.
                    const long long p = m_position + k;
                    const float level = (p / 96000) % 4 == 3 ? 0.001f : 0.5f;
                    out[k] = level * (float(((p * (c + 3)) % 2001)) * 0.001f - 1.0f);
                }
            }
            m_position += block.getNumOfSamples();
            return block.getNumOfSamples();
        }

    };
    std::shared_ptr<audio::BaseAudioReader> createAudioReader(int) override { return std::make_shared<Reader>(this); }
    audio::AudioFormat getAudioFormat() const override { return m_format; }
    long long getLength() const override { return m_length; }

private:
    long long m_length;
    audio::AudioFormat m_format;
};

class Folder
{
public:
    Folder()
    {
        path = (fs::temp_directory_path() / ("velk_bench_cliptasks_" + std::to_string(::getpid()))).string();
        fs::create_directories(path);
        audio::TemporarySegmentManager::setTemporaryFolder(files::File(path));
    }
    ~Folder()
    {
        audio::TemporarySegmentManager::setTemporaryFolder(files::File());
        fs::remove_all(path);
    }
    std::string path;
};

std::shared_ptr<audio::AudioClip> generatedClip(long long length)
{
    auto clip = std::make_shared<audio::AudioClip>();
    clip->smoothSplices = false;
    auto source = std::make_shared<GeneratedSource>(length);
    clip->setFormat(source->getAudioFormat());
    for (int c = 0; c < 2; ++c)
        clip->insertSegment(clip->getSingleChannelSelection(c), 0, audio::AudioSegment(0, length, c, source), false);
    return clip;
}

class Quiet : public BaseTask::Listener
{
public:
    void taskCompleted(BaseTask*) override { ok = true; }
    void taskFailed(BaseTask*, const std::string&) override { ok = false; }
    bool ok = false;
};

// Recovery ---------------------------------------------------------------------

std::shared_ptr<audio::AudioClip> segmentedClip(const Folder&)
{
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(audio::AudioFormat(2, rate));
    auto manager = clip->getSegmentManager();
    auto store = manager->create(manager, audio::NumberFormat::Float32);
    store->setFormat(clip->getAudioFormat());
    {
        auto writer = store->createAudioWriter();
        writer->write(Signal32(2, 100000, 0.1f));
    }
    const auto segments = manager->commit(store);
    for (int c = 0; c < 2; ++c)
    {
        long long at = 0;
        for (int i = 0; i < 50000; ++i, at += 2)
            clip->insertSegment(clip->getSingleChannelSelection(c), at,
                                audio::AudioSegment(i * 2, i * 2 + 2, c, segments[size_t(c)].source), false);
    }
    return clip;
}

void BM_RecoveryRewrite(benchmark::State& state)
{
    Folder folder;
    auto clip = segmentedClip(folder);
    double held = 0.0;
    for (auto _ : state)
    {
        if (!clip->writeRecoveryRecord())
            state.SkipWithError("the record could not be written");
    }
    // The part of a rewrite that holds the segment lists' mutex.
    constexpr int snapshots = 10;
    for (int i = 0; i < snapshots; ++i)
    {
        const auto t0 = std::chrono::steady_clock::now();
        {
            const std::lock_guard<std::recursive_mutex> lock(clip->getMutex());
            benchmark::DoNotOptimize(audio::ClipRecovery::serialise(*clip));
        }
        held += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["held_ms"] = held / snapshots;
    state.counters["bytes"] = double(fs::file_size(clip->getRecoveryPath()));
}

void BM_PlainWriteOfTheRecord(benchmark::State& state)
{
    Folder folder;
    auto clip = segmentedClip(folder);
    const std::vector<uint8_t> bytes = audio::ClipRecovery::serialise(*clip);
    const std::string path = folder.path + "/plain.bin";
    for (auto _ : state)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || ::fsync(fd) != 0)
            state.SkipWithError("write failed");
        ::close(fd);
    }
    state.counters["bytes"] = double(bytes.size());
}

// Export and import ----------------------------------------------------------

void BM_ExportTaskWav24(benchmark::State& state)
{
    Folder folder;
    auto clip = generatedClip(hour);
    for (auto _ : state)
    {
        auto encoder = std::make_shared<files::WaveEncoder>();
        encoder->setProperty(files::metadata::SampleNumberFormat, Variant(audio::NumberFormat::Int24), false);
        encoder->createFile(files::File(folder.path + "/out.wav"), clip->getAudioFormat());
        Quiet quiet;
        editing::ExportAudioTask task("Save", encoder, clip->createAudioReader(0), 0, hour, &quiet);
        task.run();
        if (!quiet.ok)
            state.SkipWithError("export failed");
    }
    state.SetItemsProcessed(state.iterations() * hour);
}

void BM_SndfileWriteWav24(benchmark::State& state)
{
    Folder folder;
    auto reader = GeneratedSource(hour).createAudioReader(0);
    for (auto _ : state)
    {
        SF_INFO info {};
        info.samplerate = int(rate);
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* sf = sf_open((folder.path + "/peer.wav").c_str(), SFM_WRITE, &info);
        if (sf == nullptr)
        {
            state.SkipWithError("libsndfile could not create the file");
            break;
        }
        reader->setPosition(0);
        Signal32 block(2, 65536);
        std::vector<float> interleaved(2 * 65536);
        for (long long d = 0; d < hour; d += 65536)
        {
            reader->read(block);
            for (int k = 0; k < 65536; ++k)
                for (int c = 0; c < 2; ++c)
                    interleaved[size_t(k) * 2 + size_t(c)] = block.getReadPointer(c)[k];
            sf_writef_float(sf, interleaved.data(), std::min<long long>(65536, hour - d));
        }
        sf_close(sf);
    }
    state.SetItemsProcessed(state.iterations() * hour);
}

std::string wavOfAnHour(const Folder& folder)
{
    const std::string path = folder.path + "/hour.wav";
    auto clip = generatedClip(hour);
    auto encoder = std::make_shared<files::WaveEncoder>();
    encoder->setProperty(files::metadata::SampleNumberFormat, Variant(audio::NumberFormat::Int24), false);
    encoder->createFile(files::File(path), clip->getAudioFormat());
    Quiet quiet;
    editing::ExportAudioTask("Save", encoder, clip->createAudioReader(0), 0, hour, &quiet).run();
    return path;
}

void BM_ImportTaskWav24(benchmark::State& state)
{
    Folder folder;
    const std::string path = wavOfAnHour(folder);
    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    for (auto _ : state)
    {
        std::string error;
        auto decoder = formats.createAudioDecoderFromFile(files::File(path), error, nullptr);
        auto clip = std::make_shared<audio::AudioClip>();
        Quiet quiet;
        editing::ImportAudioTask task("Open", decoder, 0, decoder->getNumOfSourceSamples(), clip, 0, nullptr, &quiet);
        task.run();
        if (!quiet.ok)
            state.SkipWithError("import failed");
    }
    state.SetItemsProcessed(state.iterations() * hour);
}

void BM_SndfileReadWav24(benchmark::State& state)
{
    Folder folder;
    const std::string path = wavOfAnHour(folder);
    for (auto _ : state)
    {
        SF_INFO info {};
        SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
        FILE* out = std::fopen((folder.path + "/floats.raw").c_str(), "wb");
        std::vector<float> buffer(2 * 65536);
        for (sf_count_t got; (got = sf_readf_float(sf, buffer.data(), 65536)) > 0;)
            std::fwrite(buffer.data(), sizeof(float), size_t(got) * 2, out);
        std::fclose(out);
        sf_close(sf);
    }
    state.SetItemsProcessed(state.iterations() * hour);
}

// Reverse and automatic editing ------------------------------------------------

class Identity : public audio::BaseAudioProcessor
{
public:
    Signal32 process(const Signal32& input, bool) override { return input; }
    std::string getName() const override { return "Identity"; }
    UUID getUniqueIdentifier() const override { return *UUID::fromString("6a1d2e30-00ff-4c00-8000-0000000000ff"); }
};

long long peakResidentKb()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_ReverseTask(benchmark::State& state)
{
    Folder folder;
    const long long length = state.range(0);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto clip = generatedClip(length);
        const long long before = peakResidentKb();
        state.ResumeTiming();
        Quiet quiet;
        editing::ReverseTask task(clip, Selection::fromTimeRange(0, length));
        task.addListener(&quiet);
        task.run();
        if (!quiet.ok)
            state.SkipWithError("reverse failed");
        state.counters["peak_growth_kb"] = double(peakResidentKb() - before);
    }
    state.SetItemsProcessed(state.iterations() * length);
}

void BM_ApplyIdentity(benchmark::State& state)
{
    Folder folder;
    const long long length = state.range(0);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto clip = generatedClip(length);
        state.ResumeTiming();
        Quiet quiet;
        editing::ApplyProcessorTask task("Apply", clip.get(), Selection::fromTimeRange(0, length),
                                         std::make_shared<Identity>(), 65536, 1.0f, 0.0f);
        task.addListener(&quiet);
        task.run();
        if (!quiet.ok)
            state.SkipWithError("apply failed");
    }
    state.SetItemsProcessed(state.iterations() * length);
}

void BM_AutoEditScan(benchmark::State& state)
{
    auto clip = generatedClip(hour);
    for (auto _ : state)
    {
        editing::AutoEditTask task(editing::AutoEditCommand::RemoveSilence, clip, Selection());
        editing::SilenceDetector detector(0.004f, 9600);
        task.runDetector(detector, { 0, hour }, editing::AutoEditTask::Direction::Forward);
        benchmark::DoNotOptimize(detector.ranges.size());
    }
    state.SetItemsProcessed(state.iterations() * hour);
}

void BM_SegmentReaderRead(benchmark::State& state)
{
    auto clip = generatedClip(hour);
    for (auto _ : state)
    {
        auto reader = clip->createAudioReader(0);
        reader->setPosition(0);
        Signal32 block(2, 65536);
        for (long long d = 0; d < hour; d += 65536)
        {
            if (hour - d < 65536)
                block = Signal32(2, int(hour - d));
            reader->read(block);
            benchmark::DoNotOptimize(block.getReadPointer(0));
        }
    }
    state.SetItemsProcessed(state.iterations() * hour);
}
} // namespace

BENCHMARK(BM_RecoveryRewrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteOfTheRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportTaskWav24)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SndfileWriteWav24)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportTaskWav24)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SndfileReadWav24)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReverseTask)->Arg(60 * 48000)->Arg(hour)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ApplyIdentity)->Arg(hour)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AutoEditScan)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SegmentReaderRead)->Unit(benchmark::kMillisecond)->Iterations(1);

namespace
{
using velk::bench::Measure;
const velk::bench::PeerReport peers({
    {"recovery rewrite of 100,000 segments vs write() and fsync()", "BM_RecoveryRewrite", "BM_PlainWriteOfTheRecord",
     "write() and fsync() of the same bytes in the same folder, wall time", Measure::realTime()},
    {"export of an hour to 24-bit WAV vs libsndfile", "BM_ExportTaskWav24", "BM_SndfileWriteWav24",
     "sf_writef_float of the same samples, wall time", Measure::realTime()},
    {"import of that file vs libsndfile", "BM_ImportTaskWav24", "BM_SndfileReadWav24",
     "sf_readf_float plus writing the floats to a file, wall time", Measure::realTime()},
    {"reverse of an hour vs the apply task with an identity processor", "BM_ReverseTask", "BM_ApplyIdentity",
     "the apply task over the same range with an identity processor, wall time", Measure::realTime()},
    {"silence removal scan of an hour vs the segment reader", "BM_AutoEditScan", "BM_SegmentReaderRead",
     "reading the clip through its segment reader, wall time", Measure::realTime()},
});
} // namespace
