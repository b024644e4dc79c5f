/*
 * Turns font bytes from memory, from disk or from the program itself into JUCE typefaces.
 * loadSharedTypeface and notoSansCjk go through typefaceFromFile, which limits the size and reads
 * the whole file, and then typefaceFromMemory, which gives null unless isFontData accepts the
 * bytes. The two Roboto functions hand their embedded data straight to JUCE without that check.
 */
#include "ui/themes/Typefaces.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>

namespace velk::embedded
{
extern const unsigned char RobotoRegular[];
extern const std::size_t RobotoRegular_size;
extern const unsigned char RobotoBold[];
extern const std::size_t RobotoBold_size;
extern const unsigned char RobotoCopyright[];
extern const std::size_t RobotoCopyright_size;
extern const unsigned char ApacheLicence[];
extern const std::size_t ApacheLicence_size;
} // namespace velk::embedded

namespace velk::typefaces
{
bool isFontData(const void* data, std::size_t size)
{
    if (data == nullptr || size == 0 || size > std::size_t(maxFontFileSize))
        return false;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    // The conditions run from left to right, so the face is not read unless it opened. A font
    // without a Unicode character map is rejected.
    FT_Face face = nullptr;
    // JUCE's typeface also needs a character map (it takes the first one
    // unchecked when there is no Unicode map) and a positive line height (it
    // divides by it).
    const bool ok = FT_New_Memory_Face(library, static_cast<const FT_Byte*>(data), FT_Long(size), 0, &face) == 0
                    && face != nullptr && face->num_glyphs > 0 && face->num_charmaps > 0
                    && FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0 && face->ascender - face->descender > 0;
    // The face goes before the library, because closing the library destroys its faces as well.
    if (face != nullptr)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}

juce::Typeface::Ptr typefaceFromMemory(const void* data, std::size_t size)
{
    if (!isFontData(data, size))
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(data, size);
}

juce::Typeface::Ptr typefaceFromFile(const juce::File& file)
{
    if (!file.existsAsFile())
        return nullptr;
    const auto length = file.getSize();
    // Checked before the buffer is allocated; the limit also has to keep the length within an int
    // for the read below.
    if (length <= 0 || length > maxFontFileSize)
        return nullptr;
    juce::FileInputStream in(file);
    // A file whose length has changed since it was measured is refused, as is a short read below.
    if (!in.openedOk() || in.getTotalLength() != length)
        return nullptr;
    juce::MemoryBlock bytes(size_t(length), true);
    if (in.read(bytes.getData(), int(length)) != int(length))
        return nullptr;
    return typefaceFromMemory(bytes.getData(), bytes.getSize());
}

std::vector<juce::File> sharedTypefaceFolders()
{
    std::vector<juce::File> roots;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A variable that is unset, empty or relative leads to .local/share in the home folder.
    if (dataHome != nullptr && juce::File::isAbsolutePath(dataHome))
        roots.emplace_back(dataHome);
    else
        roots.push_back(juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share"));
    roots.emplace_back("/usr/local/share");
    roots.emplace_back("/usr/share");
    std::vector<juce::File> folders;
    for (const auto& root : roots)
        folders.push_back(root.getChildFile("Velk Digital").getChildFile("Typefaces"));
    return folders;
}

juce::Typeface::Ptr loadSharedTypeface(const juce::String& fileName)
{
    // The user's folder comes first, then /usr/local/share, then /usr/share. A missing or rejected
    // file is passed over, so a broken copy does not hide a good one further on.
    for (const auto& folder : sharedTypefaceFolders())
        if (auto face = typefaceFromFile(folder.getChildFile(fileName)))
            return face;
    return nullptr;
}

juce::Typeface::Ptr robotoRegular()
{
    return juce::Typeface::createSystemTypefaceFor(embedded::RobotoRegular, embedded::RobotoRegular_size);
}

juce::Typeface::Ptr robotoBold()
{
    return juce::Typeface::createSystemTypefaceFor(embedded::RobotoBold, embedded::RobotoBold_size);
}

juce::Typeface::Ptr notoSansCjk(bool bold)
{
    // Null when the system has no such file at this path.
    return typefaceFromFile(juce::File(bold ? "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"
                                            : "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"));
}

std::string_view robotoLicence()
{
    // Joined on the first call and kept, since the returned view only points into it.
    static const std::string text =
        std::string(reinterpret_cast<const char*>(embedded::RobotoCopyright), embedded::RobotoCopyright_size) + "\n"
        + std::string(reinterpret_cast<const char*>(embedded::ApacheLicence), embedded::ApacheLicence_size);
    return text;
}
} // namespace velk::typefaces
