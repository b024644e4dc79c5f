/*
 * Gives the caption and anchor panels their time settings, undo names and message boxes.
 * timeSettingsFor relies on clipEditorOf to find a usable clip and keeps plain defaults without
 * one. The two hooks are global and empty by default; once set, they replace the boxes for every
 * caller.
 */
#include "captions/PanelSupport.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "formats/Metadata.h"
#include "ui/widgets/WidgetSupport.h"
#include "waveeditor/ClipEditor.h"

#include <cmath>

namespace velk::captions
{
using widgets::tr;
namespace md = files::metadata;

std::function<void(const juce::String&, const juce::String&)> warningHook;
std::function<bool(const juce::String&, const juce::String&)> questionHook;

// A non-null result has a clip, so callers may dereference getClip() without a further test.
ClipEditor* clipEditorOf(BaseEditor* editor)
{
    auto* clipEditor = dynamic_cast<ClipEditor*>(editor);
    return clipEditor != nullptr && clipEditor->getClip() != nullptr ? clipEditor : nullptr;
}

TimeFormatSettings timeSettingsFor(BaseEditor* editor)
{
    TimeFormatSettings settings;
    auto* clipEditor = clipEditorOf(editor);
    if (clipEditor == nullptr)
        return settings;
    const auto& clip = *clipEditor->getClip();
    const auto editing = BaseApplication::getEditingSettings();
    settings.timeMode = TimeMode(editing != nullptr ? editing->getProperty<int>(editing_settings::timeMode, 0) : 0);
    const float tempo = clip.getProperty<float>(md::Tempo, 120.0f);
    // A file may hold a tempo or meter that no time text can use.
    settings.beatsPerMinute = std::isfinite(tempo) && tempo >= 1.0f ? double(tempo) : 120.0;
    settings.beatsPerBar = std::max(1, clip.getProperty<int>(md::MeterNumerator, 4));
    const auto offset = clip.getProperty<unsigned long long>(md::BextTimeReference, 0ull);
    // The stored offset is unsigned. Capping it at 2^62 before the cast keeps it from turning
    // negative and leaves room to add positions to it.
    settings.sampleOffset = int64_t(std::min<unsigned long long>(offset, 1ull << 62));
    return settings;
}

std::string undoName(const char* name, AnchorType type)
{
    const char* typeName = "";
    switch (type)
    {
        case AnchorType::Marker: typeName = "Label"; break;
        case AnchorType::Region: typeName = "Region marker"; break;
        case AnchorType::SamplerLoop: typeName = "Sampler loop"; break;
        case AnchorType::TrackSplit: typeName = "Track split"; break;
        default: break;
    }
    // Translation comes before the replacement, so the lookup key is the name with its
    // placeholder, and a translation must keep "#ANCHORTYPE#" for the type to appear.
    return tr(name).replace("#ANCHORTYPE#", typeName).toStdString();
}

// Returns at once without waiting for the user, unlike askYesNo, which blocks until the answer.
void showWarning(juce::Component* over, const juce::String& title, const juce::String& text)
{
    if (warningHook)
    {
        warningHook(title, text);
        return;
    }
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text, {}, over);
}

bool askYesNo(juce::Component* over, const juce::String& title, const juce::String& text)
{
    if (questionHook)
        return questionHook(title, text);
#if JUCE_MODAL_LOOPS_PERMITTED
    return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::WarningIcon, title, text, tr("Yes"), tr("No"),
                                              over, nullptr);
#else
    (void) over;
    // Without modal loops no answer can be awaited, so the question counts as answered "No".
    return false;
#endif
}
} // namespace velk::captions
