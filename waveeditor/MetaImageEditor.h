#pragma once

// The "Images" page of the file properties: the pictures of the clip's
// metadata (one per ID3v2 picture type) listed by type, the selected one
// shown with its description. Pictures can be added from PNG or JPEG files,
// described and removed; the clip sees the page's list only on apply.
// Message thread only.

#include "core/PropertyContainer.h"
#include "formats/Metadata.h"
#include "ui/properties/PropertyEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velk
{
class IconButton;

class MetaImageEditor : public PropertyPageComponent,
                        public juce::ListBoxModel,
                        public juce::Button::Listener,
                        public juce::TextEditor::Listener
{
public:
    // The ID3v2 picture property ids: first + type, types 0 to 20.
    static constexpr int firstPictureId = files::metadata::Pictures;
    static constexpr int lastPictureId = files::metadata::PicturesLast;
    // Image files larger than this cannot go into an ID3v2 frame (28-bit
    // sizes, with room for the frame's other fields).
    static constexpr juce::int64 maximumImageFileSize = (juce::int64(1) << 28) - 1 - 65536;

    // The translated name of a picture type; "Unknown type" above 20.
    static juce::String typeName(int type);
    // The types offered when adding, in order: 0 to 20 without 17.
    static std::vector<int> offeredTypes();
    // 0 for a PNG signature, 1 for a JPEG start of image, -1 otherwise.
    static int sniffImageFormat(const void* data, size_t size);
    // The image of PNG or JPEG bytes (by their signature); invalid for
    // anything else, a damaged file or more than 2^26 pixels. Not JUCE's
    // loaders: with the system's libpng and libjpeg their error handlers
    // return where the libraries require a jump, and damaged files crash.
    static juce::Image decodeImage(const void* data, size_t size);
    // A picture of the bytes when they are a PNG or JPEG that decodes; its
    // format comes from the bytes.
    static std::optional<files::MetaPicture> makePicture(const void* data, size_t size, int type,
                                                         const juce::String& description);

    explicit MetaImageEditor(PropertyContainer& target);
    ~MetaImageEditor() override;

    void resized() override;
    void apply() override;
    void buttonClicked(juce::Button* button) override;
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;

    void setCurrentImageIndex(int index);
    // After the type menu: asks for the file and adds it as that type.
    void addPictureOfType(int type);
    // Adds the file as a picture of the type; false (with the warning) when
    // it is too large, unreadable or no PNG or JPEG image.
    bool addPictureFile(const juce::File& file, int type);

    const std::vector<files::MetaPicture>& getPictures() const { return pictures; }
    juce::ListBox& getList() { return *list; }
    juce::Button& getAddButton();
    juce::Button& getRemoveButton();
    juce::ImageComponent& getImageView() { return *imageView; }
    juce::TextEditor& getDescriptionEditor() { return *descriptionEditor; }
    juce::Label& getDescriptionLabel() { return *descriptionLabel; }

    // Tests answer the type menu here (with the chosen item id, 0 when
    // dismissed) and see the warning instead of a box.
    static std::function<void(const juce::PopupMenu&, std::function<void(int)>)> menuHook;
    static std::function<void(const juce::String& title, const juce::String& text)> warningHook;

private:
    void warn();

    PropertyContainer& target;
    std::vector<files::MetaPicture> pictures;
    std::unique_ptr<juce::ListBox> list;
    std::unique_ptr<IconButton> addButton;
    std::unique_ptr<IconButton> removeButton;
    std::unique_ptr<juce::ImageComponent> imageView;
    std::unique_ptr<juce::TextEditor> descriptionEditor;
    std::unique_ptr<juce::Label> descriptionLabel;
};
} // namespace velk
