/*
 * Edits the embedded pictures of a property container: lists them, previews the selected one, and
 * adds, removes or describes them. The constructor copies the pictures into a local vector, edits
 * change that copy, and the container stays as it was until apply writes the copy back. A
 * picture's type, offset by firstPictureId, gives its property id. Selecting, adding and removing
 * all end in setCurrentImageIndex, which keeps list, preview and description in step. New files
 * are recognised by their first bytes and decoded with libpng or libjpeg before they are accepted.
 */
#include "waveeditor/MetaImageEditor.h"

#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/NativeFileChooser.h"

#include <cstring>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

namespace velk
{
namespace
{
using widgets::tr;

// Indexed by picture type, 0 to 20, so the order is part of the meaning: moving a name would
// relabel stored pictures.
const char* const typeNames[21] = {"Other",
                                   "32x32 pixels file icon (PNG only)",
                                   "Other file icon",
                                   "Cover (front)",
                                   "Cover (back)",
                                   "Leaflet page",
                                   "Media (e.g. label side of CD)",
                                   "Lead artist/lead performer/soloist",
                                   "Artist or Performer",
                                   "Conductor",
                                   "Band/Orchestra",
                                   "Composer",
                                   "Lyricist/text writer",
                                   "Recording Location",
                                   "During recording",
                                   "During performance",
                                   "Movie/video screen capture",
                                   "Unknown type",
                                   "Illustration",
                                   "Band/artist logotype",
                                   "Publisher/Studio logotype"};

constexpr int unknownType = 17;

// Larger images are refused rather than given gigabytes.
constexpr juce::uint64 maximumPixels = juce::uint64(1) << 26;

// libpng's simplified interface keeps its error jumps to itself.
juce::Image decodePng(const void* data, size_t size)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size))
        return {};
    // The header alone gives the size, so it is checked before the image is allocated. 8192 x 8192
    // is exactly the limit and passes, taking 256 MiB at 4 bytes a pixel; the width limit keeps
    // the bytes of a row within an int.
    if (png.width == 0 || png.height == 0 || juce::uint64(png.width) * png.height > maximumPixels
        || png.width > 0x7fffffffu / 4)
    {
        png_image_free(&png);
        return {};
    }
    // Blue first is the byte order of JUCE's ARGB pixels on little-endian machines, so libpng can
    // write straight into the image.
    png.format = PNG_FORMAT_BGRA;
    juce::Image image(juce::Image::ARGB, int(png.width), int(png.height), false);
    {
        // The inner scope ends the BitmapData before the image is returned, since some image types
        // take over written pixels only when it is destroyed.
        juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
        if (!png_image_finish_read(&png, nullptr, bits.data, bits.lineStride, nullptr))
        {
            png_image_free(&png);
            return {};
        }
        // JUCE's pixels are premultiplied.
        for (int y = 0; y < bits.height; ++y)
        {
            // Colour 200 with alpha 128 becomes (200 * 128 + 127) / 255 = 100; the 127 rounds to
            // the nearest value. Opaque pixels would come out unchanged and are skipped.
            uint8_t* p = bits.getLinePointer(y);
            for (int x = 0; x < bits.width; ++x, p += 4)
                if (p[3] != 255)
                    for (int c = 0; c < 3; ++c)
                        p[c] = uint8_t((p[c] * p[3] + 127) / 255);
        }
    }
    return image;
}

// A libjpeg error leaves through a jump to the frame that started the step
// (libjpeg must never return from its error exit). The frames between hold
// nothing with a destructor.
struct JpegError
{
    // Must stay the first member: libjpeg hands back a pointer to the manager, and jpegErrorExit
    // casts it to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

extern "C" void jpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

extern "C" void jpegMessage(j_common_ptr) {}

bool startJpeg(jpeg_decompress_struct& info, const void* data, size_t size)
{
    // setjmp returns 0 when called and 1 when jpegErrorExit jumps back, so a libjpeg error in the
    // calls below ends here as false. The caller destroys info in either case.
    if (setjmp(reinterpret_cast<JpegError*>(info.err)->jump) != 0)
        return false;
    jpeg_mem_src(&info, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return false;
    // Set after jpeg_read_header, which fills in the default output space, and before the start,
    // which sets up the conversion. This four-byte format is a libjpeg-turbo extension whose
    // fourth byte is written as 255, so the pixels are opaque and need no premultiplying.
    info.out_color_space = JCS_EXT_BGRA;
    if (info.image_width == 0 || info.image_height == 0
        || juce::uint64(info.image_width) * info.image_height > maximumPixels)
        return false;
    return jpeg_start_decompress(&info) != 0;
}

bool readJpegRows(jpeg_decompress_struct& info, uint8_t* pixels, int lineStride)
{
    // Needs a jump target of its own: startJpeg has returned, and jumping into its finished frame
    // would be undefined.
    if (setjmp(reinterpret_cast<JpegError*>(info.err)->jump) != 0)
        return false;
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = pixels + size_t(info.output_scanline) * size_t(lineStride);
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress(&info);
    return true;
}

juce::Image decodeJpeg(const void* data, size_t size)
{
    jpeg_decompress_struct info{};
    JpegError error{};
    // jpeg_std_error fills in all the handlers, so the two replacements must come after it, and
    // libjpeg expects info.err to be set before jpeg_create_decompress.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.output_message = jpegMessage;
    jpeg_create_decompress(&info);
    juce::Image image;
    if (startJpeg(info, data, size) && info.output_components == 4)
    {
        // The pixels go to a separate image, which becomes the result only when readJpegRows
        // succeeds; an error halfway therefore returns a null image, not a partial one.
        juce::Image decoded(juce::Image::ARGB, int(info.output_width), int(info.output_height), false);
        bool complete = false;
        {
            juce::Image::BitmapData bits(decoded, juce::Image::BitmapData::writeOnly);
            complete = bits.pixelStride == 4 && readJpegRows(info, bits.data, bits.lineStride);
        }
        if (complete)
            image = decoded;
    }
    // Frees libjpeg's memory on success and failure alike; the two helpers leave that to this
    // call.
    jpeg_destroy_decompress(&info);
    return image;
}
} // namespace

std::function<void(const juce::PopupMenu&, std::function<void(int)>)> MetaImageEditor::menuHook;
std::function<void(const juce::String&, const juce::String&)> MetaImageEditor::warningHook;

juce::String MetaImageEditor::typeName(int type)
{
    // A type outside 0 to 20 gets the name of the unknown type rather than a read past the table.
    return tr(type >= 0 && type <= 20 ? typeNames[type] : typeNames[unknownType]);
}

std::vector<int> MetaImageEditor::offeredTypes()
{
    std::vector<int> types;
    for (int type = 0; type <= 20; ++type)
        if (type != unknownType)
            types.push_back(type);
    return types;
}

juce::Image MetaImageEditor::decodeImage(const void* data, size_t size)
{
    // Goes by the bytes, not by the format stored with the picture; unrecognised data gives a null
    // image.
    switch (sniffImageFormat(data, size))
    {
        case files::MetaPicture::Png: return decodePng(data, size);
        case files::MetaPicture::Jpeg: return decodeJpeg(data, size);
        default: return {};
    }
}

int MetaImageEditor::sniffImageFormat(const void* data, size_t size)
{
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const uint8_t jpeg[3] = {0xFF, 0xD8, 0xFF};
    // The size is tested first, so short or empty data is not read beyond its end.
    if (size >= sizeof(png) && std::memcmp(data, png, sizeof(png)) == 0)
        return files::MetaPicture::Png;
    if (size >= sizeof(jpeg) && std::memcmp(data, jpeg, sizeof(jpeg)) == 0)
        return files::MetaPicture::Jpeg;
    return -1;
}

std::optional<files::MetaPicture> MetaImageEditor::makePicture(const void* data, size_t size, int type,
                                                               const juce::String& description)
{
    const int format = sniffImageFormat(data, size);
    if (format < 0 || type < 0 || type > 20 || juce::int64(size) > maximumImageFileSize)
        return std::nullopt;
    // The decoded image is thrown away: decoding shows that the data opens, while the picture
    // stores the encoded bytes as given. The cheap checks come first so that data they reject
    // costs no decoding.
    if (!decodeImage(data, size).isValid())
        return std::nullopt;
    files::MetaPicture picture;
    picture.description = description.toStdString();
    picture.pictureType = uint8_t(type);
    picture.imageFormat = format;
    const auto* bytes = static_cast<const uint8_t*>(data);
    picture.data.assign(bytes, bytes + size);
    return picture;
}

MetaImageEditor::MetaImageEditor(PropertyContainer& container) : target(container)
{
    setName(tr("Images"));
    list = std::make_unique<juce::ListBox>(juce::String(), this);
    addAndMakeVisible(*list);

    addButton = std::make_unique<IconButton>("addButton", tr("Add new image"));
    addButton->setIcon(images::create("Add"));
    addButton->setConnectedEdges(juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop);
    addButton->addListener(this);
    addAndMakeVisible(*addButton);

    removeButton = std::make_unique<IconButton>("removeButton", tr("Remove selected image"));
    removeButton->setIcon(images::create("MinusSquare"));
    removeButton->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnTop);
    removeButton->addListener(this);
    addAndMakeVisible(*removeButton);

    imageView = std::make_unique<juce::ImageComponent>();
    imageView->setImagePlacement(juce::RectanglePlacement::centred);
    addAndMakeVisible(*imageView);

    descriptionEditor = std::make_unique<juce::TextEditor>("descriptionEditor");
    descriptionEditor->setTooltip(tr("You can enter a description of the image"));
    descriptionEditor->addListener(this);
    addChildComponent(*descriptionEditor);

    descriptionLabel = std::make_unique<juce::Label>("descriptionLabel", tr("Description:"));
    descriptionLabel->setFont(juce::Font(13.0f, juce::Font::plain));
    addChildComponent(*descriptionLabel);

    // Ids without a picture are skipped, so a row number in the list is not a picture type.
    for (int id = firstPictureId; id <= lastPictureId; ++id)
        if (const Variant value = target.getVariant(id); value.isType<files::MetaPicture>())
            pictures.push_back(value.get<files::MetaPicture>());
    // The list must know its rows before row 0 can be selected; with no pictures, index 0 is out
    // of range and clears the preview.
    list->updateContent();
    setCurrentImageIndex(0);
}

MetaImageEditor::~MetaImageEditor() = default;

juce::Button& MetaImageEditor::getAddButton()
{
    return *addButton;
}

juce::Button& MetaImageEditor::getRemoveButton()
{
    return *removeButton;
}

void MetaImageEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // At height 400 the list ends at 16 + 340 = 356, where the buttons start, and these end at
    // 384, 16 above the bottom.
    list->setBounds(16, 16, 224, h - 60);
    addButton->setBounds(16, h - 44, 28, 28);
    removeButton->setBounds(44, h - 44, 28, 28);
    imageView->setBounds(256, 16, w - 272, h - 80);
    descriptionLabel->setBounds(252, h - 60, w - 268, 24);
    descriptionEditor->setBounds(256, h - 40, w - 272, 24);
}

void MetaImageEditor::apply()
{
    // The whole id range is cleared first, otherwise a picture removed in the editor would stay in
    // the container.
    for (int id = firstPictureId; id <= lastPictureId; ++id)
        target.removeProperty(id, true);
    for (const auto& picture : pictures)
        target.setProperty(firstPictureId + picture.pictureType, Variant(picture), true);
}

int MetaImageEditor::getNumRows()
{
    return int(pictures.size());
}

void MetaImageEditor::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || size_t(row) >= pictures.size())
    {
        g.fillAll(list->findColour(juce::ListBox::backgroundColourId));
        return;
    }
    if (selected)
        g.fillAll(findColour(BaseTheme::highlightColourId));
    else
        g.fillAll(list->findColour(juce::ListBox::backgroundColourId));
    g.setColour(selected ? juce::Colours::black : juce::Colours::white);
    g.drawText(typeName(pictures[size_t(row)].pictureType), 4, 0, width - 8, height,
               juce::Justification::centredLeft, true);
}

void MetaImageEditor::selectedRowsChanged(int)
{
    const int selected = list->getSelectedRow(0);
    setCurrentImageIndex(selected);
}

void MetaImageEditor::textEditorTextChanged(juce::TextEditor& editor)
{
    const int selected = list->getSelectedRow(0);
    if (&editor == descriptionEditor.get() && selected >= 0 && size_t(selected) < pictures.size())
        pictures[size_t(selected)].description = editor.getText().toStdString();
}

void MetaImageEditor::setCurrentImageIndex(int index)
{
    // Index -1 (nothing selected) and an index past the end, as after removing the last row, hide
    // the details.
    if (index < 0 || size_t(index) >= pictures.size())
    {
        descriptionEditor->setVisible(false);
        descriptionLabel->setVisible(false);
        imageView->setImage({});
        imageView->repaint();
        return;
    }
    const auto& picture = pictures[size_t(index)];
    // The false suppresses the change notification. The list may still have another row selected
    // here, and textEditorTextChanged would write this text into that row's picture.
    descriptionEditor->setText(juce::String::fromUTF8(picture.description.c_str()), false);
    juce::Image image;
    if (picture.imageFormat == files::MetaPicture::Png || picture.imageFormat == files::MetaPicture::Jpeg)
        image = decodeImage(picture.data.data(), picture.data.size());
    imageView->setImage(image);
    // selectRow calls back through selectedRowsChanged into this method; the test ends that round
    // trip once the row is the only one selected.
    if (list->getSelectedRow(0) != index || list->getNumSelectedRows() != 1)
        list->selectRow(index, false, true);
    list->scrollToEnsureRowIsOnscreen(index);
    descriptionEditor->setVisible(true);
    descriptionLabel->setVisible(true);
}

void MetaImageEditor::buttonClicked(juce::Button* button)
{
    if (button == removeButton.get())
    {
        const int selected = list->getSelectedRow(0);
        if (selected < 0 || size_t(selected) >= pictures.size())
            return;
        pictures.erase(pictures.begin() + selected);
        list->updateContent();
        list->deselectAllRows();
        // The same index now names the next picture: of three, removing row 1 shows the former row
        // 2, while removing row 2 shows nothing.
        setCurrentImageIndex(selected);
        return;
    }
    if (button != addButton.get())
        return;
    juce::PopupMenu menu;
    for (int type : offeredTypes())
    {
        // The container has one property id per type, so types already in use are not offered;
        // when none is left, no menu opens.
        const bool used = std::any_of(pictures.begin(), pictures.end(),
                                      [type](const auto& picture) { return picture.pictureType == type; });
        if (!used)
            menu.addItem(firstPictureId + type, typeName(type));
    }
    if (menu.getNumItems() == 0)
        return;
    // The editor may be deleted while the menu is open, so the callback checks this pointer; its
    // range test drops results that stand for no type.
    juce::Component::SafePointer<MetaImageEditor> alive(this);
    auto chosen = [alive](int result) {
        const int type = result - firstPictureId;
        if (alive != nullptr && type >= 0 && type <= 20)
            alive->addPictureOfType(type);
    };
    if (menuHook)
        menuHook(menu, chosen);
    else
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(addButton.get()), chosen);
}

void MetaImageEditor::addPictureOfType(int type)
{
    ui::NativeFileChooser chooser(tr("Load Image File").toStdString(), files::File(),
                                  std::list<files::FileFilter>{files::FileFilter(tr("PNG Image File").toStdString(), "png"),
                                                               files::FileFilter(tr("JPEG Image File").toStdString(),
                                                                                 std::vector<std::string>{"jpeg", "jpg"})});
    if (!chooser.show(ui::FileChooserMode::openFile, nullptr) || chooser.results.empty())
        return;
    addPictureFile(juce::File(juce::String::fromUTF8(chooser.results.front().c_str())), type);
}

bool MetaImageEditor::addPictureFile(const juce::File& file, int type)
{
    juce::MemoryBlock bytes;
    // The size is known before reading: a file too large for a picture frame
    // is not read at all.
    if (!file.existsAsFile() || file.getSize() > maximumImageFileSize || !file.loadFileAsData(bytes))
    {
        warn();
        return false;
    }
    auto picture = makePicture(bytes.getData(), bytes.getSize(), type, file.getFileNameWithoutExtension());
    if (!picture)
    {
        warn();
        return false;
    }
    pictures.push_back(*picture);
    // The list must know the new row before it can be selected; listeners are told last, when the
    // picture is already in place.
    list->updateContent();
    setCurrentImageIndex(int(pictures.size()) - 1);
    for (auto* listener : listeners)
        listener->onUserChangedValue(this, firstPictureId + type, Variant(*picture));
    return true;
}

void MetaImageEditor::warn()
{
    const auto title = tr("Sorry, an error occurred :(");
    const auto text = tr("Unable to open the image file");
    if (warningHook)
        warningHook(title, text);
    else
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text, tr("OK"), this);
}
} // namespace velk
