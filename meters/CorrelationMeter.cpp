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
    axis->setPlacement(Axis::bottom);
    axis->setMarkerInset(15);
    addAndMakeVisible(axis.get());
    setWantsKeyboardFocus(true);
    backgroundColour = findColour(BaseTheme::displayColourId);
    auto up = [](juce::uint8 c) { return juce::uint8(255.0f - (255.0f - float(c)) / 1.2f); };
    frameColour = juce::Colour(up(backgroundColour.getRed()), up(backgroundColour.getGreen()),
                               up(backgroundColour.getBlue()), backgroundColour.getAlpha());
    lissajousColour = findColour(BaseTheme::signalYellowColourId);
    negativeCorrelationColour = findColour(BaseTheme::signalRedColourId);
    positiveCorrelationColour = findColour(BaseTheme::signalGreenColourId);
}

CorrelationMeter::~CorrelationMeter()
{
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
    paintLissajousLines();
}

void CorrelationMeter::fadeLissajousImage(juce::uint8 alpha)
{
    juce::Image::BitmapData pixels(lissajousImage, juce::Image::BitmapData::readWrite);
    const juce::PixelARGB coat = backgroundColour.withAlpha(alpha).getPixelARGB(); // premultiplied
    // Each channel becomes coat + v * (255 - alpha) / 256, two channels per
    // multiplication; the coat never overflows a channel (premultiplied).
    const juce::uint32 keep = 256u - alpha;
    const juce::uint32 add = coat.getNativeARGB();
    const int width = pixels.width, height = pixels.height;
    for (int y = 0; y < height; ++y)
    {
        auto* row = reinterpret_cast<juce::uint32*>(pixels.getLinePointer(y));
        for (int x = 0; x < width; ++x)
        {
            const juce::uint32 p = row[x];
            const juce::uint32 redBlue = (((p & 0x00ff00ffu) * keep) >> 8) & 0x00ff00ffu;
            const juce::uint32 alphaGreen = (((p >> 8) & 0x00ff00ffu) * keep) & 0xff00ff00u;
            row[x] = (redBlue | alphaGreen) + add;
        }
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
    const juce::uint32 colour = frameColour.getPixelARGB().getNativeARGB();
    auto set = [&](int x, int y) {
        if (x >= 0 && x < w && y >= 0 && y < h)
            reinterpret_cast<juce::uint32*>(pixels.getLinePointer(y))[x] = colour;
    };
    for (int y = 0; y < h; ++y)
        set(w / 2, y);
    for (int x = 0; x < w; ++x)
        set(x, h / 2);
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
    if (lissajousImage.isValid())
        paintLissajousAxis(backgroundColour);
    correlation = 0.0f;
    repaint();
}

bool CorrelationMeter::analyze(const audio::Signal32& block, long long)
{
    const int channels = block.getNumOfChannels();
    const int n = block.getNumOfSamples();
    if (channels >= 1 && n > 0 && block.getData() != nullptr)
    {
        const float* left = block.getReadPointer(0);
        const float* right = block.getReadPointer(channels > 1 ? 1 : 0);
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
                const int x = std::clamp(int(std::nearbyint((0.5f + d / (2.0f * p)) * w)), 0, mask->width - 1);
                const int y = std::clamp(int(std::nearbyint((0.5f - s / (2.0f * p)) * h)), 0, mask->height - 1);
                juce::uint8* pixel = mask->getPixelPointer(x, y);
                if (*pixel == 0)
                    dots.push_back({ x, y });
                *pixel = 255;
            }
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
                *reinterpret_cast<juce::PixelARGB*>(pixels.getPixelPointer(dot.x, dot.y)) = dotColour;
        }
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
        const int iw = int(std::nearbyint(lissajousArea.getWidth()));
        const int ih = int(std::nearbyint(lissajousArea.getHeight()));
        lissajousImage = juce::Image(juce::Image::ARGB, iw, ih, false, juce::SoftwareImageType());
        paintLissajousAxis(backgroundColour);
        dotMask = juce::Image(juce::Image::SingleChannel, iw, ih, true, juce::SoftwareImageType());
        dots.clear();
    }
    else
        lissajousImage = {};
}

void CorrelationMeter::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    if (lissajousImage.isValid())
        g.drawImageAt(lissajousImage, int(std::nearbyint(lissajousArea.getX())),
                      int(std::nearbyint(lissajousArea.getY())));
    const auto bar = correlationBarArea;
    g.setColour(frameColour);
    g.fillRect(bar.getX() - 1.0f, bar.getY() - 1.0f, std::max(bar.getWidth() + 2.0f, 0.0f),
               std::max(bar.getHeight() + 2.0f, 0.0f));
    g.setColour(correlation > 0.0f ? positiveCorrelationColour : negativeCorrelationColour);
    const float half = bar.getWidth() / 2.0f;
    const float v = correlation * half;
    g.fillRect(bar.getX() + half + std::min(0.0f, v), bar.getY(), std::abs(v), bar.getHeight());
}
} // namespace velk
