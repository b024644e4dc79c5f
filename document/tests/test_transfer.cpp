/*
 * Runs the export, import and copy tasks and checks the events they log together with the audio
 * that arrives. Exports and copies read from clips built in memory and write either to
 * BlockWriter, which records the blocks it is given, or to a real encoder whose file sox, ffmpeg
 * or flac then decodes. Imports go the other way, from files made by sox and ffmpeg through a
 * decoder into a clip. Each task finishes its work inside run(), so results are read right after
 * it. The failure cases also check what must stay unchanged: the old file's bytes, or the clip's
 * samples and undo list.
 */
#include "core/audio/NumberFormat.h"
#include "document/AudioClip.h"
#include "document/TransferTasks.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"
#include "formats/FlacEncoder.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "formats/WaveEncoder.h"
#include "formats/tests/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace velk;
using namespace velk::cliptest;
using codectest::quoted;
using codectest::run;
using codectest::TempFolder;
using editing::CopyAudioTask;
using editing::ExportAudioTask;
using editing::ImportAudioTask;

namespace
{
// Keeps every block; optionally fails from the n-th block on.
class BlockWriter : public audio::BaseAudioWriter
{
public:
    // Turns the planar block into interleaved samples, frame by frame, so that the whole recording
    // can be compared directly with interleaved(audio).
    void write(const Signal32& block) override
    {
        // The size of lengths is the number of blocks already taken. With failFrom at 1, the first
        // block passes and the second sets the flag, which then stays set. The failing block is
        // still recorded.
        if (failFrom >= 0 && int(lengths.size()) >= failFrom)
            failed = true;
        lengths.push_back(block.getNumOfSamples());
        for (int k = 0; k < block.getNumOfSamples(); ++k)
            for (int c = 0; c < block.getNumOfChannels(); ++c)
                samples.push_back(block.getReadPointer(c)[k]);
    }
    // write() returns nothing, so this is how the task learns of a failure.
    bool hasWriteFailed() const override { return failed; }
    std::vector<int> lengths;
    std::vector<float> samples;
    // A negative value turns failing off; 0 would fail on the first block.
    int failFrom = -1;
    bool failed = false;
};

// The manager is local and gone when this returns, so the decoder has to work without it. The
// error text is dropped.
std::shared_ptr<files::BaseAudioDecoder> openFile(const std::string& path, std::shared_ptr<AnchorSupport> anchors)
{
    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    std::string error;
    return formats.createAudioDecoderFromFile(files::File(path), error, anchors);
}

// A file that cannot be opened gives an empty string, which differs from the contents the tests
// expect.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A missing tool is a test failure here, not a skip. The function returns void because ASSERT_TRUE
// needs that.
void requireTools(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        ASSERT_TRUE(codectest::haveTool(tool)) << tool << " is required";
}
} // namespace

TEST(ExportTask, BlocksFilesAndFailures)
{
    requireTools({ "sox", "soxi", "flac" });
    TempFolder folder("export_task");
    const Signal32 audio = testSignal(2, 150000, 4);
    auto clip = makeClip(audio);

    // Blocks of 65,536 at most, progress at the end 100 %.
    {
        auto writer = std::make_shared<BlockWriter>();
        TaskLog log;
        ExportAudioTask task("Export", writer, clip->createAudioReader(0), 0, 150000, &log);
        task.run();
        // Two full blocks cover 131,072 frames, which leaves 150,000 - 131,072 = 18,928 for the
        // last.
        EXPECT_EQ(writer->lengths, (std::vector<int> { 65536, 65536, 18928 }));
        // Compares the whole list, so a repeated start or a second final event would fail too.
        // Progress is logged apart from the events.
        EXPECT_EQ(log.events, (std::vector<std::string> { "started:Export", "completed" }));
        EXPECT_FLOAT_EQ(log.progress.back(), 100.0f);
        std::list<std::string> warnings;
        task.getEncoderWarnings(warnings);
        EXPECT_TRUE(warnings.empty());
    }
    // Float WAV read back by sox with the same samples.
    {
        const std::string path = folder.file("out.wav");
        auto encoder = std::make_shared<files::WaveEncoder>();
        // Set before createFile, so that the file is laid out for floats from the start.
        encoder->setProperty(files::metadata::SampleNumberFormat, Variant(audio::NumberFormat::Float32), false);
        ASSERT_TRUE(encoder->createFile(files::File(path), clip->getAudioFormat()));
        TaskLog log;
        // The task is a temporary and gone after this statement, but the encoder is still held by
        // the local pointer while the tools read the file. So run() itself has to complete the
        // file; it cannot be left to the encoder's destructor.
        ExportAudioTask(" Save", encoder, clip->createAudioReader(0), 0, 150000, &log).run();
        EXPECT_EQ(log.events.back(), "completed");
        EXPECT_EQ(run("soxi -s " + quoted(path)).out, "150000\n");
        // The lambda runs just when the exact comparison fails. It checks the sizes first, because
        // its loop indexes both vectors by the length of ours.
        EXPECT_TRUE(codectest::soxSamples(path) == interleaved(audio) || [&] {
            // sox reads floats through 32-bit integers: compare to its precision.
            const auto theirs = codectest::soxSamples(path);
            const auto ours = interleaved(audio);
            if (theirs.size() != ours.size())
                return false;
            for (size_t i = 0; i < ours.size(); ++i)
                if (std::fabs(theirs[i] - ours[i]) > 1e-7f)
                    return false;
            return true;
        }());
        // No tolerance is needed here: ffmpeg hands back the float samples bit for bit.
        EXPECT_TRUE(codectest::ffmpegSamples(path) == interleaved(audio));
    }
    // FLAC passes the reference decoder's test.
    {
        const std::string path = folder.file("out.flac");
        auto encoder = std::make_shared<files::FlacEncoder>();
        ASSERT_TRUE(encoder->createFile(files::File(path), clip->getAudioFormat()));
        TaskLog log;
        ExportAudioTask("Save", encoder, clip->createAudioReader(0), 0, 150000, &log).run();
        EXPECT_EQ(log.events.back(), "completed");
        // flac -t decodes the whole file and checks it against the checksums stored in it, so a
        // damaged frame or a wrong stream header gives a nonzero status.
        EXPECT_EQ(run("flac -t " + quoted(path), true).status, 0);
    }
    // A full disk: the encoding fails and the old file stays as it was.
    {
        const std::string path = folder.file("old.wav");
        std::ofstream(path, std::ios::binary) << std::string(100000, 'o');
        TaskLog log;
        // The encoder lives inside the lambda, so it is created, used and destroyed under the
        // limit. The old file is compared after that, so the check covers the encoder's cleanup as
        // well.
        ASSERT_TRUE(withFileSizeLimit(65536, [&] {
            auto encoder = std::make_shared<files::WaveEncoder>();
            if (encoder->createFile(files::File(path), clip->getAudioFormat()))
                ExportAudioTask("Save", encoder, clip->createAudioReader(0), 0, 150000, &log).run();
        }));
        // If createFile fails, no task runs and the log stays empty; this stops the test before
        // back() is called on an empty list.
        ASSERT_FALSE(log.events.empty());
        EXPECT_EQ(log.events.back(), "failed:Error occurred while encoding audio.");
        EXPECT_EQ(fileBytes(path), std::string(100000, 'o'));
    }
}

TEST(ImportTask, MetadataUndoAndFormats)
{
    requireTools({ "sox", "ffmpeg" });
    TempFolder folder("import_task");
    const std::string plain = folder.file("plain.wav");
    const std::string tagged = folder.file("tagged.wav");
    // Each channel has its own tone, so swapped channels would show in the comparison with sox.
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + quoted(plain) + " synth 1 sine 440 sine 660").status, 0);
    ASSERT_EQ(run("ffmpeg -v error -y -i " + quoted(plain) + " -metadata title='Morning Take' -metadata artist='The Band' "
                  + quoted(tagged))
                  .status,
              0);
    const std::string mono = folder.file("mono.wav");
    ASSERT_EQ(run("sox -n -r 44100 -c 1 -b 16 " + quoted(mono) + " synth 0.5 sine 300").status, 0);

    // Into an empty clip: properties come along, no undo step.
    auto decoder = openFile(tagged, nullptr);
    ASSERT_NE(decoder, nullptr);
    auto clip = std::make_shared<AudioClip>();
    const long long frames = decoder->getNumOfSourceSamples();
    // One second at 44.1 kHz; the clip's lengths below build on this number.
    ASSERT_EQ(frames, 44100);
    TaskLog log;
    ImportAudioTask("Open", decoder, 0, frames, clip, 0, nullptr, &log).run();
    EXPECT_EQ(log.events.back(), "completed");
    EXPECT_EQ(clip->getLength(), 44100);
    EXPECT_EQ(clip->getProperty<std::string>(AudioClip::TitleProperty, ""), "Morning Take");
    EXPECT_EQ(clip->getProperty<std::string>(4097, ""), "The Band");
    EXPECT_TRUE(clip->getUndoNames().empty());
    const std::vector<float> reference = codectest::soxSamples(tagged);
    // The samples must match exactly, which is possible because 16-bit values fit into a float
    // without rounding.
    EXPECT_TRUE(interleaved(readClip(*clip)) == reference);

    // Into a clip with audio: one step "Import audio", inserted at the position.
    auto again = openFile(plain, nullptr);
    // The log is shared by all imports of this test, so back() gives the event of the latest one.
    ImportAudioTask("Insert", again, 0, again->getNumOfSourceSamples(), clip, 1000, nullptr, &log).run();
    EXPECT_EQ(log.events.back(), "completed");
    // An insert adds its full length: 44,100 + 44,100 = 88,200. Overwriting from frame 1000 would
    // have ended at 45,100.
    EXPECT_EQ(clip->getLength(), 88200);
    // One entry in all, which shows again that the import into the empty clip added none.
    EXPECT_EQ(clip->getUndoNames(), (std::list<std::string> { "Import audio" }));

    // A mono file into the stereo clip fails and leaves it alone.
    const Signal32 before = readClip(*clip);
    auto monoDecoder = openFile(mono, nullptr);
    // A named object, so that the clip can be checked between construction and run(): building the
    // task must not change the clip's channels either.
    ImportAudioTask task("Insert", monoDecoder, 0, monoDecoder->getNumOfSourceSamples(), clip, 0, nullptr, &log);
    EXPECT_EQ(clip->getNumOfChannels(), 2);
    task.run();
    EXPECT_EQ(log.events.back().rfind("failed:", 0), 0u);
    EXPECT_EQ(clip->getNumOfChannels(), 2);
    EXPECT_TRUE(sameBits(readClip(*clip), before));
    // The failed import must not leave an undo step behind; the one entry is from the insert
    // before.
    EXPECT_EQ(clip->getUndoNames().size(), 1u);
}

TEST(CopyTask, ConvertsToExactlyTheRightLengthAndReportsWriterFailures)
{
    requireTools({ "sox" });
    TempFolder folder("copy_task");
    Signal32 audio(1, 100000);
    // The amplitudes add up to 0.7 at most, so the sum stays below full scale.
    for (int k = 0; k < 100000; ++k)
        audio.getWritePointer(0)[k] = 0.4f * float(std::sin(2 * M_PI * 440.0 * k / 44100.0))
                                      + 0.3f * float(std::sin(2 * M_PI * 5000.0 * k / 44100.0));
    auto clip = makeClip(audio);
    auto writer = std::make_shared<BlockWriter>();
    TaskLog log;
    CopyAudioTask task("Copy", clip->createAudioReader(0), writer, AudioFormat(1, 48000.0), &log);
    // The converter exists as soon as the task is built, before run(), because the target's rate
    // differs from the clip's.
    ASSERT_NE(task.getConverter(), nullptr);
    task.run();
    EXPECT_EQ(log.events.back(), "completed");
    // 100,000 * 48,000 / 44,100 is 108,843.5, rounded to 108,844. ASSERT, because the loop below
    // indexes these samples.
    ASSERT_EQ(writer->samples.size(), 108844u);

    {
        // The braces close the stream before sox reads the file. The 400,000 bytes are 100,000
        // floats of four bytes.
        std::ofstream out(folder.file("in.f32"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(audio.getReadPointer(0)), 400000);
    }
    const std::string reference = folder.file("out.f32");
    // Raw floats have no header, so sox must be told the input's rate and channel count.
    ASSERT_EQ(run("sox -t f32 -r 44100 -c 1 " + quoted(folder.file("in.f32")) + " -t f32 " + quoted(reference)
                  + " rate -v 48000")
                  .status,
              0);
    const std::vector<float> theirs = codectest::floatsOf(fileBytes(reference));
    ASSERT_EQ(theirs.size(), 108844u);
    double signal = 0.0, noise = 0.0;
    // Leaves out 64 samples at each end, where converters can differ in how they treat the missing
    // audio beyond the edge. The sum k + 64 avoids a subtraction that would wrap around for a
    // short unsigned size.
    for (size_t k = 64; k + 64 < theirs.size(); ++k)
    {
        const double d = double(writer->samples[k]) - theirs[k];
        signal += double(theirs[k]) * theirs[k];
        noise += d * d;
    }
    EXPECT_GE(10.0 * std::log10(signal / noise), 60.0);

    // Same format: no converter, the reader's blocks as read.
    auto same = std::make_shared<BlockWriter>();
    CopyAudioTask plain("Copy", clip->createAudioReader(0), same, AudioFormat(1, 44100.0), &log);
    EXPECT_EQ(plain.getConverter(), nullptr);
    plain.run();
    // 100,000 - 65,536 = 34,464 frames remain for the second block.
    EXPECT_EQ(same->lengths, (std::vector<int> { 65536, 34464 }));
    EXPECT_TRUE(same->samples == interleaved(audio));

    auto failing = std::make_shared<BlockWriter>();
    // The audio makes two blocks, so the failure falls on the second and last one.
    failing->failFrom = 1;
    CopyAudioTask broken("Copy", clip->createAudioReader(0), failing, AudioFormat(1, 44100.0), &log);
    broken.run();
    EXPECT_EQ(log.events.back().rfind("failed:", 0), 0u);
    // Some message has to follow the prefix.
    EXPECT_NE(log.events.back(), "failed:");
}
