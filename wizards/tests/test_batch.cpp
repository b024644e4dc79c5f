// Batch runs judged by sox, soxi and flac: the mirrored output tree, the log
// and its summary, the refusals, and the naming and tree rules they rely on.

#include "core/audio/CompositeAudioProcessor.h"
#include "core/audio/ProcessorFactory.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/tests/support/TaskTestSupport.h"
#include "effects/more/VolumeProcessor.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/tests/CodecTestSupport.h"
#include "wizards/BatchLog.h"
#include "wizards/BatchNaming.h"
#include "wizards/BatchProcessor.h"
#include "wizards/BatchTree.h"
#include "wizards/tests/support/WizardTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace velk;
using namespace velk::wizards;
using codectest::quoted;
using codectest::run;
namespace fs = std::filesystem;

namespace
{
using wizardtest::EffectsFactory;

// Writes 1.5 seconds of 16-bit stereo at half scale, 440 Hz left and 1000 Hz right, so that
// swapped channels can be told apart. `extra` stands before the output path, where sox reads
// options for the output file. A failed ASSERT leaves only this helper; the calling test goes on.
void makeTone(const fs::path& path, const std::string& rate = "48000", const std::string& extra = "")
{
    fs::create_directories(path.parent_path());
    ASSERT_EQ(run("sox -n -r " + rate + " -c 2 -b 16 " + extra + quoted(path.string()) +
                  " synth 1.5 sine 440 sine 1000 vol 0.5")
                  .status,
              0);
}

// Strips the line end soxi prints, so the answer compares equal to plain text such as "44100".
std::string soxi(const std::string& option, const std::string& file)
{
    std::string out = run("soxi " + option + " " + quoted(file)).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Decodes through sox to raw 32-bit floats. Each call overwrites the same read.raw; two calls
// within one expression still work, because each has read its samples into a vector before the
// other begins.
std::vector<float> soxFloats(const std::string& file, const velk::testsupport::TemporaryFolder& tmp)
{
    EXPECT_EQ(run("sox " + quoted(file) + " -t f32 " + quoted(tmp.file("read.raw"))).status, 0);
    return cliptest::rawFloats(tmp.file("read.raw"));
}

// Counts entries whose whole message matches, whatever their type or source.
int countLines(const BatchLog& log, const std::string& message)
{
    int n = 0;
    for (const auto& e : log.snapshot())
        n += e.message == message ? 1 : 0;
    return n;
}

// The format is looked up by the extension of a made-up file name.
std::shared_ptr<files::BaseMediaFileFormat> formatNamed(const files::MediaFileFormatManager& m, const std::string& ext)
{
    return m.getFileFormatFromFile(files::File("x." + ext));
}

// Tests declare it ahead of their chain and processor, which are given its manager and factory;
// being destroyed in reverse order, those go first.
struct RunFixture
{
    RunFixture() { manager.registerDefaultFileFormats(); }
    // Both keep flags are cleared so that the rate and channel count given here apply. Tones from
    // makeTone are at 48000 Hz by default, so a run with these settings also converts the rate.
    BatchSettings flacStereo(const fs::path& destination) const
    {
        BatchSettings s;
        s.fileFormat = formatNamed(manager, "flac");
        s.sampleRate = 44100.0;
        s.channels = 2;
        s.keepSampleRate = s.keepChannels = false;
        s.destination = destination;
        return s;
    }
    files::MediaFileFormatManager manager;
    EffectsFactory factory;
};
} // namespace

TEST(BatchNaming, AnyTextGivesOneNameInsideItsParent)
{
    // Separators, control characters and each leading dot become an underscore, so "../x" turns
    // into "___x". Trailing spaces go, and a text with nothing left takes the fallback. The case
    // with a zero byte needs its length spelled out, since a plain literal would end after "a".
    const struct
    {
        std::string text, expected;
    } cases[] = {
        {"Intro", "Intro"},         {"", "Track 1"},          {"../x", "___x"},   {"..", "__"},
        {".hidden", "_hidden"},     {"a/b\\c", "a_b_c"},       {"tab\there", "tab_here"},
        {"trailing  ", "trailing"}, {"   ", "Track 1"},        {std::string("a\0b", 3), "a_b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(legalFileName(c.text, "Track 1"), c.expected) << c.text;
    // A long name in multi-byte letters is cut at a letter boundary.
    std::string umlauts;
    // 300 letters of two bytes make 600 bytes, well over the limit of 200. An even length after
    // the cut shows that no letter was split.
    for (int i = 0; i < 300; ++i)
        umlauts += "\xc3\xa4";
    const std::string cut = legalFileName(umlauts, "x");
    EXPECT_LE(cut.size(), 200u);
    EXPECT_EQ(cut.size() % 2, 0u);

    // A claimed name stays taken for the life of the RunNames object, and later claims get 2, 3
    // and so on. The extension counts as part of the name, so Intro.flac is still free after three
    // Intro wave files.
    RunNames names;
    EXPECT_EQ(names.claim("/album", "Intro", ".wav"), "/album/Intro.wav");
    EXPECT_EQ(names.claim("/album", "Intro", ".wav"), "/album/Intro 2.wav");
    EXPECT_EQ(names.claim("/album", "Intro", ".wav"), "/album/Intro 3.wav");
    EXPECT_EQ(names.claim("/album", "Intro", ".flac"), "/album/Intro.flac");

    // Unlike legalFileName, which mends a text, this check refuses it. Only the exact names "."
    // and ".." are barred, so a name merely starting with dots passes.
    for (const char* refused : {"", ".", "..", "a/b", "/"})
        EXPECT_FALSE(isAcceptableFolderName(refused)) << refused;
    EXPECT_TRUE(isAcceptableFolderName("..a"));
}

TEST(BatchTree, ImportCreateRenameRemove)
{
    velk::testsupport::TemporaryFolder tmp("velk-batchtree");
    ASSERT_TRUE(tmp.valid());
    const fs::path src = tmp / "src";
    fs::create_directories(src / "B");
    fs::create_directories(src / "D");
    for (const char* f : {"a.wav", "B/c.mp3", "B/notes.txt"})
        std::ofstream(src / f) << "x";
    fs::create_directory_symlink(src, src / "B" / "loop"); // would never end if followed

    BatchTree tree;
    EXPECT_TRUE(tree.hasNoFiles());
    // The filter is asked about files by extension; a.wav and c.mp3 pass, notes.txt does not.
    const auto audioOnly = [](const fs::path& p) { return p.extension() != ".txt"; };
    BatchTree::Node* top = tree.importFolder(tree.getRoot(), src, audioOnly);
    ASSERT_NE(top, nullptr);
    EXPECT_FALSE(tree.hasNoFiles());
    // Folders come before files, and the empty folder D is kept. B ends up with c.mp3 alone: the
    // filter drops notes.txt and the link back to the source is neither followed nor listed.
    ASSERT_EQ(top->children.size(), 3u);
    EXPECT_EQ(top->children[0]->name, "B");
    EXPECT_EQ(top->children[1]->name, "D");
    EXPECT_EQ(top->children[2]->name, "a.wav");
    ASSERT_EQ(top->children[0]->children.size(), 1u);
    EXPECT_EQ(top->children[0]->children[0]->name, "c.mp3");
    EXPECT_TRUE(top->children[1]->children.empty());

    // Sorting ignores case: plain byte order would give A, C, b.
    BatchTree sorted;
    for (const char* n : {"b", "A", "C"})
        sorted.addFile(sorted.getRoot(), fs::path("/x") / n);
    EXPECT_EQ(sorted.getRoot().children[0]->name, "A");
    EXPECT_EQ(sorted.getRoot().children[1]->name, "b");
    EXPECT_EQ(sorted.getRoot().children[2]->name, "C");

    BatchTree made;
    std::vector<std::string> createdNames;
    BatchTree::Node* last = nullptr;
    // `last` ends as the third folder made. Its node is used again below, after refused renames
    // and a successful one.
    for (int i = 0; i < 3; ++i)
        createdNames.push_back((last = made.createFolder(made.getRoot()))->name);
    EXPECT_EQ(createdNames, (std::vector<std::string>{"New folder", "New folder 2", "New folder 3"}));
    // "New folder" is refused because a sibling already has that name, the others because they are
    // no acceptable folder names. A refused rename leaves the old name standing.
    for (const char* refused : {"New folder", "a/b", "..", "."})
        EXPECT_FALSE(made.rename(*last, refused)) << refused;
    EXPECT_EQ(last->name, "New folder 3");
    EXPECT_TRUE(made.rename(*last, "Live"));
    // The root can be neither renamed nor removed.
    EXPECT_FALSE(made.rename(made.getRoot(), "Root"));
    EXPECT_FALSE(made.remove(made.getRoot()));
    // Renaming sorts the siblings anew, so the former third folder is now found at the front.
    BatchTree::Node* live = made.getRoot().children.front().get(); // sorted before "New folder"
    ASSERT_EQ(live->name, "Live");
    made.addFile(*live, "/x/y.wav");
    // Removing a folder takes its files along: two folders remain, yet the tree counts as having
    // no files.
    EXPECT_TRUE(made.remove(*live));
    EXPECT_EQ(made.getRoot().children.size(), 2u);
    EXPECT_TRUE(made.hasNoFiles());
}

TEST(BatchLog, CountsAndKeepsEachThreadsOrder)
{
    BatchLog log;
    for (int i = 0; i < 2; ++i)
        log.add(BatchLog::Type::Error, "f", "e");
    log.add(BatchLog::Type::Warning, "f", "w");
    for (int i = 0; i < 5; ++i)
        log.add(BatchLog::Type::Information, "f", "i");
    int errors = -1, warnings = -1;
    log.countMessages(errors, warnings);
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(warnings, 1);
    // Two errors, one warning and five information lines make eight entries, at 0 to 7; reading
    // one past the end gives an empty optional.
    EXPECT_FALSE(log.get(8).has_value());

    log.clear();
    constexpr int threads = 8, each = 10000;
    std::vector<std::thread> writers;
    // `t` is captured by value because the loop changes it while the threads are already running.
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < each; ++i)
                log.add(BatchLog::Type::Information, std::to_string(t), std::to_string(i));
        });
    for (auto& w : writers)
        w.join();
    // next[t] is the number expected next from thread t. Entries of different threads may mix in
    // any way, but within one thread they must run 0, 1, 2 and so on, so a lost, doubled or
    // swapped entry fails. The total of 80000 is checked first.
    std::vector<int> next(threads, 0);
    const auto entries = log.snapshot();
    ASSERT_EQ(entries.size(), size_t(threads * each));
    for (const auto& e : entries)
    {
        const int t = std::stoi(e.source);
        ASSERT_EQ(std::stoi(e.message), next[t]++) << "thread " << t;
    }
}

TEST(BatchRun, MirrorsTheTreeThroughTheChainAsSoxDoes)
{
    VELK_NEED_TOOLS("sox", "soxi", "flac");
    velk::testsupport::TemporaryFolder tmp("velk-batchrun");
    ASSERT_TRUE(tmp.valid());
    makeTone(tmp / "in" / "x.wav");
    // The two sources are at 48000 and 32000 Hz, so the run to 44100 converts once downwards and
    // once upwards.
    makeTone(tmp / "in" / "y.wav", "32000");
    RunFixture f;
    BatchTree tree;
    BatchTree::Node* a = tree.createFolder(tree.getRoot());
    ASSERT_TRUE(tree.rename(*a, "A"));
    tree.addFile(*a, tmp / "in" / "x.wav");
    // B is left without files, to check that an empty folder also appears in the output.
    BatchTree::Node* b = tree.createFolder(tree.getRoot());
    ASSERT_TRUE(tree.rename(*b, "B"));
    tree.addFile(tree.getRoot(), tmp / "in" / "y.wav");

    // The chain: the Volume at -6 dB, then the channel mixer swapping left and right.
    auto chain = std::make_shared<audio::CompositeAudioProcessor>();
    chain->setProcessorFactory(&f.factory);
    wizardtest::addHalfAndSwap(*chain);
    // Fetched before the start so that the original chain can be altered while the run is under
    // way.
    auto volume = chain->getProcessor(0);
    BatchProcessor processor(f.manager, f.factory);
    EXPECT_GE(processor.getNumWorkers(), 1);
    const fs::path out = tmp / "out" / "deeper"; // made with its parents
    std::string error;
    ASSERT_TRUE(processor.start(tree, f.flacStereo(out), chain, error)) << error;
    volume->setParameterValue(audio::VolumeProcessor::VolumeLevel, 0.0f); // the run holds its own copy
    chain->removeProcessor(1);
    ASSERT_TRUE(processor.waitForEnd(60000));

    EXPECT_TRUE(fs::is_directory(out / "B"));
    // Output paths follow the tree, not the disk: x.wav lies in "in" but was added under A, so it
    // comes out as A/x.flac.
    for (const auto& [file, source] : {std::pair{"A/x.flac", "in/x.wav"}, std::pair{"y.flac", "in/y.wav"}})
    {
        const std::string produced = (out / file).string();
        ASSERT_TRUE(fs::exists(produced)) << file;
        EXPECT_EQ(run("flac -s -t " + quoted(produced)).status, 0) << file;
        EXPECT_EQ(soxi("-r", produced), "44100");
        EXPECT_EQ(soxi("-c", produced), "2");
        // sox does the same steps as the run: resample, lower by 6 dB, swap the channels. The
        // reference is stored as 32-bit float so that it adds no 16-bit rounding of its own.
        const std::string reference = tmp.file(std::string("ref-") + fs::path(file).filename().string() + ".wav");
        ASSERT_EQ(run("sox " + quoted(tmp.file(source)) + " -e float -b 32 " + quoted(reference) +
                      " rate -v 44100 vol -6dB remix 2 1")
                      .status,
                  0);
        // 60 dB means that the difference has at most a millionth of the signal's power. Had the
        // later edits to the chain reached the run, the level and the channels would be wrong and
        // the ratio far lower.
        EXPECT_GE(cliptest::snrDb(soxFloats(reference, tmp), soxFloats(produced, tmp)), 60.0) << file;
    }
    const BatchLog& log = processor.getLog();
    EXPECT_EQ(countLines(log, "Started export to file."), 2);
    EXPECT_EQ(countLines(log, "Completed export to file."), 2);
    // The summary is the log's last entry, under the source "All" instead of a file name.
    const auto last = log.get(log.size() - 1);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->source, "All");
    EXPECT_EQ(last->message, "Completed (0 errors and 0 warnings).");
    // Progress stops just short of 1 even when the run has ended, so waiting for it to reach 1
    // would never finish; the end is told by waitForEnd or isRunning.
    EXPECT_LE(processor.getProgress(), 0.99999f);
    EXPECT_GT(processor.getProgress(), 0.99f);
    EXPECT_EQ(processor.getCurrentFile(), "Processing complete.");
}

TEST(BatchRun, ConflictsFailuresAndRefusals)
{
    VELK_NEED_TOOLS("sox", "flac");
    velk::testsupport::TemporaryFolder tmp("velk-batchcases");
    ASSERT_TRUE(tmp.valid());
    makeTone(tmp / "in" / "a.wav");
    makeTone(tmp / "in" / "y.wav");
    // a.wav and a.aif both lead to a.flac, so one of them has to lose.
    ASSERT_EQ(run("sox " + quoted(tmp.file("in/a.wav")) + " " + quoted(tmp.file("in/a.aif"))).status, 0);
    std::ofstream(tmp / "in" / "broken.wav") << "RIFF not really a wave file";
    const fs::path out = tmp / "out";
    fs::create_directories(out);
    // This file stands where y.wav's output would go; the run must leave its content alone.
    std::ofstream(out / "y.flac") << "keep me";

    RunFixture f;
    BatchTree tree;
    for (const char* name : {"a.wav", "a.aif", "y.wav", "broken.wav"})
        tree.addFile(tree.getRoot(), tmp / "in" / name);
    BatchProcessor processor(f.manager, f.factory, 2);
    std::string error;
    ASSERT_TRUE(processor.start(tree, f.flacStereo(out), nullptr, error)) << error;
    ASSERT_TRUE(processor.waitForEnd(60000));

    std::ifstream kept(out / "y.flac");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    EXPECT_EQ(countLines(processor.getLog(), "y.flac already exists."), 1);
    // With two workers either source may get a.flac, so the test counts one refusal without saying
    // whose, and then checks that the file written is whole.
    EXPECT_EQ(countLines(processor.getLog(), "a.flac already exists."), 1);
    EXPECT_EQ(run("flac -s -t " + quoted((out / "a.flac").string())).status, 0);
    // The failed source leaves no output file behind.
    EXPECT_FALSE(fs::exists(out / "broken.flac"));
    int errors = 0, warnings = 0;
    processor.getLog().countMessages(errors, warnings);
    EXPECT_EQ(errors, 3); // two names taken and the broken file
    EXPECT_EQ(processor.getLog().get(processor.getLog().size() - 1)->message, "Completed (3 errors and 0 warnings).");

    // Settings that cannot give a file are refused with their own line.
    const struct
    {
        bool withFormat;
        double rate;
        int channels;
        std::string expected;
    } refusals[] = {
        {false, 44100.0, 2, "No output file format is chosen."},
        {true, 0.0, 2, "The output sample rate or channel format is not valid."},
        {true, std::nan(""), 2, "The output sample rate or channel format is not valid."},
        {true, 44100.0, 0, "The output sample rate or channel format is not valid."},
        {true, 44100.0, 13, "The output sample rate or channel format is not valid."},
    };
    // Each case starts from valid settings and changes only what it names, so the message can come
    // from nothing else. NaN needs its own case because every ordered comparison with it is false,
    // and a test such as rate <= 0 would let it through.
    for (const auto& r : refusals)
    {
        BatchSettings s = f.flacStereo(tmp / "refused");
        if (!r.withFormat)
            s.fileFormat.reset();
        s.sampleRate = r.rate;
        s.channels = r.channels;
        EXPECT_FALSE(processor.start(tree, s, nullptr, error));
        EXPECT_EQ(error, r.expected);
    }
    // A refusal comes before any folder is made.
    EXPECT_FALSE(fs::exists(tmp / "refused"));
}

// What the encoder warns of becomes a warning line of its file, ahead of
// the file's completion, and the summary counts it.
TEST(BatchRun, EncoderWarningsBecomeWarningLines)
{
    VELK_NEED_TOOLS("sox", "soxi");
    velk::testsupport::TemporaryFolder tmp("velk-batchwarn");
    ASSERT_TRUE(tmp.valid());
    makeTone(tmp / "in" / "loud.wav");
    ASSERT_EQ(run("sox -n -r 48000 -c 2 -b 16 " + quoted(tmp.file("in/quiet.wav")) + " synth 1.5 sine 440 vol 0.05")
                  .status,
              0);
    RunFixture f;
    BatchTree tree;
    for (const char* name : {"loud.wav", "quiet.wav"})
        tree.addFile(tree.getRoot(), tmp / "in" / name);
    // +12 dB takes the loud tone to twice full scale; 16-bit files clip it.
    auto chain = std::make_shared<audio::CompositeAudioProcessor>();
    chain->setProcessorFactory(&f.factory);
    auto volume = std::make_shared<audio::VolumeProcessor>();
    // 12 dB is a factor of about 3.98: the loud tone goes from 0.5 to 1.99 and clips, the quiet
    // one from 0.05 to 0.2 and fits.
    volume->setParameterValue(audio::VolumeProcessor::VolumeLevel, 12.0f);
    chain->addProcessor(0, volume);
    BatchSettings settings = f.flacStereo(tmp / "out");
    // Takes the place of the flac format; the rate and channels from flacStereo stay.
    settings.fileFormat = formatNamed(f.manager, "wav");
    ASSERT_NE(settings.fileFormat, nullptr);
    BatchProcessor processor(f.manager, f.factory, 2);
    std::string error;
    ASSERT_TRUE(processor.start(tree, settings, chain, error)) << error;
    ASSERT_TRUE(processor.waitForEnd(60000));

    for (const char* name : {"loud.wav", "quiet.wav"})
    {
        ASSERT_TRUE(fs::exists(tmp / "out" / name)) << name;
        EXPECT_EQ(soxi("-b", (tmp / "out" / name).string()), "16") << name;
    }
    const auto entries = processor.getLog().snapshot();
    // Two workers mix the lines of both files in the log, so the loud file's lines are picked out
    // by source to check their order.
    std::vector<std::string> loudLines, warnings;
    for (const auto& e : entries)
    {
        if (e.source == "loud.wav")
            loudLines.push_back(e.message);
        if (e.type == BatchLog::Type::Warning)
            warnings.push_back(e.source + ": " + e.message);
    }
    // Many samples clip, yet the file gets a single warning line, and the quiet file gets none.
    EXPECT_EQ(warnings, std::vector<std::string>{"loud.wav: " + files::BaseAudioEncoder::getClippingWarning()});
    EXPECT_EQ(loudLines, (std::vector<std::string>{"Started export to file.", files::BaseAudioEncoder::getClippingWarning(),
                                                   "Completed export to file."}));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().message, "Completed (0 errors and 1 warnings).");
}

TEST(BatchRun, ASecondStartDuringARunChangesNothing)
{
    VELK_NEED_TOOLS("sox");
    velk::testsupport::TemporaryFolder tmp("velk-batchtwice");
    ASSERT_TRUE(tmp.valid());
    RunFixture f;
    BatchTree tree;
    for (int i = 0; i < 6; ++i)
    {
        makeTone(tmp / "in" / ("t" + std::to_string(i) + ".wav"));
        tree.addFile(tree.getRoot(), tmp / "in" / ("t" + std::to_string(i) + ".wav"));
    }
    // One worker with six files to convert keeps the first run busy when the second start comes.
    BatchProcessor processor(f.manager, f.factory, 1);
    std::string error;
    ASSERT_TRUE(processor.start(tree, f.flacStereo(tmp / "out"), nullptr, error));
    EXPECT_TRUE(processor.isRunning());
    EXPECT_FALSE(processor.start(tree, f.flacStereo(tmp / "other"), nullptr, error));
    // False with an empty error means that a run is already going; refused settings also return
    // false but fill in the text. A caller needs both to tell them apart.
    EXPECT_TRUE(error.empty());
    ASSERT_TRUE(processor.waitForEnd(60000));
    EXPECT_FALSE(fs::exists(tmp / "other"));
    EXPECT_EQ(countLines(processor.getLog(), "Completed export to file."), 6);
    // A single summary line shows that the refused start added no run of its own.
    EXPECT_EQ(countLines(processor.getLog(), "Completed (0 errors and 0 warnings)."), 1);
    // Once ended, the next run may start.
    EXPECT_TRUE(processor.start(tree, f.flacStereo(tmp / "again"), nullptr, error)) << error;
    ASSERT_TRUE(processor.waitForEnd(60000));
    // Still 6 and not 12, because a new run begins with an emptied log. It writes to a fresh
    // folder, since files left by the first run would be reported as already existing.
    EXPECT_EQ(countLines(processor.getLog(), "Completed export to file."), 6);
}

TEST(BatchSettings, StoredValuesOutsideTheirBoundsMeanNoneOrKeep)
{
    files::MediaFileFormatManager manager;
    manager.registerDefaultFileFormats();
    // -1 is the stored form of "keep" for both rate and channels, and is what the getters give
    // back. An index past the last format gives none.
    const auto keep = BatchSettings::fromStored(manager, 999, -1.0, -1, "/tmp/x");
    EXPECT_EQ(keep.fileFormat, nullptr);
    EXPECT_TRUE(keep.keepSampleRate);
    EXPECT_TRUE(keep.keepChannels);
    EXPECT_EQ(keep.storedSampleRate(), -1.0);
    EXPECT_EQ(keep.storedChannels(), -1);
    // Zero, negative, NaN and infinite rates all fall back to keeping the source's rate, instead
    // of reaching a run that would refuse them.
    for (double rate : {0.0, -5.0, std::nan(""), double(INFINITY)})
        EXPECT_TRUE(BatchSettings::fromStored(manager, 0, rate, 2, "").keepSampleRate) << rate;
    for (int channels : {0, 13, -7})
        EXPECT_TRUE(BatchSettings::fromStored(manager, 0, 44100.0, channels, "").keepChannels) << channels;
    // Values within bounds survive the round trip unchanged, even an uncommon rate such as 50000
    // Hz, which is not moved to a usual one.
    const auto given = BatchSettings::fromStored(manager, 1, 50000.0, 3, "");
    ASSERT_NE(given.fileFormat, nullptr);
    EXPECT_EQ(given.storedFormatIndex(manager), 1);
    EXPECT_EQ(given.storedSampleRate(), 50000.0);
    EXPECT_EQ(given.storedChannels(), 3);
    // A negative index gives no format, just as one past the end does.
    EXPECT_EQ(BatchSettings::fromStored(manager, -1, 1.0, 1, "").fileFormat, nullptr);
}
