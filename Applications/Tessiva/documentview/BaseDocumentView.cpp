/*
 * Supplies the default behaviour of a document tab, which concrete views override where they have
 * more to offer. The parts with logic of their own are the question before closing, the notice to
 * listeners and the switch to being the current tab. By default a view is unmodified, so
 * queryClose lets it close unasked until a subclass overrides isContentModified.
 */
#include "Applications/Tessiva/documentview/BaseDocumentView.h"

#include <algorithm>

namespace velk
{

BaseDocumentView::QuestionHook BaseDocumentView::questionHook;

namespace
{
// Every placeholder replaced once; the inserted name is not searched again.
juce::String replacePlaceholder(const juce::String& text, const juce::String& placeholder, const juce::String& value)
{
    juce::String result;
    int from = 0;
    for (;;)
    {
        const int at = text.indexOf(from, placeholder);
        if (at < 0)
            break;
        // In "Save changes to #NAME#?" the placeholder is found at 16, so the search goes on from
        // 22 in the original text and the final "?" is added after the loop.
        result << text.substring(from, at) << value;
        from = at + placeholder.length();
    }
    return result + text.substring(from);
}
} // namespace

BaseDocumentView::BaseDocumentView() = default;

BaseDocumentView::~BaseDocumentView()
{
    // Only the pointers are dropped; the listeners belong to others.
    listeners.clear();
}

AbstractMenuItem* BaseDocumentView::createMenu()
{
    return nullptr;
}

bool BaseDocumentView::queryClose()
{
    if (!isContentModified())
        return true;
    const auto title = juce::translate("You might lose some changes!");
    const auto message = replacePlaceholder(juce::translate("Save changes to #NAME#?"), "#NAME#", getName());
    int answer = 0;
    if (questionHook)
        answer = questionHook(title, message);
    else
    {
#if JUCE_MODAL_LOOPS_PERMITTED
        answer = juce::AlertWindow::showYesNoCancelBox(juce::MessageBoxIconType::QuestionIcon, title, message);
#else
        jassertfalse; // the editor asks with a modal box; no answer means keep the document
        answer = 0;
#endif
    }
    // A save that fails or is cancelled returns false, so the document stays open with its
    // changes.
    if (answer == 1)
        return saveToDefault();
    // Only 2 closes without saving; 0 and any other value keep the document.
    return answer == 2;
}

juce::File BaseDocumentView::getSourceFile()
{
    return {};
}

bool BaseDocumentView::isContentModified()
{
    return false;
}

void BaseDocumentView::updateCommandStatus() {}

bool BaseDocumentView::createDynamicItems(AbstractMenuItem*, const juce::String&)
{
    return false;
}

bool BaseDocumentView::showApplyWindowFor(std::shared_ptr<audio::BaseAudioProcessor>)
{
    return false;
}

std::vector<ToolbarItem> BaseDocumentView::getToolbarItems()
{
    return {};
}

void BaseDocumentView::notifyContentChanged()
{
    // A listener may remove itself while being told.
    const auto current = listeners;
    // The copy keeps the loop valid, and the search in the live list skips a listener that an
    // earlier one removed. One added meanwhile is told only at the next change.
    for (auto* l : current)
        if (std::find(listeners.begin(), listeners.end(), l) != listeners.end())
            l->onContentChanged(this);
}

void BaseDocumentView::setCurrent(bool current)
{
    // Worked out before the member is overwritten. A view starts as current, so a first
    // setCurrent(true) does not call becameCurrent; it takes a change from false to true.
    const bool became = current && !m_current;
    m_current = current;
    if (became)
        becameCurrent();
}

} // namespace velk
