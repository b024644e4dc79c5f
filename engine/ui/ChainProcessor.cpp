/*
 * Carries a whole processing chain as one custom data element and shows it in a panel built around
 * a chain editor. Saving writes the chain's state into that element; restoring loads it back or
 * empties the chain, then tells the listeners. The panel's buttons act only through the editor,
 * whose hook stores an undo state on the processor before a change.
 */
#include "engine/ui/ChainProcessor.h"

#include "core/Localization.h"
#include "ui/themes/BuiltInImages.h"

#include <algorithm>
#include <mutex>

namespace velk::audio
{
namespace
{
juce::String tr(const char* text)
{
    return juce::String(localization::translate(text));
}
} // namespace

ChainProcessor::ChainProcessor(juce::AudioPluginFormatManager* formats, juce::KnownPluginList* known)
    : formatManager(formats), knownList(known), ownFactory(std::make_unique<EngineProcessorFactory>(formats, known))
{
    setProcessorFactory(ownFactory.get());
    initializePresetHandling(this);
}

ChainProcessor::~ChainProcessor()
{
    // The factory is a member of this class and is destroyed before the base chain, so the base
    // must drop its raw pointer here.
    setProcessorFactory(nullptr);
}

juce::Component* ChainProcessor::createUserInterface()
{
    return new ChainUI(this);
}

void ChainProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    ProcessorDataElement element(chainStateName);
    saveState(element.data);
    // Rewound so that a reader of the element starts at the first byte of the state.
    element.data->setPosition(0);
    elements.push_back(element);
}

void ChainProcessor::removeAllProcessors()
{
    // Held across the whole loop, so other holders of this lock see the chain either full or
    // empty. Removing from the end leaves the remaining indices unchanged.
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    while (getNumOfProcessors() > 0)
        removeProcessor(getNumOfProcessors() - 1);
    setSoloIndex(-1);
}

void ChainProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    // A list that is not empty but holds no matching element leaves the members as they are.
    if (elements.empty())
        removeAllProcessors();
    for (const auto& element : elements)
        if (element.name == chainStateName && element.data != nullptr)
            loadState(element.data);
    notifySettingsChanged();
}

// ---------------------------------------------------------------------------

ChainUI::ChainUI(ChainProcessor* chain)
    : ProcessorUI(chain), editor(chain->getFormatManager(), chain->getKnownList(), static_cast<CompositeAudioProcessor*>(chain)),
      loadButton("loadButton", tr("Loads a processing chain from file")),
      saveButton("saveButton", tr("Saves the processing chain to file")),
      clearButton("clearButton", tr("Clears the processing chain"))
{
    header.setName("header");
    editor.setName("chainEditor");
    // Every change made in the editor can be undone with the settings.
    editor.beforeChange = [chain] { chain->storeUndoState(); };
    addAndMakeVisible(header);
    addAndMakeVisible(editor);

    loadButton.setIcon(images::create("OpenFile"));
    loadButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    saveButton.setIcon(images::create("Floppy"));
    saveButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    clearButton.setIcon(images::create("Delete"));
    clearButton.setButtonText(tr("Clear all"));
    clearButton.setStyleFlags(IconButton::iconStyle | IconButton::textStyle);
    for (auto* b : {&loadButton, &saveButton, &clearButton})
    {
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    header.attach(this);
    // The rows are built before setSize triggers the first layout.
    updateParameterControls();
    setSize(640, 320);
}

ChainUI::~ChainUI() = default;

void ChainUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void ChainUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    const int hh = std::min(h, 48);
    header.setBounds(0, 0, w, hh);
    // At 640 by 320 the header takes 48, leaving b = 240 after two margins of 16. The buttons take
    // 28 at y = 276, and the editor gets 212 - 8 = 204 from y = 64. The min calls keep sizes from
    // going negative in a small panel.
    int b = h - hh >= 33 ? h - hh - 32 : 0;
    const int bh = std::min(b, 28);
    b -= bh;
    const int y = hh + b + 16;
    const int a = w >= 33 ? w - 32 : 0;
    const int lw = std::min(a, 32);
    const int sw = std::min(a - lw, 32);
    const int gap = std::min(a - lw - sw, 8);
    loadButton.setBounds(16, y, lw, bh);
    saveButton.setBounds(16 + lw, y, sw, bh);
    clearButton.setBounds(16 + lw + sw + gap, y, std::min(a - lw - sw - gap, 120), bh);
    editor.setBounds(16, hh + 16, a, b - std::min(b, 8));
}

void ChainUI::updateParameterControls()
{
    editor.updateElements();
}

void ChainUI::buttonClicked(juce::Button* button)
{
    if (button == &loadButton)
        editor.showLoadFileChooser();
    else if (button == &saveButton)
        editor.showSaveFileChooser();
    else if (button == &clearButton)
        editor.clearChain();
}
} // namespace velk::audio
