#pragma once

// The tab pane of the open documents: titles carry "*" while a document has
// unsaved changes; it is the container through which a view reports a new
// name or asks to be closed, and it takes lists of files dragged onto it.

#include "Applications/Tessiva/documentview/BaseDocumentView.h"
#include "workspace/TabPane.h"

namespace velk
{

class DocumentTabPane : public TabPane, public BaseDocumentViewContainer, public juce::DragAndDropTarget
{
public:
    DocumentTabPane();
    ~DocumentTabPane() override;

    juce::String getTabTitle(juce::Component* component) override;

    void documentNameUpdated() override;
    bool closeDocument(BaseDocumentView* view) override;
    std::list<BaseDocumentView*> getDocumentViews() override;

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    void moveToNextTab();
    void moveToPreviousTab();
};

} // namespace velk
