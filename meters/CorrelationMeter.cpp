/*
 * Turns stereo blocks into an offscreen picture and a running phase value. The pixel work happens
 * in analyze, once per block, straight on the image; paint merely copies the finished image and
 * draws the bar. The constructor picks the colours, and resized makes the picture and the dot mask
 * together at one size, so a dot position found in the mask is valid in the picture too. The list
 * of dots must match the set mask pixels, because analyze clears the mask through that list.
 */
#include "meters/CorrelationMeter.h"

#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>

namespace velk
{
CorrelationMeter::CorrelationMeter()
{
    dockName = "Correlation Meter";
    setName(juce::translate("Correlation Meter"));
    correlation = 0.0f;
    halted = false;
    axis = std::make_unique<Axis>();
    axis->setRange(-1.0, 1.0);
    axis->setMarkerMode(Axis::automatic);
    // The inset equals the 15 pixel side margin that resized gives the bar, so change the two
    // together.
    axis->setPlacement(Axis::bottom);
    axis->setMarkerInset(15);
    addAndMakeVisible(axis.get());
    setWantsKeyboardFocus(true);
    backgroundColour = findColour(BaseTheme::displayColourId);
    // Moves a colour byte a sixth of the way to white: 45 becomes 255 - 210 / 1.2 = 80.
    auto up = [](juce::uint8 c) { return juce::uint8(255.0f - (255.0f - float(c)) / 1.2f); };
    frameColour = juce::Colour(up(backgroundColour.getRed()), up(backgroundColour.getGreen()),
                               up(backgroundColour.getBlue()), backgroundColour.getAlpha());
    lissajousColour = findColour(BaseTheme::signalYellowColourId);
    negativeCorrelationColour = findColour(BaseTheme::signalRedColourId);
    positiveCorrelationColour = findColour(BaseTheme::signalGreenColourId);
}

CorrelationMeter::~CorrelationMeter()
{
    // Stops the timer first, so that no callback can reach analyze once the members and this
    // class's overrides are gone.
    stopTimer();
    lissajousImage = {};
    dotMask = {};
    axis.reset();
}

void CorrelationMeter::paintLissajousAxis(const juce::Colour& fill)
{
    if (!lissajousImage.isValid())
        return;
    {
        juce::Graphics g(lissajousImage);
        g.setColour(fill);
        g.fillAll();
    }
    // The lines come after the fill, which would cover them.
    paintLissajousLines();
}

void CorrelationMeter::fadeLissajousImage(juce::uint8 alpha)
{
    // Each byte becomes coat + round(v * (256 - alpha) / 256) under a coat of
    // the background at that alpha, chosen so that the background itself
    // stays as it is: byte by byte, which vectorises, over a row of the
    // coat's bytes made once per size and alpha.
    juce::Image::BitmapData pixels(lissajousImage, juce::Image::BitmapData::readWrite);
    const int width = pixels.width, height = pixels.height, stride = pixels.pixelStride;
    const size_t rowBytes = size_t(width) * size_t(stride);
    // The product fits 16 bits at any alpha: at most 255 * 256 + 128 = 65408.
    const juce::uint16 keep = juce::uint16(256u - alpha);
    auto kept = [keep](unsigned v) { return juce::uint8((v * keep + 128u) >> 8); };
    // The row is rebuilt for a new row length or alpha; backgroundColour is not part of this test
    // and is set in the constructor.
    if (coatRow.size() != rowBytes || coatAlpha != alpha)
    {
        coatRow.assign(rowBytes, 0);
        juce::PixelRGB background;
        background.set(backgroundColour.getPixelARGB());
        const auto* bytes = reinterpret_cast<const juce::uint8*>(&background);
        // At alpha 38 a background byte of 45 keeps 38, so its coat is 7 and the two add up to 45
        // again. Bytes past the three colour bytes of a pixel get a coat of 0.
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < std::min(stride, 3); ++b)
                coatRow[size_t(x) * size_t(stride) + size_t(b)] = juce::uint8(bytes[b] - kept(bytes[b]));
        coatAlpha = alpha;
    }
    const juce::uint8* add = coatRow.data();
    for (int y = 0; y < height; ++y)
    {
        juce::uint8* row = pixels.getLinePointer(y);
        // The sum cannot pass 255: raising a byte by one raises its kept part by at most one, so
        // kept(255) plus the coat is at most 255.
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = juce::uint8(add[i] + juce::uint8((juce::uint16(row[i]) * keep + 128u) >> 8));
    }
}

void CorrelationMeter::paintLissajousLines()
{
    // One-pixel lines straight into the pixels: the centre cross and both
    // diagonals.
    juce::Image::BitmapData pixels(lissajousImage, juce::Image::BitmapData::readWrite);
    const int w = pixels.width, h = pixels.height;
    if (w <= 0 || h <= 0)
        return;
    const juce::PixelARGB colour = frameColour.getPixelARGB();
    auto set = [&](int x, int y) {
        if (x >= 0 && x < w && y >= 0 && y < h)
            reinterpret_cast<juce::PixelRGB*>(pixels.getPixelPointer(x, y))->set(colour);
    };
    for (int y = 0; y < h; ++y)
        set(w / 2, y);
    for (int x = 0; x < w; ++x)
        set(x, h / 2);
    // One step per pixel of the longer side leaves no gaps in the diagonals. At 200 by 100, the
    // last step, 199, gives x = 199 and y = 99.
    const int steps = std::max(w, h);
    for (int i = 0; i < steps; ++i)
    {
        const int x = int(std::lround((i + 0.5) * w / steps - 0.5));
        const int y = int(std::lround((i + 0.5) * h / steps - 0.5));
        set(x, y);
        set(x, h - 1 - y);
    }
}

void CorrelationMeter::reset()
{
    BaseAnalyzer::reset();
    // The mask and its dots stay as they are: they still match, and the next block clears them.
    if (lissajousImage.isValid())
        paintLissajousAxis(backgroundColour);
    correlation = 0.0f;
    repaint();
}

// Returns true while fewer than one second of silent samples has been counted.
bool CorrelationMeter::analyze(const audio::Signal32& block, long long)
{
    const int channels = block.getNumOfChannels();
    const int n = block.getNumOfSamples();
    if (channels >= 1 && n > 0 && block.getData() != nullptr)
    {
        const float* left = block.getReadPointer(0);
        // Mono is compared with itself, which draws an upright line and pulls the bar to +1.
        const float* right = block.getReadPointer(channels > 1 ? 1 : 0);
        // The floor of -192 dB keeps the divisions by p below from dividing by zero. Above it, the
        // loudest sum or difference scales the block to fill the picture.
        float p = std::pow(10.0f, -9.6f);
        for (int i = 0; i < n; ++i)
            p = std::max({ p, std::abs(left[i] + right[i]), std::abs(right[i] - left[i]) });
        double sum = 0.0;
        const bool drawing = dotMask.isValid();
        std::unique_ptr<juce::Image::BitmapData> mask;
        if (drawing)
        {
            mask = std::make_unique<juce::Image::BitmapData>(dotMask, juce::Image::BitmapData::readWrite);
            // Only the dots of the last block are set: clear just those.
            for (const auto& dot : dots)
                *mask->getPixelPointer(dot.x, dot.y) = 0;
            dots.clear();
        }
        const float halfPi = 1.5707963f;
        for (int i = 0; i < n; ++i)
        {
            const float s = left[i] + right[i];
            const float d = right[i] - left[i];
            if (drawing)
            {
                const float w = float(mask->width), h = float(mask->height);
                // A sample in the left channel alone has s = 1, d = -1 and lands in the top left
                // corner. The clamp is needed at the far edges, where s = -p gives y = h, one row
                // too many.
                const int x = std::clamp(int(std::nearbyint((0.5f + d / (2.0f * p)) * w)), 0, mask->width - 1);
                const int y = std::clamp(int(std::nearbyint((0.5f - s / (2.0f * p)) * h)), 0, mask->height - 1);
                juce::uint8* pixel = mask->getPixelPointer(x, y);
                // A pixel hit again is already in the list, so the list never outgrows the
                // picture.
                if (*pixel == 0)
                    dots.push_back({ x, y });
                *pixel = 255;
            }
            // The angle is pi/2 for equal channels, pi/4 for one channel alone and 0 for opposite
            // ones. Silence is counted as pi/2, since atan2(0, 0) is 0 and would read as opposite
            // phase.
            sum += (s == 0.0f && d == 0.0f) ? halfPi : std::atan2(std::abs(s), std::abs(d));
        }
        mask.reset();
        if (lissajousImage.isValid())
        {
            // The older dots fade under a translucent coat of the background,
            // the lines are drawn again and the new dots go on top: straight
            // on the pixels, which costs far less than the renderer's masks.
            fadeLissajousImage(juce::uint8(0x26));
            paintLissajousLines();
            juce::Image::BitmapData pixels(lissajousImage, juce::Image::BitmapData::readWrite);
            const juce::PixelARGB dotColour = lissajousColour.getPixelARGB();
            for (const auto& dot : dots)
                reinterpret_cast<juce::PixelRGB*>(pixels.getPixelPointer(dot.x, dot.y))->set(dotColour);
        }
        // The mean angle is mapped to +1, 0 or -1 for those three cases and taken in at a tenth
        // per block: equal channels move the bar from 0 to 0.1, 0.19, 0.271.
        correlation = float(0.9 * double(correlation) - 0.1 * std::cos(2.0 * sum / double(n)));
    }
    return silentSampleCount.load() < int(format.sampleRate);
}

void CorrelationMeter::resized()
{
    BaseAnalyzer::resized();
    const float w = float(getWidth()), h = float(getHeight());
    const float inner = std::max(h - 20.0f, 0.0f);
    lissajousArea = { 15.0f, 15.0f + std::min(h - 20.0f, 0.0f), std::max(w - 30.0f, 0.0f),
                      std::max(inner - 30.0f, 0.0f) };
    correlationBarArea = { 15.0f, h - 28.0f, std::max(w - 30.0f, 0.0f), 7.0f };
    axis->setBounds(0, getHeight() - 20, getWidth(), 20);
    if (lissajousArea.getWidth() > 0.0f && lissajousArea.getHeight() > 0.0f)
    {
        // For a 300 by 200 panel the picture is 270 by 150, the bar starts at y = 172 and the axis
        // at y = 180.
        const int iw = int(std::nearbyint(lissajousArea.getWidth()));
        const int ih = int(std::nearbyint(lissajousArea.getHeight()));
        // Opaque: the renderer copies its pixels instead of blending them.
        lissajousImage = juce::Image(juce::Image::RGB, iw, ih, false, juce::SoftwareImageType());
        // The new image is not cleared on creation, so it is painted at once. The mask is created
        // cleared, as analyze relies on zeros.
        paintLissajousAxis(backgroundColour);
        dotMask = juce::Image(juce::Image::SingleChannel, iw, ih, true, juce::SoftwareImageType());
        // Old dots may lie outside the new mask and must not be cleared in it.
        dots.clear();
    }
    else
        lissajousImage = {};
}

void CorrelationMeter::paint(juce::Graphics& g)
{
    if (lissajousImage.isValid())
    {
        // The picture covers its area: the background goes only around it.
        const juce::Rectangle<int> picture(int(std::nearbyint(lissajousArea.getX())),
                                           int(std::nearbyint(lissajousArea.getY())), lissajousImage.getWidth(),
                                           lissajousImage.getHeight());
        {
            // The state is restored before the picture is drawn, or the exclusion would clip it
            // away.
            juce::Graphics::ScopedSaveState saved(g);
            g.excludeClipRegion(picture);
            g.fillAll(backgroundColour);
        }
        g.drawImageAt(lissajousImage, picture.getX(), picture.getY());
    }
    else
        g.fillAll(backgroundColour);
    const auto bar = correlationBarArea;
    g.setColour(frameColour);
    // One pixel larger on each side, this serves as the bar's frame and as its empty ground.
    g.fillRect(bar.getX() - 1.0f, bar.getY() - 1.0f, std::max(bar.getWidth() + 2.0f, 0.0f),
               std::max(bar.getHeight() + 2.0f, 0.0f));
    g.setColour(correlation > 0.0f ? positiveCorrelationColour : negativeCorrelationColour);
    const float half = bar.getWidth() / 2.0f;
    const float v = correlation * half;
    // The bar grows from the middle: at -0.5 and a width of 270 it starts 67.5 pixels left of the
    // centre and ends there.
    g.fillRect(bar.getX() + half + std::min(0.0f, v), bar.getY(), std::abs(v), bar.getHeight());
}
} // namespace velk
