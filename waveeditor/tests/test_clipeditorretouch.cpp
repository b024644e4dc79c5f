// The retouch tool of the clip editor from its button: a click in pink noise
// retouched from a source before it (judged with numpy), and every method
// and source side against the same retouch run headless.

#include "support/ClipEditorTestSupport.h"
#include "document/RetouchTask.h"
#include "dsp/restoration/RetouchProcessor.h"
#include "overlays/RetouchOverlay.h"
#include "overlays/tests/support/VisualizerTestSupport.h"

#include <gtest/gtest.h>

using namespace velk;
using namespace velk::clipeditortest;
using audio::RetouchProcessor;

namespace
{
constexpr long long clickAt = 48000; // one 2 ms burst of 3 kHz at 1 s
const char* energyJudge = R"(
import sys, numpy as np
def band(path):
    x = np.fromfile(path, dtype='<f4').astype(np.float64)
    n, hop = 1024, 256
    w = np.hanning(n)
    f = np.fft.rfftfreq(n, 1.0 / 48000)
    frames = [x[s:s + n] * w for s in range(48000 - 2048, 48000 + 1024, hop)]
    spectra = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    return spectra[:, (f >= 2500) & (f <= 3500)].sum()
print(10 * np.log10(band(sys.argv[1]) / band(sys.argv[2])))
)";

class ClipRetouch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        VELK_NEED(testsupport::havePythonModules("numpy"), "numpy");
        ASSERT_TRUE(folder.valid());
        const std::string noise = folder.file("noise.wav"), click = folder.file("click.wav");
        path = folder.file("mix.wav");
        const std::string f32 = " -e floating-point -b 32 ";
        ASSERT_TRUE(vistest::run("sox -D -R -n -r 48000 -c 1" + f32 + noise + " synth 2 pinknoise vol 0.1"));
        ASSERT_TRUE(vistest::run("sox -D -n -r 48000 -c 1" + f32 + click + " synth 0.002 sine 3000 pad 1 0.998"));
        ASSERT_TRUE(vistest::run("sox -D -m " + noise + " " + click + f32 + path));
        clip = vistest::openClip(path);
        ASSERT_NE(clip, nullptr);
        ASSERT_EQ(clip->getLength(), 96000);
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setContent(clip);
        editor->setBounds(0, 0, 1000, 400);
        editor->setViewMode(ClipEditor::Spectrogram);
        editor->setViewTimeRange({0, 96000});
    }
    void TearDown() override { editor.reset(); }

    // The retouch of the selection from a source, started from the button.
    void retouchFromButton(const Selection& selection, long long source, float frequency)
    {
        editor->setSelection(selection);
        editor->setRetouchToolActive(true);
        RetouchOverlay& overlay = *editor->getRetouchOverlay();
        overlay.setSourcePosition(source, frequency);
        overlay.buttonClicked(&overlay.getButton());
        pumpUntil([&] { return clip->getRunningTasks().empty(); }, 60000);
        ASSERT_TRUE(clip->getRunningTasks().empty());
    }

    // The same retouch headless, on a clip of its own.
    audio::Signal32 headless(const Selection& selection, int side, int method, long long source, float frequency)
    {
        auto other = vistest::openClip(path);
        const Selection taskSelection = selection.applyHarmonics(other->getLength());
        auto processor = std::make_shared<RetouchProcessor>();
        EXPECT_TRUE(processor->setFormat(other->getAudioFormat(), other->getAudioFormat()));
        processor->setParameterValue(RetouchProcessor::FrequencyScaleIndex,
                                     float(int(taskSelection.getFrequencyScale())), nullptr, true);
        processor->setFilterGeometry(taskSelection.getFilterShape());
        processor->setParameterValue(RetouchProcessor::DirectionIndex, side <= 1 ? 1.0f : 0.0f, nullptr, true);
        processor->setParameterValue(RetouchProcessor::StrengthIndex, 100.0f, nullptr, true);
        processor->setParameterValue(RetouchProcessor::MethodIndex, float(method), nullptr, true);
        if (side <= 1)
            processor->setReferenceSignal(audio::Signal32(), frequency);
        else
        {
            const int length = processor->getFftSize();
            const long long a = selection.timeRange.start, b = selection.timeRange.end;
            long long start = source - length / 2;
            if (!(source + length / 2 < a || source - length / 2 > b))
                start = source >= a + (b - a) / 2 ? b : a - length;
            const audio::Signal32 all = cliptest::readClip(*other);
            audio::Signal32 reference(1, length, 0.0f);
            for (long long k = std::max<long long>(start, 0); k < start + length; ++k)
                reference.getWritePointer(0)[k - start] = all.getReadPointer(0)[k];
            processor->setReferenceSignal(reference, 0.0f);
        }
        other->startTask(std::make_shared<audio::RetouchTask>(other.get(), taskSelection, processor));
        pumpUntil([&] { return other->getRunningTasks().empty(); }, 60000);
        return cliptest::readClip(*other);
    }

    void writeF32(const audio::Signal32& s, const std::string& file)
    {
        std::ofstream out(folder.file(file), std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.getReadPointer(0)), std::streamsize(s.getNumOfSamples() * 4));
    }

    testsupport::TemporaryFolder folder{"velk-clipretouch"};
    std::string path;
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<ClipEditor> editor;
};
} // namespace

TEST_F(ClipRetouch, AClickRetouchedFromBeforeLosesTwentyDecibelsAsOneStep)
{
    const audio::Signal32 before = cliptest::readClip(*clip);
    const Selection box = rectangle(clickAt - 1200, clickAt + 1300, 2500.0f, 3500.0f);
    editor->retouchMethod = 0;
    editor->retouchStrength = 100;
    retouchFromButton(box, clickAt - 1200, 3000.0f);
    ASSERT_EQ(editor->getRetouchOverlay()->getSide(), RetouchOverlay::Before);
    EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Retouch"});
    const audio::Signal32 after = cliptest::readClip(*clip);
    writeF32(before, "before.f32");
    writeF32(after, "after.f32");
    const auto drop = vistest::python(folder, energyJudge, folder.file("before.f32") + " " + folder.file("after.f32"));
    ASSERT_EQ(drop.size(), 1u);
    EXPECT_GE(drop[0], 20.0);
    std::cout << "click band drop " << drop[0] << " dB" << std::endl;
    EXPECT_TRUE(cliptest::sameBits(after, headless(box, RetouchOverlay::Before, 0, clickAt - 1200, 0.0f)));
}

TEST_F(ClipRetouch, EveryMethodAndSideEqualsItsHeadlessRun)
{
    struct Case
    {
        const char* name;
        int method;
        long long source;
        float frequency;
        int side;
    };
    const Case cases[] = {
        {"replace, source before", 1, clickAt - 3000, 3000.0f, RetouchOverlay::Before},
        {"attenuate, source above", 0, clickAt, 6000.0f, RetouchOverlay::Above},
        {"attenuate, source after", 0, clickAt + 5000, 3000.0f, RetouchOverlay::After},
    };
    const Selection box = rectangle(clickAt - 1200, clickAt + 1300, 2500.0f, 3500.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        editor->retouchMethod = c.method;
        retouchFromButton(box, c.source, c.frequency);
        RetouchOverlay& overlay = *editor->getRetouchOverlay();
        ASSERT_EQ(overlay.getSide(), c.side);
        const audio::Signal32 expected =
            headless(box, c.side, c.method, overlay.getSourcePosition(), overlay.getSourceFrequency());
        EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*clip), expected));
        EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Retouch"});
    }
}

TEST_F(ClipRetouch, AReferenceWindowReachingBeforeTheStartIsReadWithoutError)
{
    const Selection box = rectangle(2000, 6000, 2500.0f, 3500.0f);
    retouchFromButton(box, 480, 3000.0f); // 10 ms after the start
    EXPECT_EQ(editor->getRetouchOverlay()->getSourcePosition(), 480);
    EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Retouch"});
    EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*clip), headless(box, RetouchOverlay::Before, 0, 480, 0.0f)));
}
