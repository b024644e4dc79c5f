/*
 * Saves the open documents' paths, the panel layout and the processing chain as one XML file, and
 * opens such files again. saveWorkspaceAs collects the parts, build assembles them into an element
 * and writeXmlFileSafely puts it on disk. Both dialogs share the "LastWorkspaceFolder" setting:
 * saving writes it and loading only reads it. Without a running application both return before
 * they ask for a file.
 */
#include "Applications/Tessiva/WorkspaceWriter.h"

#include "Applications/Tessiva/MainWindowContent.h"
#include "Applications/Tessiva/NewDocuments.h"
#include "Applications/Tessiva/TessivaApplication.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/NativeFileChooser.h"

namespace velk
{
using widgets::tr;

namespace
{
const files::FileFilter workspaceFilter("Tessiva Workspace File", "twf");
} // namespace

bool workspacefiles::isListed(const juce::File& file)
{
    // A document that was never saved, or whose file has since been deleted, fails this test and
    // is left out of the workspace.
    return file.getFullPathName().isNotEmpty() && file.existsAsFile();
}

std::unique_ptr<juce::XmlElement> workspacefiles::build(const juce::Array<juce::File>& documents,
                                                        const juce::XmlElement* layout,
                                                        const juce::MemoryBlock* chainState)
{
    auto root = std::make_unique<juce::XmlElement>("TESSIVA-WORKSPACE");
    auto* list = root->createNewChildElement("documentlist");
    for (const auto& file : documents)
        list->createNewChildElement("document")->setAttribute("filepath", file.getFullPathName());
    auto* windowLayout = root->createNewChildElement("windowlayout");
    // addChildElement takes ownership, so it gets a copy and the caller keeps its own element.
    // Without a layout the empty "windowlayout" element still stands in the file, whereas
    // "processorchain" is left out entirely.
    if (layout != nullptr)
        windowLayout->addChildElement(new juce::XmlElement(*layout));
    // The state is binary data, so it is stored as Base64 text to fit in an attribute.
    if (chainState != nullptr)
        root->createNewChildElement("processorchain")
            ->setAttribute("statedata", juce::Base64::toBase64(chainState->getData(), chainState->getSize()));
    return root;
}

bool writeXmlFileSafely(const juce::XmlElement& element, const juce::File& target, juce::String& error)
{
    if (target.isDirectory())
    {
        error = "it is a folder";
        return false;
    }
    // Beside the target, so that the rename stays on one file system.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        // The stream has its own block so that the file is closed before it is renamed below.
        juce::FileOutputStream stream(temporary.getFile());
        if (stream.failedToOpen())
        {
            error = stream.getStatus().getErrorMessage();
            return false;
        }
        element.writeTo(stream, juce::XmlElement::TextFormat());
        // Written data may still sit in the stream's buffer, so the status tells of a full disk,
        // for instance, only after the flush.
        stream.flush();
        if (stream.getStatus().failed())
        {
            error = stream.getStatus().getErrorMessage();
            return false;
        }
    }
    // The target is touched only here. On an earlier return the destructor of the temporary file
    // deletes it.
    if (!temporary.overwriteTargetFileWithTemporary())
    {
        error = "the file could not be replaced";
        return false;
    }
    return true;
}

void saveWorkspaceAs(MainWindowContent& content)
{
    auto* application = getApp();
    if (application == nullptr)
        return;
    ui::NativeFileChooser chooser(tr("Save Workspace File").toStdString(), files::File(), workspaceFilter);
    if (!chooser.show(ui::FileChooserMode::saveFile, nullptr) || chooser.results.empty())
        return;
    // The chooser returns UTF-8 bytes; the explicit conversion keeps names with non-ASCII letters
    // intact.
    const juce::File target(juce::String::fromUTF8(chooser.results.front().c_str()));

    // Called after a refusal and after a failed write too. Only a cancelled chooser leaves the
    // setting alone.
    const auto remember = [&] {
        if (auto* settings = application->getUserSettings())
            settings->setValue("LastWorkspaceFolder", target.getParentDirectory().getFullPathName());
    };
    juce::Array<juce::File> documents;
    for (auto* view : content.getDocumentTabPane().getDocumentViews())
    {
        // No tab is closed here; the question gives a modified document the chance to be saved
        // first. One refusal drops the whole save, and the target is not written.
        if (!view->queryClose())
        {
            remember();
            return;
        }
        // Read after the question, because saving may just have given the document its file.
        if (const auto file = view->getSourceFile(); workspacefiles::isListed(file))
            documents.add(file);
    }
    std::unique_ptr<juce::XmlElement> layout(content.createStateXml());
    // Without the chain panel there is no chain to keep.
    std::optional<juce::MemoryBlock> chain;
    if (auto& part = getDocumentParts().chainState; part.isFilled())
        chain = part();
    // build reads the layout and chain through plain pointers, so both must live until it returns.
    const auto workspace = workspacefiles::build(documents, layout.get(), chain ? &*chain : nullptr);

    juce::String reason;
    if (!writeXmlFileSafely(*workspace, target, reason))
        BaseApplication::reportError(tr("Unable to save the workspace file #FILE#: #REASON#")
                                         .replace("#FILE#", target.getFullPathName())
                                         .replace("#REASON#", reason));
    remember();
}

void showLoadWorkspaceDialog(MainWindowContent& content)
{
    auto* application = getApp();
    if (application == nullptr)
        return;
    ui::NativeFileChooser chooser(tr("Load Workspace File").toStdString(), files::File(), workspaceFilter);
    // Without user settings the chooser keeps its own starting folder.
    if (auto* settings = application->getUserSettings())
        chooser.initialDirectory = settings->getValue("LastWorkspaceFolder").toStdString();
    if (!chooser.show(ui::FileChooserMode::openFile, nullptr) || chooser.results.empty())
        return;
    content.loadFile(juce::File(juce::String::fromUTF8(chooser.results.front().c_str())));
}
} // namespace velk
