// The timeline's clip waveform pictures, pixel for pixel against the plain
// way of drawing them: every column's band from the peak file or the clip's
// samples, filled by juce::Graphics on a single-channel mask that becomes
// black at alpha 0x80 times its coverage, one by one and all at once; the
// column band rasteriser against juce::Graphics::fillRect; the peaks held
// between paints, and which clips share a picture.
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "multitrack/model/ClipAudioReader.h"
#include "multitrack/model/tests/support/SessionFixtures.h"
#include "multitrack/views/ClipWaveform.h"
#include "multitrack/views/tests/support/PeakFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

namespace
{
using namespace velk;
using namespace velk::editing;

// The columns' smallest and largest values the straightforward way: the
// peak levels a column touches when it spans two levels or more, else every
// sample read through the clip reader.
void referenceColumns(const TimelineClip& clip, int width, int64_t s0, int64_t s1, std::vector<float>& lo,
                      std::vector<float>& hi)
{
    // Each column's smallest value is merged into lo and its largest into hi, both indexed c *
    // width + x. The caller must fill them beforehand, because the code below takes std::min and
    // std::max with what is already there.
    const auto format = clip.mediaSource->getAudioFormat();
    const int channels = format.getNumOfChannels();
    const int64_t sourceLength = clip.sourceEnd - clip.sourceStart;
    auto envelope = clip.mediaSource->createEnvelopeReader();
    // Zero stands for no peaks at all, and the perLevel >= 1 test below then keeps the divisions
    // by perLevel from being reached.
    const int64_t perLevel = envelope != nullptr ? envelope->getNumOfSamplesPerEnvelopeLevel() : 0;
    if (envelope != nullptr && perLevel >= 1 && sourceLength >= perLevel
        && double(s1 - s0) / double(width) >= 2.0 * double(perLevel))
    {
        // Rounded up, so a last level that the source range fills only partly still counts: 1000
        // samples at 300 a level make 4 levels.
        const int levels = int((sourceLength + perLevel - 1) / perLevel);
        audio::Signal32 minimum(channels, levels), maximum(channels, levels);
        // The division truncates, so a source start inside a level begins reading at the level
        // that holds it. Level 0 of the arrays is that level, and the loop below counts its
        // samples from sourceStart.
        envelope->seek(clip.sourceStart / perLevel);
        // ASSERT_TRUE needs a function returning void, which is why the results go out through lo
        // and hi. A failure leaves this function alone: the caller carries on with columns still
        // at their starting values.
        ASSERT_TRUE(envelope->readEnvelope(minimum, maximum));
        const double k = double(s1 - s0) / double(width);
        for (int x = 0; x < width; ++x)
        {
            // The end of column x is computed by the same expression as the start of column x + 1,
            // so neighbouring columns meet without a gap or an overlap.
            const int64_t a = s0 + int64_t(double(x) * k), b = s0 + int64_t(double(x + 1) * k);
            for (int64_t q = a; q < b;)
            {
                // Positions wrap at the end of the source range, so a column across the seam takes
                // two runs. With 96000 source samples, offset 7000 and 2400 samples a column,
                // column 37 covers 88800 to 91200: first 200 samples from 95800, then 2200 from 0.
                const int64_t inRange = (clip.sourceOffset + q) % sourceLength;
                const int64_t run = std::min(b - q, sourceLength - inRange);
                // Rounding up takes in a level the run merely touches, as a whole. The cap at
                // levels keeps the index inside the arrays that were read.
                const int l1 = int(std::min<int64_t>(levels, (inRange + run + perLevel - 1) / perLevel));
                for (int c = 0; c < channels; ++c)
                    for (int l = int(inRange / perLevel); l < l1; ++l)
                    {
                        lo[size_t(c * width + x)] = std::min(lo[size_t(c * width + x)], minimum.getReadPointer(c)[l]);
                        hi[size_t(c * width + x)] = std::max(hi[size_t(c * width + x)], maximum.getReadPointer(c)[l]);
                    }
                q += run;
            }
        }
        return;
    }
    // Reached when there are no peaks, when the source range is shorter than one level, or when a
    // column spans less than two levels.
    ClipAudioReader reader(clip, format);
    reader.setPosition(s0);
    // Columns per sample here, the inverse of the k in the branch above.
    const double k = double(width) / double(s1 - s0);
    for (int64_t at = s0; at < s1;)
    {
        // Blocks of up to 4096 samples bound the memory used; the last one is cut to end exactly
        // at s1.
        audio::Signal32 part(channels, int(std::min<int64_t>(4096, s1 - at)));
        reader.read(part);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < part.getNumOfSamples(); ++i)
            {
                // With 144000 samples over 300 columns, sample 700 gives 1.46 and lands in column
                // 1. The clamp keeps a product rounded up to width from writing into the next
                // channel's columns or past the end.
                const int x = std::clamp(int(double(at + i - s0) * k), 0, width - 1);
                lo[size_t(c * width + x)] = std::min(lo[size_t(c * width + x)], part.getReadPointer(c)[i]);
                hi[size_t(c * width + x)] = std::max(hi[size_t(c * width + x)], part.getReadPointer(c)[i]);
            }
        at += part.getNumOfSamples();
    }
}

// The picture drawn with juce::Graphics alone.
juce::Image referencePicture(const TimelineClip& clip, int width, int height, int64_t s0, int64_t s1)
{
    // Cleared to zero on creation, so whatever is not drawn has no coverage. Only alpha counts on
    // this mask; the colours set below matter through their opacity.
    juce::Image mask(juce::Image::SingleChannel, width, height, true);
    const auto format = clip.mediaSource->getAudioFormat();
    const int channels = format.getNumOfChannels();
    {
        // The graphics context lives in its own block so that it is gone, and its drawing
        // finished, before the mask's pixels are read.
        juce::Graphics g(mask);
        const double k = double(width) / double(s1 - s0);
        const int64_t sourceLength = clip.sourceEnd - clip.sourceStart;
        const int64_t clipLength = clip.timelineEnd - clip.timelineStart;
        // A clip longer than its source range repeats it, and every second pass gets a faint tint
        // behind the waveform.
        if (clipLength > sourceLength)
        {
            g.setColour(juce::Colours::black.withAlpha(0.3f));
            // q is where the first pass ends, counted from s0, and moves on two passes at a time.
            // With 96000 source samples, offset 7000, s0 0 and a clip of 288000, the tints start
            // at 89000 and 281000; over 120 columns that is x 37.1, 40 wide, and x 117.1, cut off
            // by the image's edge.
            for (int64_t q = clip.sourceEnd - (clip.sourceStart + clip.sourceOffset + s0); q < clipLength;
                 q += 2 * sourceLength)
                g.fillRect(juce::Rectangle<double>(k * double(q), 0.0, k * double(sourceLength), height).toFloat());
        }
        // Kept as a float, so lanes may end between rows: 71 rows for two channels give lanes of
        // 35.5.
        const float laneHeight = float(height) / float(channels);
        g.setColour(juce::Colours::white);
        // With fewer samples than columns some columns would hold no sample, so the samples are
        // joined by a line instead.
        if (s1 - s0 < width)
        {
            // One sample beyond the range, where the clip has one, carries the line to the right
            // edge. For 50000 to 50100 over 300 columns there are 101 points 3 pixels apart, the
            // last at x 300; without the extra one the line would stop at 297.
            const int n = int(s1 - s0) + (s1 < clipLength ? 1 : 0);
            audio::Signal32 part(channels, n);
            ClipAudioReader reader(clip, format);
            reader.setPosition(s0);
            reader.read(part);
            for (int c = 0; c < channels; ++c)
            {
                juce::Path curve;
                for (int i = 0; i < n; ++i)
                {
                    // y grows downwards, so a positive sample is subtracted from the lane's
                    // middle. Clamping to full scale keeps louder samples from running into the
                    // next lane.
                    const juce::Point<float> p(float(double(i) * k),
                                               laneHeight * (float(c) + 0.5f)
                                                   - std::clamp(part.getReadPointer(c)[i], -1.0f, 1.0f) * laneHeight * 0.5f);
                    i == 0 ? curve.startNewSubPath(p) : curve.lineTo(p);
                }
                g.strokePath(curve, juce::PathStrokeType(1.0f));
            }
        }
        else
        {
            // The starting values are reversed, lo at 1 and hi at -1, so any sample within full
            // scale replaces them. A column that received nothing keeps lo above hi and is skipped
            // below.
            std::vector<float> lo(size_t(width * channels), 1.0f), hi(size_t(width * channels), -1.0f);
            referenceColumns(clip, width, s0, s1, lo, hi);
            for (int c = 0; c < channels; ++c)
                for (int x = 0; x < width; ++x)
                {
                    const float a = lo[size_t(c * width + x)], b = hi[size_t(c * width + x)];
                    if (a > b)
                        continue;
                    const float mid = laneHeight * (float(c) + 0.5f);
                    const float top = mid - std::clamp(b, -1.0f, 1.0f) * laneHeight * 0.5f;
                    const float bottom = mid - std::clamp(a, -1.0f, 1.0f) * laneHeight * 0.5f;
                    // At least one pixel high, so silence still shows as a line. In the first of
                    // two lanes 35 rows high a silent column runs from 17.5 to 18.5 and covers
                    // rows 17 and 18 by half each.
                    g.fillRect(float(x), top, 1.0f, std::max(1.0f, bottom - top));
                }
        }
    }
    // The software image type keeps the pixels in plain memory, whatever the platform's native
    // image type is.
    juce::Image picture(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    // Adding 127 before dividing by 255 rounds to the nearest step: coverage 255 becomes alpha
    // 128, and 77 becomes 39. Uncovered pixels stay transparent from the cleared image.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (const int coverage = mask.getPixelAt(x, y).getAlpha(); coverage != 0)
                picture.setPixelAt(x, y, juce::Colour::fromRGBA(0, 0, 0, juce::uint8((coverage * 0x80 + 127) / 255)));
    return picture;
}

// Pixels that differ, with the first of them described.
int differences(const juce::Image& a, const juce::Image& b, std::string& first)
{
    // Sizes are compared first because the loops below use a's size to read both images.
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
    {
        first = "sizes differ";
        // One more than a has pixels, so a size mismatch cannot be taken for a pixel count and is
        // nonzero even for an empty image.
        return a.getWidth() * a.getHeight() + 1;
    }
    int n = 0;
    // n++ is evaluated only for a pixel that differs, and the text is written when n was still 0.
    // With no difference, first keeps whatever it held before the call.
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y).getARGB() != b.getPixelAt(x, y).getARGB() && n++ == 0)
                first = "at (" + std::to_string(x) + ", " + std::to_string(y) + "): "
                        + a.getPixelAt(x, y).toDisplayString(true).toStdString() + " instead of "
                        + b.getPixelAt(x, y).toDisplayString(true).toStdString();
    return n;
}

// In samples, matching the 48000 Hz that make() asks of sox; the positions and lengths in the
// tests count in this unit.
constexpr int64_t second = 48000;

// GoogleTest builds a new fixture and runs SetUp for each test, so every test has its own audio
// and peak files. That lets one test overwrite pink's peaks without changing what the others see.
class ClipWaveformTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        ASSERT_TRUE(folder.valid());
        // Three seconds each: 16-bit stereo noise as imports write it, and
        // float stereo and mono swinging past full scale.
        pink = make("pink.wav", "-c 2 -b 16", "synth 3 pinknoise vol 0.5");
        loud = make("loud.wav", "-c 2 -e float -b 32", "synth 3 sine 300 sine 1234 vol 1.7");
        mono = make("mono.wav", "-c 1 -e float -b 32", "synth 3 sine 150 vol 2.5");
        // 16-bit noise in one lane and in six (no lane pattern that fills
        // eight evenly).
        pinkMono = make("pink-mono.wav", "-c 1 -b 16", "synth 3 pinknoise vol 0.8");
        pinkSix = make("pink-six.wav", "-c 6 -b 16", "synth 3 pinknoise vol 0.8");
        for (const auto& f : {pink, loud, mono, pinkMono, pinkSix})
            ASSERT_TRUE(sessionviewtest::writePeaks(f, f + ".peaks")) << f;
    }

    std::string make(const std::string& name, const std::string& encoding, const std::string& synth)
    {
        const auto path = folder.file(name);
        // -R makes sox repeat its random numbers, so the noise is the same from run to run. EXPECT
        // is used because ASSERT cannot stand in a function that returns a value; a failed call
        // still returns the path.
        EXPECT_EQ(std::system(("sox -V1 -R -n -r 48000 " + encoding + " '" + path + "' " + synth).c_str()), 0) << synth;
        return path;
    }

    testsupport::TemporaryFolder folder{"velk-clipwaveform"};
    std::string pink, loud, mono, pinkMono, pinkSix;
};

// The values index the files array in PicturesMatchTheColumnsDrawnByJuce, so both must keep the
// same order.
enum Source
{
    pinkFile,
    loudFile,
    monoFile,
    pinkMonoFile,
    pinkSixFile
};

// One clip and the stretch of it to draw. Positions, lengths and fades are in samples, with s0 and
// s1 counted from the clip's start. The cases are filled by position, so a new field belongs at
// the end, with a default.
struct Case
{
    const char* name;
    Source file;
    int64_t sourceStart, sourceEnd, sourceOffset, length; // length 0: the source range's
    int64_t fadeIn, fadeOut;
    int width, height;
    int64_t s0, s1; // s1 0: the clip's end
    bool peakFile = true;
};

TEST_F(ClipWaveformTest, PicturesMatchTheColumnsDrawnByJuce)
{
    const int64_t all = 3 * second;
    // Samples per column decide between peaks and samples: 144000 over 80 columns is 1800, over
    // 159 about 906. Changing a width or a range can move a case to the other branch while its
    // name still says the old one.
    const Case cases[] = {
        {"peaks, whole clip", pinkFile, 0, all, 0, 0, 0, 0, 80, 70, 0, 0},
        {"peaks, one pixel more", pinkFile, 0, all, 0, 0, 0, 0, 79, 70, 0, 0},
        {"samples, whole clip", pinkFile, 0, all, 0, 0, 0, 0, 159, 70, 0, 0},
        {"samples, fades, part of the clip", pinkFile, 0, all, 0, 0, 20000, 30000, 211, 33, 5000, 140000},
        {"peaks, source start off the levels", pinkFile, 1234, all - 999, 0, 0, 0, 0, 60, 41, 0, 0},
        {"peaks, a repeating source with an offset", pinkFile, second / 2, 5 * second / 2, 7000,
         3 * 2 * second, 0, 0, 120, 50, 0, 0},
        {"samples, a repeating source with an offset", pinkFile, second / 2, 5 * second / 2, 7000,
         3 * 2 * second, 0, 0, 600, 50, 10000, 0},
        {"samples past full scale", loudFile, 0, all, 0, 0, 0, 0, 300, 71, 0, 0},
        {"peaks past full scale", loudFile, 0, all, 0, 0, 0, 0, 40, 72, 0, 0},
        {"mono samples", monoFile, 0, all, 0, 0, 9000, 0, 500, 64, 1000, 2 * second},
        {"mono peaks", monoFile, 0, all, 0, 0, 0, 0, 90, 7, 0, 0},
        {"lanes under two pixels", loudFile, 0, all, 0, 0, 0, 0, 130, 3, 0, 0},
        {"one row", pinkFile, 0, all, 0, 0, 0, 0, 50, 1, 0, 0},
        {"without a peak file, samples at any zoom", pinkFile, 0, all, 0, 0, 0, 0, 30, 70, 0, 0,
         false},
        {"fewer samples than columns", loudFile, 0, all, 0, 0, 0, 0, 300, 70, 50000, 50100},
        {"16-bit samples, a fade-out, a range off the reader's blocks", pinkFile, 777, all - 5, 0, 0, 0, 70001, 397,
         70, 3001, 0},
        {"16-bit samples, both fades meeting", pinkFile, 0, all, 0, 0, 80000, 70000, 240, 40, 0, 0},
        {"16-bit samples, a repeating source ending off the columns", pinkFile, 100, 20100, 333, 7 * 20000 + 11,
         0, 0, 301, 50, 5, 0},
        {"16-bit mono samples, a fade-in", pinkMonoFile, 0, all, 0, 0, 30000, 0, 250, 64, 0, 0},
        {"16-bit mono samples, odd columns", pinkMonoFile, 3, all - 3, 0, 0, 0, 0, 157, 64, 1, 0},
        {"16-bit samples in six lanes", pinkSixFile, 0, all, 0, 0, 0, 0, 180, 90, 0, 0},
        {"16-bit peaks in six lanes", pinkSixFile, 0, all, 0, 0, 0, 0, 70, 90, 0, 0},
    };
    // One builder serves all the cases, so peaks it holds from one clip are there when a later
    // clip of the same file is drawn.
    ClipWaveformBuilder builder;
    // The requests hold bare pointers to the clips; this vector keeps the clips alive until
    // buildAll has run.
    std::vector<std::shared_ptr<TimelineClip>> clips;
    std::vector<ClipWaveformBuilder::Request> requests;
    std::vector<juce::Image> expectedPictures;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string* files[] = {&pink, &loud, &mono, &pinkMono, &pinkSix};
        const auto& file = *files[c.file];
        auto clip = sessiontest::clipOfFile(0, 0, file);
        // Points the clip at a peak file name that nothing writes. The first clip is still needed
        // here for its audio format.
        if (!c.peakFile)
            clip = std::make_shared<TimelineClip>(0, 0, files::File(file), files::File(file + ".none"),
                                                  clip->mediaSource->getAudioFormat(), all, nullptr);
        clip->sourceStart = c.sourceStart;
        clip->sourceEnd = c.sourceEnd;
        clip->sourceOffset = c.sourceOffset;
        // The clip starts at 0, so its end is also its length. A length beyond the source range is
        // what makes the source repeat.
        clip->timelineEnd = c.length > 0 ? c.length : c.sourceEnd - c.sourceStart;
        clip->setProperty(TimelineClip::startFadeLength, c.fadeIn, true);
        clip->setProperty(TimelineClip::endFadeLength, c.fadeOut, true);
        // The two curvatures differ, so a clip with both fades would show it if the start's and
        // the end's were mixed up.
        clip->setProperty(TimelineClip::startCurvature, 0.8f, true);
        clip->setProperty(TimelineClip::endCurvature, 0.2f, true);
        const int64_t s1 = c.s1 > 0 ? c.s1 : clip->timelineEnd;
        // A new paint for each case, so the picture is drawn for it and not taken from an earlier
        // case.
        builder.beginPaint();
        const auto picture = builder.build(*clip, c.width, c.height, c.s0, s1);
        const auto expected = referencePicture(*clip, c.width, c.height, c.s0, s1);
        std::string first;
        EXPECT_EQ(differences(picture, expected, first), 0) << first;
        // Not blank: the comparison saw a waveform.
        int drawn = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                drawn += expected.getPixelAt(x, y).getAlpha() != 0 ? 1 : 0;
        EXPECT_GT(drawn, c.width / 2);
        clips.push_back(clip);
        requests.push_back({clip.get(), c.width, c.height, c.s0, s1});
        expectedPictures.push_back(expected);
    }
    // All at once, each twice: the samples read and the pictures drawn on
    // the workers, in the order asked for.
    const auto once = requests;
    // Inserting a vector's own elements into itself is not allowed, hence the copy in once.
    // Appending it reversed puts the two requests for a case at different distances from each
    // other.
    requests.insert(requests.end(), once.rbegin(), once.rend());
    // Without a new paint the last case could be answered with the picture already built above.
    builder.beginPaint();
    const auto pictures = builder.buildAll(requests);
    ASSERT_EQ(pictures.size(), requests.size());
    for (size_t i = 0; i < requests.size(); ++i)
    {
        // Maps the reversed second half back to its case: with 22 cases and 44 requests, request
        // 22 is case 21 and request 43 is case 0.
        const size_t c = i < once.size() ? i : requests.size() - 1 - i;
        SCOPED_TRACE(std::string("at once: ") + cases[c].name);
        std::string first;
        EXPECT_EQ(differences(pictures[i], expectedPictures[c], first), 0) << first;
    }
}

TEST(ClipWaveformBand, CoversTheColumnAsJuceFillsTheRectangle)
{
    // A fixed seed, so a failing rectangle comes up again on the next run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> anywhere(-2.0f, 12.0f), tall(0.0f, 12.0f);
    std::uniform_int_distribution<int> value(0, 255);
    int tried = 0;
    for (int height = 1; height <= 9; ++height)
        for (int i = 0; i < 400; ++i)
        {
            // Steps of 1/256 and of 1/3, and anything, over what is there.
            const float top = i < 100 ? float(i - 20) / 16.0f : i < 200 ? float(i - 100) / 3.0f - 3.0f : anywhere(random);
            // Bands are at least one pixel high, as the waveform's are. Their heights take turns
            // by i % 3: exactly 1, a few 256ths more, or up to 12 more. The tops range from above
            // the image to below it, so bands cut off at either edge, or wholly outside, occur
            // too.
            const float band = i % 3 == 0 ? 1.0f : i % 3 == 1 ? 1.0f + float(i % 7) / 256.0f : 1.0f + tall(random);
            juce::Image expected(juce::Image::SingleChannel, 3, height, true);
            // Even rows start with a random alpha and odd rows empty, so the band is tried both
            // over earlier coverage and over nothing.
            for (int y = 0; y < height; ++y)
                expected.setPixelAt(1, y, juce::Colour::fromRGBA(0, 0, 0, juce::uint8(y % 2 == 0 ? value(random) : 0)));
            // A juce::Image is a handle to shared pixels; a plain copy would have both ways
            // drawing into the same image.
            juce::Image actual = expected.createCopy();
            juce::Graphics(expected).fillRect(1.0f, top, 1.0f, band);
            {
                // The block ends the pixel access before the rows are compared. lineStride is the
                // step from one row to the next within the column.
                juce::Image::BitmapData pixels(actual, juce::Image::BitmapData::readWrite);
                addColumnBand(pixels.getPixelPointer(1, 0), pixels.lineStride, height, top, band);
            }
            for (int y = 0; y < height; ++y)
                ASSERT_EQ(actual.getPixelAt(1, y).getAlpha(), expected.getPixelAt(1, y).getAlpha())
                    << "row " << y << " of " << height << ", top " << top << ", height " << band;
            ++tried;
        }
    // 9 heights times 400 bands.
    EXPECT_EQ(tried, 3600);
}

// A peak file that grows or is rewritten between paints is read again.
TEST_F(ClipWaveformTest, PeaksAreReadAgainWhenTheirFileChanges)
{
    const auto clip = sessiontest::clipOfFile(0, 0, pink);
    ClipWaveformBuilder builder;
    builder.beginPaint();
    const auto before = builder.build(*clip, 64, 70, 0, 3 * second);
    // 144000 samples over 64 columns is 2250 each, wide enough to draw from peaks, so the builder
    // must now be holding some.
    EXPECT_GT(builder.getPeakBytes(), 0u);
    // Longer, louder audio's peaks in the clip's peak file.
    const auto other = make("other.wav", "-c 2 -b 16", "synth 4 sine 200 vol 0.9");
    // Only the peaks change; the clip's audio file stays as it was. A picture of the new peaks can
    // therefore come from nowhere but this file.
    ASSERT_TRUE(sessionviewtest::writePeaks(other, pink + ".peaks"));
    std::string first;
    builder.beginPaint();
    const auto after = builder.build(*clip, 64, 70, 0, 3 * second);
    // The reference opens its own envelope reader on each call, so it follows the file as it is
    // now.
    EXPECT_EQ(differences(after, referencePicture(*clip, 64, 70, 0, 3 * second), first), 0) << first;
    EXPECT_GT(differences(after, before, first), 0) << "the new peaks look like the old ones";
    // Dropped peaks are read again even from a file of the same size and time.
    const auto peakFile = pink + ".peaks";
    // Time and size are noted before the file is overwritten, to put the time back and check the
    // size afterwards.
    const auto time = std::filesystem::last_write_time(peakFile);
    const auto size = std::filesystem::file_size(peakFile);
    const auto square = make("square.wav", "-c 2 -b 16", "synth 4 square 300 vol 0.2");
    ASSERT_TRUE(sessionviewtest::writePeaks(square, peakFile));
    // Must come after the write, which sets a new time. With four seconds of the same format as
    // before, the size matches too, so neither tells the files apart and forget() has to drop the
    // old peaks.
    std::filesystem::last_write_time(peakFile, time);
    ASSERT_EQ(std::filesystem::file_size(peakFile), size);
    builder.forget();
    EXPECT_EQ(builder.getPeakBytes(), 0u);
    builder.beginPaint();
    const auto third = builder.build(*clip, 64, 70, 0, 3 * second);
    EXPECT_EQ(differences(third, referencePicture(*clip, 64, 70, 0, 3 * second), first), 0) << first;
    EXPECT_GT(differences(third, after, first), 0) << "the third peaks look like the second";
}

// Clips of the same files share a picture within a paint only when they
// show the same stretch the same way.
TEST_F(ClipWaveformTest, ClipsShareAPictureOnlyWhenTheyShowTheSame)
{
    // Has to stay a constant expression: the lambdas in the table below read it without capturing
    // it.
    const int64_t all = 3 * second;
    // Each call makes a separate clip object with equal settings. The fade-in gives the changed
    // length and start curvature something to act on.
    const auto newClip = [&] {
        auto c = sessiontest::clipOfFile(0, 5 * second, pink);
        c->setProperty(TimelineClip::startFadeLength, int64_t(4000), true);
        return c;
    };
    // Compares where the pixels lie, not what they show: two pictures drawn separately count as
    // different even if they look alike.
    const auto shared = [](const juce::Image& a, const juce::Image& b) {
        return juce::Image::BitmapData(a, juce::Image::BitmapData::readOnly).data
               == juce::Image::BitmapData(b, juce::Image::BitmapData::readOnly).data;
    };
    struct Change
    {
        const char* name;
        std::function<void(TimelineClip&)> apply;
        int width, height;
        int64_t s0, s1;
    };
    // Each entry alters one thing, often by a single sample or pixel. Some may not change a pixel,
    // yet a picture of its own is still expected.
    const Change changes[] = {
        {"another fade-in", [](TimelineClip& c) { c.setProperty(TimelineClip::startFadeLength, int64_t(4001), true); }, 100, 70, 0, all},
        {"a fade-out", [](TimelineClip& c) { c.setProperty(TimelineClip::endFadeLength, int64_t(100), true); }, 100, 70, 0, all},
        {"another fade curvature", [](TimelineClip& c) { c.setProperty(TimelineClip::startCurvature, 0.3f, true); }, 100, 70, 0, all},
        {"another end curvature", [](TimelineClip& c) { c.setProperty(TimelineClip::endCurvature, 0.3f, true); }, 100, 70, 0, all},
        {"another offset", [](TimelineClip& c) { c.sourceOffset = 1; }, 100, 70, 0, all},
        {"another source start", [](TimelineClip& c) { c.sourceStart = 1; }, 100, 70, 0, all},
        {"another source end", [](TimelineClip& c) { c.sourceEnd = all - 1; }, 100, 70, 0, all},
        {"longer on the timeline", [](TimelineClip& c) { c.timelineEnd += 1; }, 100, 70, 0, all},
        {"another width", [](TimelineClip&) {}, 101, 70, 0, all},
        {"another height", [](TimelineClip&) {}, 100, 69, 0, all},
        {"another range", [](TimelineClip&) {}, 100, 70, 1, all},
    };
    ClipWaveformBuilder builder;
    builder.beginPaint();
    const auto first = newClip(), copy = newClip();
    // Holding this picture to the end keeps its memory in use, so a later picture cannot land at
    // the same address and pass for shared.
    const auto picture = builder.build(*first, 100, 70, 0, all);
    EXPECT_TRUE(shared(builder.build(*copy, 100, 70, 0, all), picture)) << "a copy of the clip";
    // No new paint starts in this loop. Otherwise nothing could be shared and the checks would
    // hold whatever the change.
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.name);
        auto clip = newClip();
        change.apply(*clip);
        EXPECT_FALSE(shared(builder.build(*clip, change.width, change.height, change.s0, change.s1), picture));
    }
    // The copy shared the picture a moment ago with these same arguments, so the new paint is the
    // one thing that differs.
    builder.beginPaint();
    EXPECT_FALSE(shared(builder.build(*copy, 100, 70, 0, all), picture)) << "a new paint draws anew";
}
} // namespace
