/*
 * Checks that ImageLoader picks a decoder from the extension string alone, in any letter case, and
 * returns a bitmap whose size and pixels match the fixture. The bytes themselves are never
 * inspected, so a file under the wrong extension fails in that extension's decoder. An extension
 * with no decoder fails with a plain ziredoro::Exception that quotes it as passed. load also
 * decodes "psd", which supportedExtensions does not list.
 */
#include "dededidid/sprite/compilers/ImageLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/image/ImageFixtures.h"

using namespace ziredoro::dededidid::sprite::compilers;
using ziredoro::platform::Bitmap;
using ziredoro::platform::image::ImageDecodeException;
using namespace ziredoro::test::images;

TEST(ImageLoaderTest, SupportedExtensionsArePngBmpGifInOrder) {
    EXPECT_EQ(ImageLoader::supportedExtensions(), (std::vector<std::string>{"PNG", "BMP", "GIF"}));
    // Only the first pair's name is compared; the other two pairs are checked by count alone.
    ASSERT_EQ(ImageLoader::supportedFormats().size(), 3u);
    EXPECT_EQ(ImageLoader::supportedFormats()[0].first, "PNG");
}

TEST(ImageLoaderTest, ExtensionChoosesTheDecoderInAnyLetterCase) {
    struct Case {
        const char* extension;
        ImageFixture fixture;
    };
    const std::vector<Case> cases = {
        {"png", palettePng()},           {"Png", palettePng()},  {"PNG", palettePng()},
        {"bmp", bmp24()},                {"BmP", bmp32TopDown()},
        {"gif", gifWithTransparency()},  {"GIF", gifWithTransparency()},
        {"psd", psdWithAlpha()},         {"PSD", psdWithAlpha()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        const Bitmap b = ImageLoader::load(c.extension, c.fixture.bytes);
        EXPECT_EQ(b.width(), c.fixture.width);
        EXPECT_EQ(b.height(), c.fixture.height);
        EXPECT_EQ(b.data(), c.fixture.pixels);
    }
}

TEST(ImageLoaderTest, BytesAreNotSniffed) {
    // A BMP file named .png goes to the PNG decoder, which refuses it.
    try {
        ImageLoader::load("png", bmp24().bytes);
        ADD_FAILURE();
    } catch (const ImageDecodeException& e) {
        // The PNG decoder's whole message is pinned; the GIF case below checks only the exception
        // type.
        EXPECT_EQ(e.message().value_or(""), "Failed to decode PNG image: not a PNG file");
    }
    EXPECT_THROW(ImageLoader::load("gif", palettePng().bytes), ImageDecodeException);
}

TEST(ImageLoaderTest, ExtensionWithoutDecoderIsRefusedAsTyped) {
    // Matching is exact after case folding: a leading dot or space is not stripped, "JPEG" is not
    // mapped to anything, and the empty string is refused too.
    for (std::string extension : {"jpg", "", ".png", " png", "JPEG", "tga"}) {
        try {
            ImageLoader::load(extension, palettePng().bytes);
            ADD_FAILURE() << extension;
        } catch (const ImageDecodeException&) {
            // A decode failure here would mean the extension reached a decoder instead of being
            // refused up front.
            ADD_FAILURE() << "decoded with a decoder: " << extension;
        } catch (const ziredoro::Exception& e) {
            EXPECT_EQ(e.message().value_or(""), "File type for extension: '" + extension + "' is not supported");
            // The class name must be the base "Exception", not a subclass.
            EXPECT_STREQ(e.className(), "Exception");
        }
    }
}
