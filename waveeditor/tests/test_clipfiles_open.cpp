// Opening and inserting audio files into a clip, and sets of single-channel
// files, judged by sox, ffmpeg, lame and numpy.

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"
#include "formats/Metadata.h"
#include "formats/WaveEncoder.h"
#include "formats/tests/CodecTestSupport.h"
#include "waveeditor/ClipFiles.h"
#include "waveeditor/tests/support/ClipFilesHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace velk;
using clipfilestest::Document;
using clipfilestest::TestHost;
using codectest::quoted;
using codectest::run;
namespace md = files::metadata;

namespace
{
// Runs a command for its exit status alone. Callers compare it with 0, so a tool that fails stops
// the test at the setup step and not at a later check of a missing file.
int sh(const std::string& command)
{
    return run(command, true).status;
}

// Compares bytes and not float values, so 0.0 and -0.0 count as different. The sizes are compared
// first, which keeps memcmp inside both buffers.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

// The samples of opened files are the decoders' own: WAV and FLAC equal
// ffmpeg's bit for bit, MP3 has ffmpeg's gapless length and values.
TEST(ClipFilesOpen, OpenedFilesMatchFfmpeg)
{
    VELK_NEED_TOOLS("sox", "ffmpeg", "lame");
    testsupport::TemporaryFolder folder("clipfiles-open");
    const std::string wav = folder.file("take.wav");
    // 24-bit samples fit a float's significand exactly, which is what makes a bit for bit
    // comparison possible. At 44100 Hz, 2.3 s are 101430 samples per channel, not a multiple of
    // MP3's 1152-sample frame (88 frames hold 101376), so the length check means something for the
    // MP3 too.
    ASSERT_EQ(sh("sox -n -r 44100 -b 24 -c 2 " + quoted(wav) + " synth 2.3 sine 440 whitenoise gain -4"), 0);
    ASSERT_EQ(sh("sox " + quoted(wav) + " " + quoted(folder.file("take.flac"))), 0);
    // The 16-bit copy serves as lame's input; the test never opens it.
    ASSERT_EQ(sh("sox " + quoted(wav) + " -b 16 " + quoted(folder.file("take16.wav"))), 0);
    ASSERT_EQ(sh("lame --quiet -b 192 " + quoted(folder.file("take16.wav")) + " " + quoted(folder.file("take.mp3"))), 0);

    const struct
    {
        const char* name;
        double tolerance; // < 0: bit for bit
    } cases[] = { { "take.wav", -1.0 }, { "take.flac", -1.0 }, { "take.mp3", 1e-4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new document for each file starts the host's records empty; the expected single
        // settings update below counts on that.
        Document doc;
        const std::string path = folder.file(c.name);
        ASSERT_TRUE(doc.open(path));
        EXPECT_TRUE(doc.host.errors.empty());
        // The host keeps two records: errors gets what is refused before a task starts,
        // failureMessages what a task reports while it runs.
        EXPECT_TRUE(doc.host.failureMessages().empty());
        EXPECT_EQ(doc.clip->getProperty(audio::AudioClip::FilePathProperty, ""), path);
        EXPECT_EQ(doc.host.sourceFile.getFullPath(), path);
        EXPECT_EQ(doc.host.viewName, c.name);
        EXPECT_EQ(doc.host.settingsUpdates, 1);
        EXPECT_EQ(doc.clip->getNumOfChannels(), 2);
        const std::vector<float> ours = cliptest::interleaved(cliptest::readClip(*doc.clip));
        const std::vector<float> theirs = codectest::ffmpegSamples(path);
        // Both vectors are interleaved, so 2.3 s of stereo are 2 * 101430 = 202860 floats. For the
        // MP3 this is the gapless check: encoder delay or padding left in would make our vector
        // longer.
        ASSERT_EQ(ours.size(), theirs.size());
        // A negative tolerance selects the exact comparison. The MP3 may differ by 1e-4, about -80
        // dB of full scale, because two decoders need not round their arithmetic alike.
        if (c.tolerance < 0)
            EXPECT_TRUE(sameBits(ours, theirs));
        else
            EXPECT_LE(codectest::maxDifference(ours, theirs), c.tolerance);
    }
}

// Files the clip cannot take are refused before any task starts.
TEST(ClipFilesOpen, RefusalsStartNoTask)
{
    VELK_NEED_TOOLS("sox");
    testsupport::TemporaryFolder folder("clipfiles-refuse");
    const std::string wide = folder.file("wide.wav");
    // Eleven channels are one more than the limit of 10 named in the expected message, so this
    // tests the edge of the range. The file itself is a valid WAV.
    ASSERT_EQ(sh("sox -n -r 8000 -c 11 " + quoted(wide) + " synth 0.1 sine 100"), 0);
    // The extension says WAV while the content has no RIFF header, so the name alone must not get
    // the file accepted. The temporary stream closes at the end of the statement, so the text is
    // on disk before the load.
    std::ofstream(folder.file("noise.wav"), std::ios::binary) << "not a wave file at all";

    const struct
    {
        std::string path;
        std::string error; // empty: the registry's (non-empty) text
    } cases[] = {
        { wide, "Unsupported number of channels. The maximum number of channels is 10" },
        { folder.file("missing.wav"), "The file missing.wav does not exist." },
        { folder.file("noise.wav"), "" },
    };
    // Opening and inserting must refuse alike, so each file goes through both.
    for (const auto& c : cases)
        for (const bool insert : { false, true })
        {
            SCOPED_TRACE(c.path + (insert ? " inserted" : " opened"));
            Document doc;
            EXPECT_FALSE(doc.files->loadFile(files::File(c.path), insert));
            // Asserted and not just expected, because errors[0] is read right after it.
            ASSERT_EQ(doc.host.errors.size(), 1u);
            if (!c.error.empty())
            {
                EXPECT_EQ(doc.host.errors[0], c.error);
            }
            EXPECT_FALSE(doc.host.errors[0].empty());
            EXPECT_TRUE(doc.clip->getRunningTasks().empty());
            // With nothing started there is nothing to wait for, and finishing still has to report
            // success.
            EXPECT_TRUE(doc.host.finishTasks(*doc.clip));
            EXPECT_TRUE(doc.host.started.empty());
            // A refused file leaves no trace in the clip: no audio and no path that a later save
            // in place could pick up.
            EXPECT_EQ(doc.clip->getLength(), 0);
            EXPECT_FALSE(doc.clip->hasProperty(audio::AudioClip::FilePathProperty));
        }
}

// Inserting keeps the clip's identity. A file of another rate is converted
// (against sox's rate effect) and brings no metadata; one of the clip's own
// format is read directly and its metadata comes along. Only a failed
// opening import closes the view, never a failed insert.
TEST(ClipFilesOpen, InsertConvertsOtherRatesAndKeepsTheClipsIdentity)
{
    VELK_NEED_TOOLS("sox", "ffmpeg");
    testsupport::TemporaryFolder folder("clipfiles-insert");
    const std::string base = folder.file("base.wav");
    ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 24 " + quoted(folder.file("b.wav")) + " synth 1 sine 300 sine 500 gain -6"), 0);
    // ffmpeg rewrites the file to attach the title. The codec is named because ffmpeg would
    // otherwise choose 16-bit PCM for a WAV file and lose the low bits.
    ASSERT_EQ(sh("ffmpeg -v error -i " + quoted(folder.file("b.wav")) + " -c:a pcm_s24le -metadata title=Base " +
                 quoted(base)),
              0);
    // Both files last 0.7 s and should therefore add the same length: 33600 samples at 48000 Hz
    // become 33600 * 44100 / 48000 = 30870, which is also 0.7 * 44100.
    const struct
    {
        const char* name;
        int rate;
        bool converted;
    } cases[] = { { "other.wav", 48000, true }, { "same.wav", 44100, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string raw = folder.file(std::string("raw-") + c.name);
        const std::string path = folder.file(c.name);
        ASSERT_EQ(sh("sox -n -r " + std::to_string(c.rate) + " -c 2 -b 24 " + quoted(raw) +
                     " synth 0.7 sine 1000 sine 3000 gain -3"),
                  0);
        ASSERT_EQ(sh("ffmpeg -v error -i " + quoted(raw) + " -c:a pcm_s24le -metadata title=Inserted " + quoted(path)),
                  0);

        Document doc;
        ASSERT_TRUE(doc.open(base));
        ASSERT_EQ(doc.clip->getProperty(md::Title, ""), "Base");
        const audio::Signal32 before = cliptest::readClip(*doc.clip);
        const auto undoBefore = doc.clip->getUndoNames().size();
        // The base holds 44100 samples per channel, so this cursor splits it in half and leaves
        // audio on both sides for the checks at the end of the loop.
        const long long cursor = 22050;
        doc.host.cursor = cursor;
        // Opening the base has already recorded its own task. Clearing the list makes started[0]
        // below the insert's task.
        doc.host.started.clear();
        ASSERT_TRUE(doc.files->loadFile(files::File(path), true));
        ASSERT_TRUE(doc.host.finishTasks(*doc.clip));
        EXPECT_TRUE(doc.host.failureMessages().empty());
        ASSERT_EQ(doc.host.started.size(), 1u);
        const auto insertTask = doc.host.started[0];
        EXPECT_FALSE(insertTask->getPostTaskFunction());
        // The clip being inserted into exists already and may hold the user's work, so its view
        // must outlive a failed insert. The end of this test checks the opposite for the opening
        // import.
        EXPECT_FALSE(doc.files->shouldCloseOnFailure(insertTask.get()));

        // The clip's identity stays.
        EXPECT_EQ(doc.clip->getProperty(audio::AudioClip::FilePathProperty, ""), base);
        EXPECT_EQ(doc.host.sourceFile.getFullPath(), base);
        EXPECT_EQ(doc.host.viewName, "base.wav");
        // The whole insert is one undo step, whatever it consists of.
        EXPECT_EQ(doc.clip->getUndoNames().size(), undoBefore + 1);
        // Both files carry the title "Inserted". It replaces "Base" when the file is read directly
        // and is left out when the audio had to be converted.
        EXPECT_EQ(doc.clip->getProperty(md::Title, ""), c.converted ? "Base" : "Inserted");
        EXPECT_EQ(doc.clip->getAudioFormat().sampleRate, 44100.0);

        // sox writes raw interleaved 32-bit floats to its standard output. For same.wav the rate
        // effect has nothing to change, and the result is needed there for its length alone.
        std::vector<float> reference = codectest::floatsOf(
            run("sox " + quoted(path) + " -t f32 -e floating-point - rate 44100").out);
        const long long inserted = doc.clip->getLength() - before.getNumOfSamples();
        // The reference is interleaved stereo, so half its size is the length per channel. One
        // sample of leeway is given because two resamplers may round the end of the file
        // differently.
        ASSERT_NEAR(double(inserted), double(reference.size() / 2), 1.0);
        const audio::Signal32 after = cliptest::readClip(*doc.clip);
        std::vector<float> part;
        // Takes the inserted stretch out of the clip and interleaves it, the layout in which sox
        // and ffmpeg deliver theirs.
        for (long long k = 0; k < inserted; ++k)
            for (int ch = 0; ch < 2; ++ch)
                part.push_back(after.getReadPointer(ch)[cursor + k]);
        // The lengths may differ by one sample per channel, so both vectors are cut to the
        // shorter. The reference goes first; the second resize then takes over its final size.
        reference.resize(std::min(reference.size(), part.size()));
        part.resize(reference.size());
        // Two resamplers use different filters and cannot agree bit for bit, so a signal-to-noise
        // ratio of 60 dB is asked for: an error of about a thousandth of the signal's amplitude.
        // Without conversion the samples must be exact.
        if (c.converted)
            EXPECT_GE(cliptest::snrDb(reference, part), 60.0);
        else
            EXPECT_TRUE(sameBits(part, codectest::ffmpegSamples(path)));
        // What stood at and after the cursor follows the inserted audio.
        for (int ch = 0; ch < 2; ++ch)
        {
            // The first 22050 samples of each channel stay in place. The other 22050 must be found
            // again, unchanged, moved by the inserted length.
            EXPECT_EQ(std::memcmp(after.getReadPointer(ch), before.getReadPointer(ch), sizeof(float) * cursor), 0);
            EXPECT_EQ(std::memcmp(after.getReadPointer(ch) + cursor + inserted, before.getReadPointer(ch) + cursor,
                                  sizeof(float) * size_t(before.getNumOfSamples() - cursor)),
                      0);
        }
    }

    // The opening import is the one whose failure closes the view.
    Document doc;
    ASSERT_TRUE(doc.open(base));
    // Opening starts exactly one task, so started[0] is the import itself.
    ASSERT_EQ(doc.host.started.size(), 1u);
    EXPECT_TRUE(doc.files->shouldCloseOnFailure(doc.host.started[0].get()));
}

namespace
{
// One file to be made for a case. The tables fill the fields by position and leave off trailing
// ones, so the order of the fields and their defaults matter.
struct Member
{
    const char* name; // relative to the case's folder
    int channels = 1;
    int rate = 44100;
    int frequency = 0; // 0: bytes no decoder takes
    bool linked = false; // a symbolic link to a file elsewhere
    double seconds = 1.0;
};

// One folder of files, the file opened from it and what must come of it. Filled by position like
// Member.
struct SetCase
{
    const char* title;
    std::vector<Member> members;
    const char* opened;
    // Queued for the host even where no question is expected. There it is true, so a merge made
    // without asking would show in the channel count.
    bool answer;
    bool asked;
    bool loaded;
    std::vector<int> frequencies; // the clip's channels in order, by their strongest frequency
    const char* viewName;
    // Samples per channel at 44100 Hz; the default is the one second that a member lasts by
    // default.
    long long length = 44100;
};

// The strongest frequency of each channel of the clip, by numpy.
std::vector<int> strongestFrequencies(audio::AudioClip& clip, const std::string& raw)
{
    const audio::Signal32 all = cliptest::readClip(clip);
    cliptest::writeRaw(raw, all);
    // The raw file is interleaved, so reshaping it to one column per channel separates the
    // channels. The strongest bin becomes Hz as bin * rate / frames: in a clip of 22050 frames a
    // 300 Hz tone peaks at bin 150, and 150 * 44100 / 22050 = 300.
    const auto r = run("/usr/bin/python3 -c 'import numpy as np,sys\n"
                       "x=np.fromfile(sys.argv[1],dtype=\"<f4\").reshape(-1,int(sys.argv[2]))\n"
                       "for c in range(x.shape[1]):\n"
                       "  s=np.abs(np.fft.rfft(x[:,c]))\n"
                       "  print(int(round(np.argmax(s)*float(sys.argv[3])/x.shape[0])))' " +
                       quoted(raw) + " " + std::to_string(all.getNumOfChannels()) + " " +
                       std::to_string(int(clip.getAudioFormat().sampleRate)));
    std::vector<int> found;
    std::istringstream lines(r.out);
    // Reading stops at the first thing that is not a number. If Python fails and prints nothing
    // the list stays empty, which cannot match the channels of a loaded case.
    for (int f; lines >> f;)
        found.push_back(f);
    return found;
}
} // namespace

// A set of single-channel files merges only when its members are mono files
// of one rate in the file's own folder (no links, no subfolders), named at
// the last dot; channels follow the speaker table.
TEST(ClipFilesOpen, ChannelFileSets)
{
    VELK_NEED_TOOLS("sox");
    ASSERT_TRUE(testsupport::havePythonModules("numpy"));
    const std::string question = "The selected file appears to be a single channel file in a multichannel set. "
                                 "Would you like to merge the single channels to multichannel audio?";
    // Each member has a frequency of its own, which marks it: the order of the frequencies found
    // in the merged clip is the order of its channels.
    const std::vector<Member> surround = { { "take.L.wav", 1, 44100, 300 },  { "take.R.wav", 1, 44100, 500 },
                                           { "take.C.wav", 1, 44100, 700 },  { "take.LFE.wav", 1, 44100, 90 },
                                           { "take.Ls.wav", 1, 44100, 1100 }, { "take.Rs.wav", 1, 44100, 1300 } };
    // In the case of different lengths the members last 1.0, 1.5 and 0.5 s, and the shortest sets
    // the clip's length: 0.5 * 44100 = 22050. The undecodable partner is still asked about, so its
    // content is found bad only after the answer.
    const SetCase cases[] = {
        { "5.1 set", surround, "take.L.wav", true, true, true, { 300, 500, 700, 90, 1100, 1300 }, "take.wav" },
        { "opened from a partner", surround, "take.Rs.wav", true, true, true, { 300, 500, 700, 90, 1100, 1300 },
          "take.wav" },
        { "rear and side pairs",
          { { "t.L.wav", 1, 44100, 300 }, { "t.R.wav", 1, 44100, 500 }, { "t.Lsr.wav", 1, 44100, 700 },
            { "t.Rsr.wav", 1, 44100, 900 }, { "t.Lss.wav", 1, 44100, 1100 }, { "t.Rss.wav", 1, 44100, 1300 } },
          "t.L.wav", true, true, true, { 300, 500, 700, 900, 1100, 1300 }, "t.wav" },
        { "named at the last dot",
          { { "my.take.L.wav", 1, 44100, 300 }, { "my.take.R.wav", 1, 44100, 500 } },
          "my.take.L.wav", true, true, true, { 300, 500 }, "my.take.wav" },
        { "members of different lengths",
          { { "l.L.wav", 1, 44100, 300 }, { "l.R.wav", 1, 44100, 500, false, 1.5 }, { "l.C.wav", 1, 44100, 700, false, 0.5 } },
          "l.L.wav", true, true, true, { 300, 500, 700 }, "l.wav", 22050 },
        { "answered no", { { "n.L.wav", 1, 44100, 300 }, { "n.R.wav", 1, 44100, 500 } }, "n.L.wav", false, true,
          true, { 300 }, "n.L.wav" },
        { "a stereo member", { { "s.L.wav", 1, 44100, 300 }, { "s.R.wav", 2, 44100, 500 } }, "s.L.wav", true, false,
          true, { 300 }, "s.L.wav" },
        { "another rate", { { "r.L.wav", 1, 44100, 300 }, { "r.R.wav", 1, 48000, 500 } }, "r.L.wav", true, false,
          true, { 300 }, "r.L.wav" },
        { "labels in lower case", { { "c.l.wav", 1, 44100, 300 }, { "c.r.wav", 1, 44100, 500 } }, "c.l.wav", true,
          false, true, { 300 }, "c.l.wav" },
        { "partner in a subfolder", { { "d.L.wav", 1, 44100, 300 }, { "sub/d.R.wav", 1, 44100, 500 } }, "d.L.wav",
          true, false, true, { 300 }, "d.L.wav" },
        { "linked partner", { { "k.L.wav", 1, 44100, 300 }, { "k.R.wav", 1, 44100, 500, true } }, "k.L.wav", true,
          false, true, { 300 }, "k.L.wav" },
        { "partner no decoder takes", { { "g.L.wav", 1, 44100, 300 }, { "g.R.wav", 1, 44100, 0 } }, "g.L.wav", true,
          true, false, {}, "g.L.wav" },
        { "single file", { { "alone.L.wav", 1, 44100, 300 } }, "alone.L.wav", true, false, true, { 300 },
          "alone.L.wav" },
    };
    for (const SetCase& c : cases)
    {
        SCOPED_TRACE(c.title);
        testsupport::TemporaryFolder folder("clipfiles-set");
        // The target of a link lives in a second folder, so that within the set's own folder the
        // partner exists as a link and nothing else.
        testsupport::TemporaryFolder elsewhere("clipfiles-set-link");
        for (const Member& m : c.members)
        {
            const std::string path = folder.file(m.name);
            // Needed for the member in "sub"; for the others the parent is the case's folder,
            // which already exists, and the call does nothing.
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            const std::string target = m.linked ? elsewhere.file("linked.wav") : path;
            // The garbage begins with "RIFF" as a real WAV does, so it takes a look past the first
            // four bytes to turn it down.
            if (m.frequency == 0)
                std::ofstream(target, std::ios::binary) << "RIFF garbage that no decoder takes";
            else
                ASSERT_EQ(sh("sox -n -r " + std::to_string(m.rate) + " -c " + std::to_string(m.channels) + " " +
                             quoted(target) + " synth " + std::to_string(m.seconds) + " sine " + std::to_string(m.frequency) +
                             " gain -6"),
                          0);
            if (m.linked)
                std::filesystem::create_symlink(target, path);
        }
        Document doc;
        // Set before opening, because the question comes up while the file is being opened.
        doc.host.answers = { c.answer };
        const std::string opened = folder.file(c.opened);
        EXPECT_EQ(doc.open(opened), c.loaded);
        ASSERT_EQ(doc.host.questions.size(), c.asked ? 1u : 0u);
        if (c.asked)
        {
            EXPECT_EQ(doc.host.questions[0].title, "Audio Import Options");
            EXPECT_EQ(doc.host.questions[0].text, question);
        }
        if (!c.loaded)
        {
            ASSERT_EQ(doc.host.errors.size(), 1u);
            EXPECT_FALSE(doc.host.errors[0].empty());
            EXPECT_TRUE(doc.host.started.empty());
            // The checks below describe a loaded clip; a failed load has nothing more to compare.
            continue;
        }
        EXPECT_TRUE(doc.host.errors.empty());
        EXPECT_EQ(doc.host.viewName, c.viewName);
        // For a merged set this is a path with no file behind it: take.L.wav and its partners give
        // take.wav, which the case never creates.
        const std::string actual = folder.file(c.viewName);
        EXPECT_EQ(doc.clip->getProperty(audio::AudioClip::FilePathProperty, ""), actual);
        EXPECT_EQ(doc.host.sourceFile.getFullPath(), actual);
        EXPECT_EQ(doc.clip->getNumOfChannels(), int(c.frequencies.size()));
        EXPECT_EQ(doc.clip->getLength(), c.length);
        EXPECT_EQ(strongestFrequencies(*doc.clip, folder.file("clip.raw")), c.frequencies);
    }
}

// The label stands between the last two dots and is swapped there, so my.take.L.wav with "Rs"
// keeps "my.take". A name with a single dot, such as take.wav, gets the label inserted before its
// extension.
TEST(ClipFilesOpen, ChannelFileNames)
{
    const struct
    {
        const char* file;
        const char* label;
        const char* expected;
    } cases[] = {
        { "/a/take.L.wav", "R", "/a/take.R.wav" },
        { "/a/my.take.L.wav", "Rs", "/a/my.take.Rs.wav" },
        { "/a/take.wav", "R", "/a/take.R.wav" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClipFiles::getChannelFile(files::File(c.file), c.label).getFullPath(), c.expected) << c.file;
}

// The markers of a file inserted at another rate land where its audio does.
TEST(ClipFilesOpen, InsertedMarkersFollowTheConversion)
{
    testsupport::TemporaryFolder folder("clipfiles-markers");
    const std::string marked = folder.file("marked.wav");
    {
        // The inner block destroys the encoder before the file is read back.
        files::WaveEncoder encoder;
        auto anchors = std::make_shared<AnchorSupport>();
        auto label = Anchor::create(AnchorType::Marker, 24000);
        label->setName("half");
        anchors->addAnchor(label);
        anchors->addAnchor(Anchor::create(AnchorType::Region, 4800, 9600));
        encoder.setAnchorSupport(anchors);
        ASSERT_TRUE(encoder.createFile(files::File(marked), audio::AudioFormat(2, 48000.0)));
        encoder.write(audio::Signal32(2, 48000, 0.25f));
        ASSERT_TRUE(encoder.closeEncoder());
    }
    Document doc;
    // The clip is filled from memory, one segment per channel, so it has audio and a format of its
    // own but no file.
    auto base = cliptest::makeClip(cliptest::testSignal(2, 44100));
    doc.clip->setFormat(base->getAudioFormat());
    for (int c = 0; c < 2; ++c)
        doc.clip->insertSegment(doc.clip->getSingleChannelSelection(c), 0, base->getSegmentList(c).front(), false);
    // A cursor other than 0 shows that markers are moved by the insert position as well as scaled
    // to the new rate.
    doc.host.cursor = 1000;
    ASSERT_TRUE(doc.files->loadFile(files::File(marked), true));
    ASSERT_TRUE(doc.host.finishTasks(*doc.clip));
    const AnchorList anchors = doc.clip->getAnchorList();
    ASSERT_EQ(anchors.size(), 2u);
    for (const auto& anchor : anchors)
        if (anchor->getType() == AnchorType::Marker)
        {
            // 24000 * 44100 / 48000 = 22050, then the cursor is added: 23050.
            EXPECT_EQ(anchor->getPosition(), 1000 + 22050);
            EXPECT_EQ(anchor->getName(), "half");
        }
        else
        {
            // The region's start is scaled and moved, 4800 to 4410 and then 5410. Its length is
            // scaled only, 9600 to 8820, as the cursor has no part in it.
            EXPECT_EQ(anchor->getPosition(), 1000 + 4410);
            EXPECT_EQ(anchor->getLength(), 8820);
        }
}
