// The offline processor against a Python stand-in for the editor's end of the
// pipe: the analysis pass and its file, the output bounds from the editor's
// length replies (late, malformed, missing), the render pass from the file
// the editor sends back, and what the processor refuses.

#include "PlugIns/Transfer/Source/TransferHostProcessor.h"
#include "PlugIns/Transfer/tests/support/TransferTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>

namespace velk
{
namespace
{
using namespace transfertest;
using Clock = std::chrono::steady_clock;
constexpr uint32_t TRCL = TransferHostProcessor::connectionLostNotice;
constexpr uint32_t TRPA = TransferHostProcessor::transferredNotice;

long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Gives each test a processor initialised with the recording host, on a pipe nobody serves until
// the test calls serve. The helpers run a whole analysis pass or ask for output bounds.
class HostProcessor : public PipeFolder
{
protected:
    void SetUp() override
    {
        PipeFolder::SetUp();
        processor = std::make_unique<TransferHostProcessor>(pipe);
        ASSERT_EQ(processor->Initialize(&host.interface), 0);
    }
    // The processor goes while the host it was given an interface of still exists.
    void TearDown() override { processor.reset(); }

    // An analysis pass over channels x frames of distinct values; the
    // analysis file as the editor end received it (a copy in copies).
    std::vector<uint8_t> analyse(int channels, int frames, audiosuite::Result expectPost = 0)
    {
        // The range starts at 1000 and not at 0, so a processor that took locations as offsets
        // into the selection would fail here.
        processor->SetSourceRange(1000, 1000 + frames);
        EXPECT_EQ(processor->PreAnalyze(channels, channels), 0);
        signal.assign(size_t(channels), std::vector<float>(size_t(frames)));
        // Channel 1, frame 5 holds 2 x 1000 + 5 + 0.25 = 2005.25. The values are exact in a float,
        // so the tests can compare with ==.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                signal[size_t(c)][size_t(i)] = float(c + 1) * 1000.0f + float(i) + 0.25f;
        std::vector<const float*> inputs;
        for (auto& s : signal)
            inputs.push_back(s.data());
        for (int at = 0; at < frames;)
        {
            processor->SetLocation(1000 + at);
            // n goes in as the block offered and comes back as the part taken. For 1,324 frames
            // the calls take 1,024 and then 300. The vectors end with the selection, so the last
            // call counts on the processor cutting the block to the source range before it reads.
            int32_t n = 1024;
            std::vector<const float*> shifted;
            for (auto* p : inputs)
                shifted.push_back(p + at);
            EXPECT_EQ(processor->AnalyzeAudio(shifted.data(), channels, &n), 0);
            at += n;
        }
        // The name is taken before PostAnalyze, which hands the file over; the editor's end then
        // deletes it, and only the copy is left to read.
        const auto name = fs::path(processor->getAnalysisPath()).filename();
        EXPECT_EQ(processor->PostAnalyze(), expectPost);
        EXPECT_TRUE(waitFor([&] { return fs::exists(copies() / name); }));
        return fileBytes(copies() / name);
    }

    fs::path copies()
    {
        const auto folder = temp.path() / "copies";
        fs::create_directories(folder);
        return folder;
    }

    // Asks for the output bounds and returns the end. The -7 is no possible answer here, so a
    // value the processor did not write would be noticed. A reply of 48,000 frames gives 1000 +
    // 48000 = 49000; without one the source end 2000 comes back.
    int64_t boundsEnd(int64_t start = 1000, int64_t end = 2000)
    {
        int64_t from = -7, to = -7;
        EXPECT_EQ(processor->InitOutputBounds(start, end, &from, &to), 0);
        EXPECT_EQ(from, start);
        return to;
    }

    // Declared before the processor, which works with its interface, and so destroyed after it.
    RecordingHost host;
    std::unique_ptr<TransferHostProcessor> processor;
    // What the last analyse call sent, one vector per channel, for comparing with the file
    // received.
    std::vector<std::vector<float>> signal;
};

TEST(TransferSpeakers, LayoutsByChannelCount)
{
    // The index is the channel count. Counts 0 and 9 give an empty list, meaning no layout; the
    // order within a list matters, as it is the order of the channels.
    const std::vector<std::vector<int>> expected = {
        {}, {1}, {2, 3}, {2, 4, 3}, {2, 3, 6, 7}, {2, 4, 3, 6, 7}, {2, 4, 3, 6, 7, 5},
        {2, 4, 3, 11, 12, 6, 7}, {2, 4, 3, 11, 12, 6, 7, 5}, {}};
    for (int n = 0; n < int(expected.size()); ++n)
    {
        std::vector<int> got;
        for (auto id : TransferHostProcessor::speakersFor(n))
            got.push_back(int(id));
        EXPECT_EQ(got, expected[size_t(n)]) << n << " channels";
    }
}

TEST_F(HostProcessor, RefusedHostValuesAndAMissingEditorStartNothing)
{
    struct Case
    {
        const char* what;
        int channels;
        float rate;
        const char* executable;
        audiosuite::Result result;
        bool lostNotice;
    };
    // The refused host values come with /bin/true, which can be run, so only the value can cause
    // the refusal. The last three have good values and a path that cannot be run, and only these
    // raise the lost notice.
    const Case cases[] = {
        {"nine channels", 9, 48000.0f, "/bin/true", -20043, false},
        {"no channels", 0, 48000.0f, "/bin/true", -20043, false},
        {"rate not a number", 2, std::nanf(""), "/bin/true", -20043, false},
        {"rate 0", 2, 0.0f, "/bin/true", -20043, false},
        {"negative rate", 2, -44100.0f, "/bin/true", -20043, false},
        {"infinite rate", 2, INFINITY, "/bin/true", -20043, false},
        {"executable missing", 2, 48000.0f, "/nonexistent/Tessiva", -9989, true},
        {"executable a folder", 2, 48000.0f, "/tmp", -9989, true},
        {"executable not set", 2, 48000.0f, "", -9989, true},
    };
    for (const auto& c : cases)
    {
        RecordingHost recorder;
        recorder.rate = c.rate;
        TransferHostProcessor p(pipe);
        p.Initialize(&recorder.interface);
        testsupport::ScopedEnvironmentVariable editor("VELK_TRANSFER_EDITOR", c.executable);
        // An empty value and a variable that is not set are different things to getenv; this case
        // is about the second.
        if (*c.executable == '\0')
            ::unsetenv("VELK_TRANSFER_EDITOR");
        const auto start = Clock::now();
        EXPECT_EQ(p.PreAnalyze(c.channels, 2), c.result) << c.what;
        // No connection was tried: the procedure takes at least 100 ms.
        EXPECT_LT(millisecondsSince(start), 100) << c.what;
        EXPECT_EQ(recorder.getNotices(), c.lostNotice ? std::vector<uint32_t>{TRCL} : std::vector<uint32_t>{})
            << c.what;
        EXPECT_FALSE(p.isConnected()) << c.what;
        // A refused format must not be kept: the processor still reports none, with 0 channels.
        if (c.result == -20043)
        {
            EXPECT_EQ(p.getAudioFormat().getNumOfChannels(), 0) << c.what;
        }
    }
    // A failing controller's own code goes back unchanged.
    host.rateResult = -1234;
    // With the controller failing, its result comes back as it is and not as the -20043 for a bad
    // value.
    EXPECT_EQ(processor->PreAnalyze(2, 2), -1234);
    // All processors of this test shared the folder, so this one check covers every case above.
    EXPECT_TRUE(fs::is_empty(folder)) << "no analysis file";
}

TEST_F(HostProcessor, AnalysisPassHandsTheInterleavedSelectionToTheEditor)
{
    auto editor = serve({"--copy-to", copies().string()});
    // 1,324 frames: blocks of 1,024 and 300.
    const auto bytes = analyse(2, 1324);
    ASSERT_EQ(bytes.size(), 1324u * 2 * 4);
    std::vector<float> floats(bytes.size() / 4);
    std::memcpy(floats.data(), bytes.data(), bytes.size());
    // Frame i lies at floats 2i and 2i + 1, left then right: frame 3 is floats 6 and 7. Files
    // without this order would mix up the channels in the editor.
    for (int i = 0; i < 1324; ++i)
    {
        ASSERT_EQ(floats[size_t(2 * i)], signal[0][size_t(i)]) << i;
        ASSERT_EQ(floats[size_t(2 * i + 1)], signal[1][size_t(i)]) << i;
    }
    EXPECT_EQ(editor->waitForLine("host"), "host Pro Tools");
    const auto clip = editor->waitForLine("clip");
    // The line starts with the channel count, the speaker ids and the sample rate.
    EXPECT_EQ(clip.rfind("clip 2 2,3 48000.0 ", 0), 0u) << clip;
    EXPECT_NE(clip.find(" " + folder.string() + "/transfer"), std::string::npos) << clip;
    EXPECT_NE(clip.find(" 10592 600"), std::string::npos) << "frames and mode 0600: " << clip;
    // The list is compared whole, so a second notice for the same pass would fail too.
    EXPECT_EQ(host.getNotices(), std::vector<uint32_t>{TRPA});
    // Three channels go as left, centre, right.
    const auto three = analyse(3, 10);
    EXPECT_EQ(three.size(), 10u * 3 * 4);
    EXPECT_EQ(editor->waitForLine("clip 3").rfind("clip 3 2,4,3 48000.0 ", 0), 0u) << editor->waitForLine("clip 3");
    // The editor deleted them; nothing else was left in the folder.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().rfind("velk-digital-tessiva-transfer", 0), 0u) << entry.path();
}

TEST_F(HostProcessor, AnalysisBlocksOutsideThePassAreRefusedAndWriteNothing)
{
    auto editor = serve({"--copy-to", copies().string()});
    processor->SetSourceRange(0, 1324);
    ASSERT_EQ(processor->PreAnalyze(2, 2), 0);
    // One constant per channel, so a value in the file tells which input it came from.
    std::vector<float> a(1024, 1.0f), b(1024, 2.0f), c(1024, 3.0f);
    const float* three[] = {a.data(), b.data(), c.data()};
    int32_t n = 1024;
    // The pass was opened with 2 channels. A block of 3 would break the frame layout of the file,
    // so it is refused.
    EXPECT_EQ(processor->AnalyzeAudio(three, 3, &n), -20043) << "another channel count";
    // From 1024 to the end of the range at 1324 there are 300 frames, and the block of 1,024 is
    // cut to that.
    processor->SetLocation(1024);
    EXPECT_EQ(processor->AnalyzeAudio(three, 2, &n), 0);
    EXPECT_EQ(n, 300) << "what is left of the source range";
    processor->SetLocation(1324);
    // The accepted call changed n to 300, so it is set again; the refusal then comes from the
    // location alone, which is now the end of the range.
    n = 1024;
    EXPECT_EQ(processor->AnalyzeAudio(three, 2, &n), -20043) << "nothing left";
    const auto name = fs::path(processor->getAnalysisPath()).filename();
    EXPECT_EQ(processor->PostAnalyze(), 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(copies() / name); }));
    // Only the one accepted block: 300 frames of the third and fourth input.
    const auto bytes = fileBytes(copies() / name);
    ASSERT_EQ(bytes.size(), 300u * 2 * 4);
    float first[2];
    std::memcpy(first, bytes.data(), sizeof first);
    EXPECT_EQ(first[0], 1.0f);
    EXPECT_EQ(first[1], 2.0f);
}

// PreAnalyze reports success even when it never connects; the pass fails only in PostAnalyze, with
// -9989.
TEST_F(HostProcessor, NoEditorAndNoPipe)
{
    // 51 attempts of 200 ms, each followed by 100 ms.
    processor->SetSourceRange(0, 100);
    const auto start = Clock::now();
    EXPECT_EQ(processor->PreAnalyze(1, 1), 0);
    const auto took = millisecondsSince(start);
    // 51 x (200 + 100) ms = 15,300 ms. The tolerance of a second allows for a busy machine.
    EXPECT_NEAR(double(took), 15300.0, 1000.0);
    std::vector<float> a(100, 0.5f);
    const float* in[] = {a.data()};
    int32_t n = 100;
    // Blocks are still taken without a connection, so there is a file for PostAnalyze to remove.
    EXPECT_EQ(processor->AnalyzeAudio(in, 1, &n), 0);
    EXPECT_EQ(processor->PostAnalyze(), -9989);
    // No connection was ever made, so none is reported as lost.
    EXPECT_TRUE(host.getNotices().empty());
    EXPECT_TRUE(fs::is_empty(folder)) << "the analysis file of the failed pass is gone";
}

TEST_F(HostProcessor, FifosOfAKilledEditorConnectToNobodyUntilANewOneReads)
{
    {
        auto dead = serve();
        const int pid = dead->pid();
        ASSERT_GT(pid, 0);
        dead->process().expectEnd(SIGKILL);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // The old reader has to be gone before the pass starts, or the first attempt might still
        // reach it.
        ASSERT_TRUE(waitFor([&] { return !dead->process().running(); }));
    }
    // SIGKILL cannot be caught, so the editor had no chance to remove its FIFOs. Their presence
    // alone must not count as an editor.
    ASSERT_TRUE(fs::exists(pipe + "_in") && fs::exists(pipe + "_out")) << "left behind by the killed editor";
    processor->SetSourceRange(0, 100);
    // PreAnalyze blocks while it keeps trying, for about 15 seconds at most, so it runs on another
    // thread while the test brings up the new editor.
    auto pass = std::async(std::launch::async, [&] { return processor->PreAnalyze(2, 2); });
    // Two seconds cover several attempts and still leave most of them for the new editor.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(processor->isConnected()) << "no attempt succeeds without a reader";
    auto editor = serve();
    EXPECT_EQ(pass.get(), 0);
    EXPECT_TRUE(processor->isConnected());
    EXPECT_EQ(editor->waitForLine("host"), "host Pro Tools") << "the new editor got the host's name";
}

TEST_F(HostProcessor, OutputBoundsFollowOnlyTheReplyToTheirOwnRequest)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> editor;
        std::vector<int64_t> ends; // of consecutive requests
    };
    // Ends are the request's start plus the length: 1000 + 3000 = 4000. A length of 0 or an
    // unusable reply gives the source end, 2000. In the late case the first wait ends before the
    // reply at 5.6 s; had the second request taken that reply of 1,000, it would return 2000
    // instead of 4000.
    const Case cases[] = {
        {"a reply of 48,000", {"--lengths", "48000"}, {49000, 49000}},
        {"a reply of 0", {"--lengths", "0"}, {2000}},
        {"a late reply is not taken by the next wait", {"--lengths", "1000,3000", "--delays", "5600,0"}, {2000, 4000}},
        {"the type byte alone", {"--reply", "00"}, {2000}},
        {"fewer than eight bytes", {"--reply", "00803e"}, {2000}},
        {"another magic before the reply", {"--lengths", "48000", "--raw", "0102030405060708"}, {49000}},
        {"an unknown type", {"--reply", "0580bb000000000000"}, {2000}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto editor = serve(c.editor);
        RecordingHost recorder;
        TransferHostProcessor p(pipe);
        // Each case gets its own processor, so a reply left over from one editor cannot answer the
        // next case.
        p.Initialize(&recorder.interface);
        ASSERT_EQ(p.PreAnalyze(1, 1), 0);
        ASSERT_TRUE(p.isConnected());
        // The requests follow each other on one connection, which is what lets a late reply meet
        // the next wait.
        for (const auto end : c.ends)
        {
            int64_t from = 0, to = 0;
            EXPECT_EQ(p.InitOutputBounds(1000, 2000, &from, &to), 0);
            EXPECT_EQ(from, 1000);
            EXPECT_EQ(to, end);
        }
    }
}

TEST_F(HostProcessor, OutputBoundsWithoutAConnectionAreTheSourceRange)
{
    // Nobody serves the pipe yet, so the call has to answer from the source range alone.
    EXPECT_EQ(boundsEnd(), 2000) << "before any reply";
    auto editor = serve({"--lengths", "48000"});
    ASSERT_EQ(processor->PreAnalyze(2, 2), 0);
    EXPECT_EQ(boundsEnd(), 49000);
    // The editor goes away: the connection is lost and the earlier reply
    // does not count any more.
    editor->process().stop();
    // The loss is noticed some time after the editor ends, so the test polls for it.
    ASSERT_TRUE(waitFor([&] { return !processor->isConnected(); }));
    EXPECT_EQ(host.getNotices(), std::vector<uint32_t>{TRCL});
    // A length kept from before would give 49000 again.
    EXPECT_EQ(boundsEnd(), 2000);
}

TEST_F(HostProcessor, OnlyTheFirstOutputBoundsAsksForAnAnalysis)
{
    boundsEnd();
    boundsEnd();
    boundsEnd();
    // The request for an analysis is made later and not inside the call, so events have to run
    // before counting. Without this the count would be read too early.
    uitest::pump(200);
    EXPECT_EQ(host.analyses.load(), 1);
    // A delegate released by Uninitialize is not called.
    TransferHostProcessor p(pipe);
    RecordingHost other;
    p.Initialize(&other.interface);
    int64_t from = 0, to = 0;
    p.InitOutputBounds(0, 10, &from, &to);
    // Comes while the request is still pending. If it ran afterwards, it would use a delegate
    // already released.
    p.Uninitialize();
    uitest::pump(200);
    EXPECT_EQ(other.analyses.load(), 0);
}

TEST_F(HostProcessor, AStoppedEditorMakesASendFailWithinFiveSeconds)
{
    auto editor = serve({"--lengths", "48000"});
    ASSERT_EQ(processor->PreAnalyze(2, 2), 0);
    const int editorPid = editor->pid();
    ASSERT_GT(editorPid, 0);
    // SIGSTOP freezes the editor without closing its ends of the pipe, so this is not the lost
    // connection of a dead editor: only the time limit can end the send.
    ASSERT_EQ(::kill(editorPid, SIGSTOP), 0);
    const auto start = Clock::now();
    EXPECT_EQ(boundsEnd(), 2000);
    const auto took = millisecondsSince(start);
    ::kill(editorPid, SIGCONT);
    // The call must last about the five seconds of its limit. A shorter time would mean that it
    // failed for another reason, a longer one that it hung.
    EXPECT_GE(took, 4500);
    EXPECT_LT(took, 6000) << "the send ended within its bound";
    EXPECT_FALSE(processor->isConnected()) << "an editor that does not read is given up";
}

TEST_F(HostProcessor, RenderPassWritesTheEditorsFileDeinterleavedByItsOwnChannelCount)
{
    struct Case
    {
        int outputs;
        // Index k stands for the value 10 + k in the file.
        std::vector<std::vector<int>> fromFloat; // per output, indices into the file
    };
    // The file has two channels. A third output repeats the last of them, and a single output gets
    // only the first.
    const Case cases[] = {
        {2, {{0, 2, 4}, {1, 3, 5}}},
        {3, {{0, 2, 4}, {1, 3, 5}, {1, 3, 5}}},
        {1, {{0, 2, 4}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.outputs) + " outputs");
        auto editor = serve({"--render-copy"});
        RecordingHost recorder;
        TransferHostProcessor p(pipe);
        p.Initialize(&recorder.interface);
        p.SetSourceRange(0, 3);
        ASSERT_EQ(p.PreAnalyze(2, 2), 0);
        // f0 ... f5 as the frames [f0 f1] [f2 f3] [f4 f5].
        std::vector<float> left{10, 12, 14}, right{11, 13, 15};
        const float* in[] = {left.data(), right.data()};
        int32_t n = 3;
        ASSERT_EQ(p.AnalyzeAudio(in, 2, &n), 0);
        ASSERT_EQ(p.PostAnalyze(), 0);
        // The file arrives through the pipe at its own time, and a render before that would pass
        // the input through.
        ASSERT_TRUE(waitFor([&] { return p.hasRenderedFile(); }));
        EXPECT_TRUE(waitFor([&] { return recorder.renders.load() == 1; })) << "a render pass asked for";
        // "rendered " is 9 characters long and the path follows it. It is kept to check the
        // deletion at the end.
        const auto rendered = editor->waitForLine("rendered").substr(9);
        // Filled with -1, which is not in the file, so samples left unwritten show.
        std::vector<std::vector<float>> out(size_t(c.outputs), std::vector<float>(3, -1.0f));
        std::vector<float*> outs;
        for (auto& o : out)
            outs.push_back(o.data());
        std::vector<float> silent(3, 0.0f);
        // Silent inputs, so the expected values can only come from the file. Their count follows
        // the outputs and may differ from the file's two channels.
        const float* inputs[] = {silent.data(), silent.data(), silent.data(), silent.data()};
        n = 3;
        EXPECT_EQ(p.RenderAudio(inputs, c.outputs, outs.data(), c.outputs, &n), 0);
        for (int o = 0; o < c.outputs; ++o)
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(out[size_t(o)][size_t(i)], 10.0f + float(c.fromFloat[size_t(o)][size_t(i)]))
                    << "output " << o << " sample " << i;
        // The file ends: silence after it.
        n = 3;
        EXPECT_EQ(p.RenderAudio(inputs, c.outputs, outs.data(), c.outputs, &n), 0);
        EXPECT_EQ(out[0], std::vector<float>(3, 0.0f));
        EXPECT_EQ(p.PostRender(), 0);
        EXPECT_FALSE(fs::exists(rendered)) << "consumed once and deleted";
        EXPECT_FALSE(p.hasRenderedFile());
    }
}

// With no file the inputs are copied to the outputs, and outputs beyond the inputs repeat the last
// one: with 2 in and 4 out, outputs 1 to 3 all get b.
TEST_F(HostProcessor, PassThroughRepeatsTheLastInputAndPostRenderWithoutAFileDoesNothing)
{
    std::vector<float> a{1, 2, 3}, b{4, 5, 6};
    const float* in[] = {a.data(), b.data()};
    std::vector<std::vector<float>> out(4, std::vector<float>(3));
    float* outs[] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    int32_t n = 3;
    EXPECT_EQ(processor->RenderAudio(in, 2, outs, 4, &n), 0);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);
    EXPECT_EQ(out[2], b);
    EXPECT_EQ(out[3], b);
    EXPECT_EQ(processor->PostRender(), 0);
    // Renders once more to show that a PostRender without a file left the processor working.
    EXPECT_EQ(processor->RenderAudio(in, 2, outs, 2, &n), 0);
    EXPECT_EQ(out[1], b);
}

TEST_F(HostProcessor, ARenderedFileOfWholeAndPartFramesGivesWholeFramesThenSilence)
{
    // 2 channels: 2 whole frames and half of a third.
    const auto path = folder / "render77.tmp";
    {
        // Five floats are 20 bytes; a frame of two channels takes 8, so 4 bytes are left over
        // after two frames.
        const float values[] = {1, 2, 3, 4, 5};
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_EQ(::write(fd, values, sizeof values), ssize_t(sizeof values));
        ::close(fd);
    }
    auto editor = serve({"--render-path", path.string()});
    // One frame goes out and a longer file comes back: the length of the render does not depend on
    // the analysed range.
    processor->SetSourceRange(0, 1);
    ASSERT_EQ(processor->PreAnalyze(2, 2), 0);
    std::vector<float> a{9}, b{9};
    const float* in[] = {a.data(), b.data()};
    int32_t n = 1;
    ASSERT_EQ(processor->AnalyzeAudio(in, 2, &n), 0);
    ASSERT_EQ(processor->PostAnalyze(), 0);
    ASSERT_TRUE(waitFor([&] { return processor->hasRenderedFile(); }));
    std::vector<std::vector<float>> out(2, std::vector<float>(4, -1.0f));
    float* outs[] = {out[0].data(), out[1].data()};
    n = 4;
    processor->RenderAudio(in, 2, outs, 2, &n);
    // The fifth value has no partner and is dropped for both channels; sample 2 is silence, not 5.
    EXPECT_EQ(out[0], (std::vector<float>{1, 3, 0, 0}));
    EXPECT_EQ(out[1], (std::vector<float>{2, 4, 0, 0}));
    processor->PostRender();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(HostProcessor, RenderedFilesTheEditorDidNotWriteAreLeftAloneAndTheRenderPassesThrough)
{
    const auto outside = temp.path() / "render1.tmp";
    const auto target = temp.path() / "target.f32";
    const auto link = folder / "render2.tmp";
    const auto otherPrefix = folder / "other3.tmp";
    const auto hardLink = folder / "render4.tmp";
    // Eight bytes are two whole mono frames, so the size of these files gives no reason to refuse
    // them; only the name, the place or the kind of file does.
    for (const auto& p : {outside, target, otherPrefix})
        std::ofstream(p, std::ios::binary) << "01234567";
    fs::create_symlink(target, link);
    // Both links have an accepted name in the right folder but lead to a file outside it, which
    // must be neither read nor deleted.
    fs::create_hard_link(target, hardLink);
    const fs::path named[] = {outside, link, otherPrefix, hardLink, folder / "render5.tmp",
                              folder / ".." / "velk-digital" / "render6.tmp"};
    for (const auto& path : named)
    {
        SCOPED_TRACE(path.string());
        auto editor = serve({"--render-path", path.string()});
        RecordingHost recorder;
        TransferHostProcessor p(pipe);
        p.Initialize(&recorder.interface);
        p.SetSourceRange(0, 2);
        ASSERT_EQ(p.PreAnalyze(1, 1), 0);
        std::vector<float> a{7, 8};
        const float* in[] = {a.data()};
        int32_t n = 2;
        ASSERT_EQ(p.AnalyzeAudio(in, 1, &n), 0);
        ASSERT_EQ(p.PostAnalyze(), 0);
        EXPECT_FALSE(editor->waitForLine("rendered").empty());
        uitest::pump(300);
        EXPECT_FALSE(p.hasRenderedFile());
        EXPECT_EQ(recorder.renders.load(), 0);
        std::vector<float> out(2);
        float* outs[] = {out.data()};
        p.RenderAudio(in, 1, outs, 1, &n);
        EXPECT_EQ(out, a) << "passed through";
        // Deletes a rendered file if there is one, so this is where a wrongly accepted path would
        // disappear.
        p.PostRender();
    }
    // Checked after all the cases, so damage done by any one of them is found.
    for (const auto& p : {outside, target, otherPrefix})
        EXPECT_EQ(fileBytes(p).size(), 8u) << p;
    // Asks about the link itself and not its target, so it also fails if the link was replaced by
    // a file.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(hardLink));
}

TEST_F(HostProcessor, LeftoversOfAnEarlierPassAreGoneBeforeTheNextOneOpensItsFile)
{
    auto editor = serve({"--render-copy"});
    processor->SetSourceRange(0, 2);
    ASSERT_EQ(processor->PreAnalyze(1, 1), 0);
    std::vector<float> a{7, 8};
    const float* in[] = {a.data()};
    int32_t n = 2;
    ASSERT_EQ(processor->AnalyzeAudio(in, 1, &n), 0);
    ASSERT_EQ(processor->PostAnalyze(), 0);
    ASSERT_TRUE(waitFor([&] { return processor->hasRenderedFile(); }));
    const auto rendered = editor->waitForLine("rendered").substr(9);
    // Makes sure that the file is there before the new pass; otherwise the check for its deletion
    // would prove nothing.
    ASSERT_TRUE(fs::exists(rendered));
    // A new pass without rendering the clip, whose end fails: no editor.
    editor->process().stop();
    // The next pass has to start without a connection, so the loss must be noticed first.
    ASSERT_TRUE(waitFor([&] { return !processor->isConnected(); }));
    auto pass = std::async(std::launch::async, [&] { return processor->PreAnalyze(1, 1); });
    // Returns 0 although no editor answers, after all attempts have run out; the failure comes in
    // PostAnalyze.
    ASSERT_EQ(pass.get(), 0);
    EXPECT_FALSE(fs::exists(rendered)) << "the unrendered clip is deleted";
    // Taken while the pass is open. The path must name the new pass's file, which exists until
    // PostAnalyze fails and removes it.
    const auto analysis = processor->getAnalysisPath();
    EXPECT_TRUE(fs::exists(analysis));
    EXPECT_EQ(processor->PostAnalyze(), -9989);
    EXPECT_FALSE(fs::exists(analysis));
}
} // namespace
} // namespace velk
