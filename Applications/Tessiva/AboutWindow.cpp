#include "Applications/Tessiva/AboutWindow.h"
#include "Applications/Tessiva/BaseApplication.h"

#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/WidgetSupport.h"

namespace velk
{
using widgets::tr;

namespace
{
// A dark blue field with three layered sound waves.
constexpr const char* headerSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="180" viewBox="0 0 400 180">
<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#16324f"/><stop offset="1" stop-color="#2b6a8f"/></linearGradient></defs>
<rect x="0" y="0" width="400" height="180" fill="url(#sky)"/>
<path d="M0 120 C50 80 90 160 140 120 S230 80 280 120 S360 160 400 120 L400 180 L0 180 Z" fill="#3f8fb5" fill-opacity="0.55"/>
<path d="M0 140 C60 110 100 170 160 140 S260 110 320 140 S380 165 400 150 L400 180 L0 180 Z" fill="#66b3d4" fill-opacity="0.5"/>
<path d="M0 160 C70 145 120 178 190 160 S300 145 400 165 L400 180 L0 180 Z" fill="#ffffff"/>
<circle cx="60" cy="48" r="26" fill="none" stroke="#ffffff" stroke-width="6"/>
<path d="M48 48 L56 36 L64 60 L72 44" fill="none" stroke="#ffffff" stroke-width="5" stroke-linejoin="round"/>
</svg>)svg";

// The maker's word mark: bars of a level meter and a rule.
constexpr const char* logoSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="1285" height="196" viewBox="0 0 1285 196">
<rect x="0" y="0" width="1285" height="196" fill="#ffffff"/>
<rect x="10" y="120" width="60" height="66" fill="#16324f"/>
<rect x="90" y="80" width="60" height="106" fill="#2b6a8f"/>
<rect x="170" y="30" width="60" height="156" fill="#3f8fb5"/>
<rect x="250" y="100" width="60" height="86" fill="#66b3d4"/>
<rect x="340" y="86" width="935" height="24" fill="#16324f"/>
</svg>)svg";
} // namespace

juce::String copyrightNotice()
{
    return BaseApplication::getCopyrightInfo();
}

juce::StringArray libraryCredits()
{
    // There are two entries: the adjacent literals of the second one join into a single string.
    return {"Uses LAME - https://lame.sourceforge.io",
            "Uses JUCE, FFTW 3, FFmpeg, libmpg123, libFLAC, libvorbis, libogg, libopus, opusfile, libopusenc, "
            "FreeType, Boost, OpenSSL, JACK and libcdio."};
}

AboutApplication::AboutApplication()
    : header(juce::Drawable::createFromImageData(headerSvg, std::strlen(headerSvg))),
      logo(juce::Drawable::createFromImageData(logoSvg, std::strlen(logoSvg)))
{
    // The program's version, or inside a host the edition's.
    juce::String version;
    // With neither an application nor an edition at hand the text stays empty, and the labels show
    // no number.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        version = app->getApplicationVersion();
    else if (auto* edition = BaseApplication::getInstance())
        version = edition->versionText;

    versionLabel.setFont(juce::Font(15.0f, juce::Font::bold));
    versionLabel.setText(version, juce::dontSendNotification);
    versionLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(versionLabel);

    okButton.setName("okButton");
    okButton.setButtonText(tr("OK"));
    okButton.addListener(this);
    addAndMakeVisible(okButton);

    infoLabel.setName("infoLabel");
    infoLabel.setFont(juce::Font(13.0f));
    infoLabel.setColour(juce::Label::textColourId, juce::Colours::black);
    infoLabel.setJustificationType(juce::Justification::topLeft);
    infoLabel.setText(tr("Version") + " " + version + "\n" + copyrightNotice() + "\n\n"
                          + libraryCredits().joinIntoString("\n"),
                      juce::dontSendNotification);
    addAndMakeVisible(infoLabel);

    copyrightLabel.setName("copyrightLabel");
    copyrightLabel.setFont(juce::Font(13.0f));
    copyrightLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    copyrightLabel.setText(copyrightNotice(), juce::dontSendNotification);
    addAndMakeVisible(copyrightLabel);

    // The button is placed here and not in resized, so it keeps its spot if the size changes. It
    // ends at x 280 + 108 = 388, 12 short of the right edge, and at y 294 + 28 = 322, level with
    // the bottom of the logo.
    okButton.setBounds(280, 294, 108, 28);
    setSize(400, 336);
}

AboutApplication::~AboutApplication()
{
    okButton.removeListener(this);
}

void AboutApplication::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
    const auto w = static_cast<float>(getWidth());
    // createFromImageData gives null for data it cannot turn into a picture, so both pictures are
    // tested before drawing.
    if (header != nullptr)
        header->drawWithin(g, {0.0f, 0.0f, w, float(headerHeight)}, juce::RectanglePlacement::stretchToFit, 1.0f);
    // Stretching hardly distorts the logo: 210 by 32 and 1285 by 196 both have a ratio of about
    // 6.56.
    if (logo != nullptr)
        logo->drawWithin(g, {12.0f, 290.0f, 210.0f, 32.0f}, juce::RectanglePlacement::stretchToFit, 1.0f);
}

void AboutApplication::resized()
{
    const int w = getWidth();
    versionLabel.setBounds(120, 22, w - 152, 24);
    infoLabel.setBounds(12, 188, w - 24, 92);
    copyrightLabel.setBounds(28, 105, w - 54, 24);
}

void AboutApplication::buttonClicked(juce::Button* button)
{
    // Hiding leaves the component alive, so the button is not destroyed inside its own callback.
    if (button == &okButton)
        setVisible(false);
}

void showAboutWindow(juce::Component* over)
{
    auto* app = juce::JUCEApplicationBase::getInstance();
    const auto name = app != nullptr ? app->getApplicationName() : juce::String("Tessiva");
    FloatingDesktopWindow::showWindow(new AboutApplication(), over, tr("About ") + name, true);
}
} // namespace velk
