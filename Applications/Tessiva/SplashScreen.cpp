/*
 * Draws the start-up window and keeps its status line in step with a plug-in scan. Scanner reports
 * arrive on a worker thread, where no component may be touched, so each is wrapped as a change and
 * sent by post() to the message thread. The change finds the window through the shared relay,
 * which the destructor empties, so reports still queued by then do nothing.
 */
#include "Applications/Tessiva/SplashScreen.h"

#include "ui/widgets/WidgetSupport.h"

namespace velk
{
using widgets::tr;
namespace
{
// A dark panel with a wave across it and the product's mark.
constexpr const char* pictureSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="180" viewBox="0 0 400 180">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#1d2430"/><stop offset="1" stop-color="#0b0f16"/></linearGradient>
<linearGradient id="w" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#2fa8d8" stop-opacity="0.1"/><stop offset="0.5" stop-color="#2fa8d8" stop-opacity="0.9"/><stop offset="1" stop-color="#2fa8d8" stop-opacity="0.1"/></linearGradient></defs>
<rect width="400" height="180" fill="url(#g)"/>
<path d="M0 80 C30 50 50 110 80 80 S130 40 160 80 S210 120 240 80 S290 45 320 80 S370 110 400 80" fill="none" stroke="url(#w)" stroke-width="3"/>
<path d="M0 84 C35 64 55 104 85 84 S135 54 165 84 S215 114 245 84 S295 59 325 84 S375 104 400 84" fill="none" stroke="url(#w)" stroke-width="1.5" opacity="0.6"/>
<circle cx="68" cy="30" r="20" fill="none" stroke="#2fa8d8" stroke-width="4"/>
<path d="M56 30 L64 22 L72 38 L80 30" fill="none" stroke="#ffffff" stroke-width="3" stroke-linejoin="round"/>
</svg>)svg";

// Only the exact style "Bold" gives a bold font; any other text gives the plain one.
void styleLabel(juce::Label& label, float height, const juce::String& style, const juce::String& text)
{
    label.setFont(juce::Font(height).withStyle(style == "Bold" ? juce::Font::bold : juce::Font::plain));
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    label.setText(text, juce::dontSendNotification);
}
} // namespace

ApplicationSplashScreen::ApplicationSplashScreen(const juce::String& copyright, const juce::String& version)
{
    setName("Tessiva splash");
    styleLabel(copyrightLabel, 13.0f, "Regular", copyright);
    styleLabel(statusLabel, 13.0f, "Regular", tr("Initializing application...."));
    // A scale of 1 forbids squeezing: a long plug-in name is cut short instead of being drawn in
    // narrower letters.
    statusLabel.setMinimumHorizontalScale(1.0f);
    styleLabel(versionLabel, 15.0f, "Bold", version);
    for (auto* label : {&copyrightLabel, &statusLabel, &versionLabel})
        addAndMakeVisible(label);
    picture = juce::Drawable::createFromImageData(pictureSvg, std::strlen(pictureSvg));
    // Opaque holds because paint() fills the whole area before anything else. Setting the size
    // comes last, as it triggers resized(), which places the labels.
    setOpaque(true);
    setSize(400, 180);
}

ApplicationSplashScreen::~ApplicationSplashScreen()
{
    // Cleared first, so that reports the scanner still posts while it is being stopped find no
    // window. The relay object itself stays, since post() goes on copying the pointer until the
    // scanner has ended.
    relay->splash = nullptr;
    // Stopping the scanner waits for its job, which may still be reporting.
    if (scanner != nullptr)
        scanner->removeListener(this);
    scanner.reset();
}

void ApplicationSplashScreen::post(std::function<void(ApplicationSplashScreen&)> change)
{
    // The lambda holds the relay, not this, because it may run after the window is gone. The
    // pointer is tested on the message thread, right before use.
    juce::MessageManager::callAsync([target = relay, change = std::move(change)] {
        if (target->splash != nullptr)
            change(*target->splash);
    });
}

void ApplicationSplashScreen::showCentred()
{
    // Being on the desktop comes before centring: without a parent component, the position is
    // worked out from the screen.
    addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    centreWithSize(400, 180);
    setVisible(true);
    toFront(false);
}

void ApplicationSplashScreen::paint(juce::Graphics& g)
{
    // The black fill also serves as the whole background if the picture could not be created.
    g.fillAll(juce::Colours::black);
    if (picture != nullptr)
        picture->drawWithin(g, juce::Rectangle<float>(0.0f, 0.0f, 400.0f, 180.0f), juce::RectanglePlacement::stretchToFit,
                            1.0f);
}

void ApplicationSplashScreen::resized()
{
    // At the set width of 400, the two lower lines run from 28 to 374 and the version from 121 to
    // 369, to the right of the round mark.
    const int w = getWidth();
    copyrightLabel.setBounds(28, 104, w - 54, 24);
    statusLabel.setBounds(28, 128, w - 54, 24);
    versionLabel.setBounds(121, 18, w - 152, 24);
}

void ApplicationSplashScreen::handleCommandMessage(int commandId)
{
    // Hides the window without deleting it; other command numbers are ignored.
    if (commandId == hideMessage)
        setVisible(false);
}

void ApplicationSplashScreen::plugInDiscovered(const std::string& descriptiveName)
{
    // Converted before posting, so the change owns its text and does not rely on the caller's
    // string lasting until it runs.
    const auto name = juce::String::fromUTF8(descriptiveName.c_str());
    post([name](ApplicationSplashScreen& splash) {
        splash.statusLabel.setText(tr("Found plug-in: ") + name, juce::dontSendNotification);
    });
}

// The names of failed plug-ins are not shown. The status is emptied along with hiding, so no old
// plug-in name is left if the window is shown again.
void ApplicationSplashScreen::scanCompleted(const std::vector<std::string>&)
{
    post([](ApplicationSplashScreen& splash) {
        splash.statusLabel.setText({}, juce::dontSendNotification);
        splash.setVisible(false);
    });
}
} // namespace velk
