#pragma once

// Writing workspace files: the open documents' files, the panel layout and
// the processing chain, saved so that loading the file brings them back.
// XML files the editor writes go through a temporary file beside the target
// that replaces it only once complete.

#include <juce_core/juce_core.h>

#include <memory>

namespace velk
{
class MainWindowContent;

namespace workspacefiles
{
// Whether a document's file is listed: a path naming an existing file.
bool isListed(const juce::File& file);

// The workspace element; the layout is copied, a null chain state leaves
// the chain out.
std::unique_ptr<juce::XmlElement> build(const juce::Array<juce::File>& documents, const juce::XmlElement* layout,
                                        const juce::MemoryBlock* chainState);
} // namespace workspacefiles

// Writes the element with an XML declaration, UTF-8 and CR LF line ends into
// a temporary file in the target's folder and renames it over the target.
// False with a reason; the old target is left as it was.
bool writeXmlFileSafely(const juce::XmlElement& element, const juce::File& target, juce::String& error);

// "Save Workspace...": asks for a file, asks each document whether it may
// close, and writes the workspace; "LastWorkspaceFolder" follows the file.
void saveWorkspaceAs(MainWindowContent& content);
// "Load Workspace...": asks for a file and opens it as the editor opens files.
void showLoadWorkspaceDialog(MainWindowContent& content);
} // namespace velk
