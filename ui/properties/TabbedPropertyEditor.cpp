#include "ui/properties/TabbedPropertyEditor.h"

#include "ui/themes/BaseTheme.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>

namespace velk
{
TabbedPropertyEditor::TabbedPropertyEditor()
{
    tabs = std::make_unique<juce::TabbedComponent>(juce::TabbedButtonBar::TabsAtTop);
    tabs->setTabBarDepth(30);
    addAndMakeVisible(*tabs);
    auto button = [this](const char* text) {
        auto b = std::make_unique<juce::TextButton>(widgets::tr(text));
        b->addListener(this);
        addAndMakeVisible(*b);
        return b;
    };
    applyButton = button("Apply");
    okButton = button("OK");
    cancelButton = button("Cancel");
    setSize(720, 580);
}

TabbedPropertyEditor::~TabbedPropertyEditor()
{
    tabs = nullptr;
    applyButton = nullptr;
    okButton = nullptr;
    cancelButton = nullptr;
    // A listener may remove itself while being told.
    const auto current = listeners;
    for (auto* l : current)
        l->propertyEditorClosed(this);
}

void TabbedPropertyEditor::addPage(const juce::String& name, PropertyContainer* container,
                                   const std::list<std::shared_ptr<BasePropertyRepresentation>>& representations)
{
    auto* page = new PropertyEditor(name, container, PropertyEditor::embedded);
    page->addRepresentations(representations);
    addPage(page);
}

void TabbedPropertyEditor::addPage(PropertyPageComponent* page)
{
    if (page == nullptr)
        return;
    tabs->addTab(page->getName(), juce::Colour(0x1affffffu), page, true);
    page->addListener(this);
}

void TabbedPropertyEditor::addListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.push_back(listener);
}

void TabbedPropertyEditor::onUserChangedValue(PropertyPageComponent*, int propertyId, const Variant&)
{
    changedPropertyIds.insert(propertyId);
}

void TabbedPropertyEditor::applyAll()
{
    for (int i = 0; i < tabs->getNumTabs(); ++i)
        if (auto* page = dynamic_cast<PropertyPageComponent*>(tabs->getTabContentComponent(i)))
            page->apply();
    const auto current = listeners;
    for (auto* l : current)
        l->propertyEditorApply(this);
}

void TabbedPropertyEditor::finish(int result)
{
    if (isCurrentlyModal())
        exitModalState(result);
    else
        setVisible(false);
}

void TabbedPropertyEditor::buttonClicked(juce::Button* button)
{
    if (button == applyButton.get())
        applyAll();
    else if (button == okButton.get())
    {
        applyAll();
        finish(confirmed);
    }
    else if (button == cancelButton.get())
        finish(cancelled);
}

void TabbedPropertyEditor::userTriedToCloseWindow()
{
    finish(cancelled);
}

int TabbedPropertyEditor::runModal(const juce::String& title)
{
    setName(title);
    addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton |
                 juce::ComponentPeer::windowAppearsOnTaskbar);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
    toFront(true);
#if JUCE_MODAL_LOOPS_PERMITTED
    const int result = runModalLoop();
#else
    jassertfalse; // the dialog needs a modal loop
    const int result = cancelled;
#endif
    removeFromDesktop();
    return result;
}

void TabbedPropertyEditor::paint(juce::Graphics& g)
{
    if (auto* theme = BaseTheme::of(*this))
        theme->paintBackground(g, getWidth(), getHeight());
}

void TabbedPropertyEditor::resized()
{
    const int w = getWidth() > 32 ? getWidth() - 32 : 0;
    int h = getHeight() > 32 ? getHeight() - 32 : 0;
    const int b = std::min(h, 28);
    h -= b;
    tabs->setBounds(16, 16, w, h - std::min(h, 16));
    int x = 16, remaining = w;
    auto place = [&](juce::Button& button) {
        const int width = std::min(remaining, 116);
        button.setBounds(x, h + 16, width, b);
        remaining -= width;
        const int gap = std::min(remaining, 8);
        remaining -= gap;
        x += width + gap;
    };
    place(*okButton);
    place(*cancelButton);
    place(*applyButton);
}
} // namespace velk
