/*
 * Gives the window tests one process-wide set of plug-in formats and known plug-ins, simple
 * processors with panels, and recorders of what the windows do. host() builds the shared
 * PlugInHost on first use; add() scans a plug-in into its known list and returns the identifier
 * string from which addHostedMembers() makes hosted chain members. MenuAndAlertCatcher takes over
 * two global hooks while it lives, and a test can search a caught menu with findItem() and pass
 * the id to the stored choose function.
 */
#include "EngineUiTestSupport.h"

#include "dsp/dynamics/RemoveOffset.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ui/EngineAlerts.h"

#include <juce_events/juce_events.h>

namespace velk::enginetest
{
const char* const swhAmp = "http://plugin.org.uk/swh-plugins/amp";
const char* const lspCompressorMono = "http://lsp-plug.in/plugins/lv2/compressor_mono";

PlugInHost::PlugInHost()
{
    // Must come before add(), which looks for its format among the registered ones and returns an
    // empty string when the name is not there.
    audio::hosting::addPlatformFormats(formats);
#ifdef VELK_TEST_VST3_Gain
    gain = add(audio::hosting::vst3FormatName, VELK_TEST_VST3_Gain);
    latency = add(audio::hosting::vst3FormatName, VELK_TEST_VST3_Latency);
#endif
}

std::string PlugInHost::add(const char* formatName, const juce::String& fileOrIdentifier)
{
    for (auto* format : formats.getFormats())
        if (format->getName() == formatName)
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format->findAllTypesForFile(types, fileOrIdentifier);
            if (types.isEmpty())
                return {};
            // Only the first type found is registered, even when a file holds several. The known
            // list keeps its own copy, as types deletes the descriptions on return.
            known.addType(*types[0]);
            return types[0]->createIdentifierString().toStdString();
        }
    return {};
}

void PlugInHost::addDebianLv2()
{
    juce::FileSearchPath debian;
    debian.add(juce::File("/usr/lib/lv2"));
    const audio::hosting::Lv2Catalogue catalogue(debian);
    for (const auto& uri : catalogue.getPluginUris())
        add(audio::hosting::lv2FormatName, juce::String(uri));
}

PlugInHost& host()
{
    // The first call builds it and later calls return the same object, so plug-ins that one test
    // adds stay known to the tests after it.
    static PlugInHost instance;
    return instance;
}

bool addHostedMembers(audio::CompositeAudioProcessor& chain, const std::string& amp)
{
    auto& h = host();
    auto plugIns = std::make_shared<audio::JuceProcessorFactory>(&h.known, &h.formats);
    auto ampMember = std::make_shared<audio::JuceProcessorWrapper>(plugIns, amp);
    auto gainMember = std::make_shared<audio::JuceProcessorWrapper>(plugIns, h.gain);
    ampMember->setParameterValue(0, 0.3f);
    gainMember->setParameterValue(0, 0.25f);
    // Read before anything is added, so that it is the index of the amp member. In a chain of 2
    // the new members get 2, 3 and 4, and first + 1 = 3 bypasses the offset remover.
    const int first = chain.getNumOfProcessors();
    chain.addProcessor(-1, ampMember);
    chain.addProcessor(-1, std::make_shared<audio::RemoveOffset>());
    chain.addProcessor(-1, gainMember);
    chain.setBypassed(first + 1, true);
    return ampMember->hasInstance() && gainMember->hasInstance();
}

// ---------------------------------------------------------------------------

audio::ProcessingInfo PanelProcessor::getProcessingInfo() const
{
    audio::ProcessingInfo info;
    info.processingType = kind;
    return info;
}

namespace
{
struct PanelWithButton : juce::Component
{
    PanelWithButton() : juce::Component("panel"), previous("<")
    {
        previous.setName("previousButton");
        previous.setBounds(8, 8, 24, 24);
        addAndMakeVisible(previous);
    }
    juce::TextButton previous;
};
} // namespace

// Makes a new panel per call and hands ownership to the caller. withFocusableButton is read here,
// so it has to be set before the window asks for the panel; withPanel is not checked.
juce::Component* PanelProcessor::createUserInterface()
{
    juce::Component* panel = withFocusableButton ? new PanelWithButton : new juce::Component("panel");
    panel->setSize(width, height);
    return panel;
}

namespace
{
// An AudioProcessorEditor can only be constructed for an AudioProcessor, so this one exists to be
// its owner and handles no audio. EditorProcessor builds the editor itself, without
// createEditor().
class DummyPlugIn : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "Dummy"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

class DummyEditor : public juce::AudioProcessorEditor
{
public:
    DummyEditor(juce::AudioProcessor& p, int w, int h) : juce::AudioProcessorEditor(p) { setSize(w, h); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkgreen); }
};
} // namespace

EditorProcessor::EditorProcessor(int w, int h) : plugIn(std::make_unique<DummyPlugIn>()), width(w), height(h) {}
EditorProcessor::~EditorProcessor() = default;

juce::Component* EditorProcessor::createUserInterface()
{
    // The editor keeps a reference to plugIn and its base destructor uses it, so this processor
    // has to outlive the returned component.
    return new DummyEditor(*plugIn, width, height);
}

GainProcessor::GainProcessor(float f, bool panel) : factor(f), withPanel(panel) {}

audio::Signal32 GainProcessor::process(const audio::Signal32& input, bool bypass)
{
    audio::Signal32 out = input;
    if (!bypass)
        for (int c = 0; c < out.getNumOfChannels(); ++c)
        {
            float* samples = out.getWritePointer(c);
            for (int i = 0; i < out.getNumOfSamples(); ++i)
                samples[i] *= factor;
        }
    return out;
}

std::string GainProcessor::getName() const
{
    return "Gain " + juce::String(factor, 2).toStdString();
}

juce::Component* GainProcessor::createUserInterface()
{
    auto* panel = new juce::Component("gainPanel");
    panel->setSize(300, 120);
    return panel;
}

// ---------------------------------------------------------------------------

void LoggingTarget::applyProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>)
{
    log.push_back("apply");
}
void LoggingTarget::previewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool bypass)
{
    log.push_back(bypass ? "preview bypassed" : "preview");
}
void LoggingTarget::stopPreviewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool leaving)
{
    log.push_back(leaving ? "stop leaving" : "stop");
}
void LoggingTarget::componentClosed(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>)
{
    log.push_back("closed");
}
void LoggingTarget::bypassModeChanged(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool bypass)
{
    log.push_back(bypass ? "bypass on" : "bypass off");
}

// ---------------------------------------------------------------------------

MenuAndAlertCatcher::MenuAndAlertCatcher()
{
    // The menu is kept with its callback instead of being shown, so a test can pick an item later,
    // with no display, by calling choose.
    audio::ChainEditor::menuHook = [this](const juce::PopupMenu& menu, std::function<void(int)> choose) {
        menus.push_back({menu, std::move(choose)});
    };
    audio::warningAlertHook = [this](const juce::String& title, const juce::String& message) {
        alerts.emplace_back(title.toStdString(), message.toStdString());
    };
}

MenuAndAlertCatcher::~MenuAndAlertCatcher()
{
    // The hooks capture this, so they must be cleared before the object goes. They are set to
    // null, not to an earlier hook, so only one catcher should live at a time.
    audio::ChainEditor::menuHook = nullptr;
    audio::warningAlertHook = nullptr;
}

std::vector<std::string> listMenu(const juce::PopupMenu& menu, const std::string& path)
{
    std::vector<std::string> lines;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        const std::string text = item.text.toStdString();
        // Tested first, so an item that opens a sub-menu gets no line of its own and only extends
        // the path. Gain with id 5 under Add is listed as Add/Gain=5.
        if (item.subMenu != nullptr)
        {
            auto inner = listMenu(*item.subMenu, path + text + "/");
            lines.insert(lines.end(), inner.begin(), inner.end());
        }
        else if (item.isSectionHeader)
            lines.push_back(path + "[" + text + "]");
        else if (item.isSeparator)
            lines.push_back(path + "-");
        else
            lines.push_back(path + text + "=" + std::to_string(item.itemID) + (item.isEnabled ? "" : " (disabled)"));
    }
    return lines;
}

int findItem(const juce::PopupMenu& menu, const juce::String& text)
{
    // The iterator descends into sub-menus by itself here, unlike in listMenu(). Items that open
    // one are passed over even when their text matches.
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        if (it.getItem().subMenu == nullptr && it.getItem().text == text)
            return it.getItem().itemID;
    // JUCE reserves id 0 for a menu closed without a choice, so it cannot be mistaken for a real
    // item.
    return 0;
}

std::vector<std::string> memberNames(const audio::CompositeAudioProcessor& chain)
{
    std::vector<std::string> names;
    for (int i = 0; i < chain.getNumOfProcessors(); ++i)
        names.push_back(chain.getProcessor(i)->getName());
    return names;
}

void pumpMessages(int milliseconds)
{
    // Blocks the caller, which must be the message thread, while timers and asynchronous calls are
    // delivered.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}
} // namespace velk::enginetest
