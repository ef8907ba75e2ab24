// The real stores the core links: the context must carry our rendered icon, not leave the stock fallback, and the
// page store must carry the generated glyph tables, fonts and notices under the types the page scheme serves.
#include "app/app_context.hpp"
#include "host/schemes.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvel::app {
namespace {

// PNG stores its integers with the highest byte first, so 00 00 00 80 reads as 128. The cast
// matters where char is signed: 0x80 would otherwise extend to a negative number and spoil the
// upper bits. The caller must make sure that four bytes exist from the given position.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(AppIcon, ContextCarriesTheRenderedPng) {
    const auto context = generate_context();
    const std::string& png = context.icon.bytes;
    // The signature takes 8 bytes and the IHDR chunk 25, so 33 bytes cover the fixed reads below:
    // chunk type at 12, width at 16, height at 20.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(png, 16), 128u);
    EXPECT_EQ(big_endian(png, 20), 128u);
}

TEST(AppIcon, EverySizeIsPacked) {
    const auto store = packed_icon_assets();
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const auto png = store.read("/korvel-" + std::to_string(size) + ".png");
        ASSERT_TRUE(png) << size;
        // Reading the width from the image catches a picture packed under another size's name.
        EXPECT_EQ(big_endian(*png, 16), static_cast<std::uint32_t>(size));
    }
}

TEST(PackedPages, CarryTheGeneratedFilesWithTheirTypes) {
    const auto store = packed_page_assets();
    // The opening bytes tie each path to the right kind of content, since a type derived from the
    // path alone says nothing about what was packed.
    const struct {
        const char* path;
        const char* type;
        std::string_view starts;
    } cases[] = {
        {"/icons.js", "text/javascript; charset=utf-8", "// Generated"},
        {"/brands.js", "text/javascript; charset=utf-8", "// Generated"},
        {"/inter-latin-wght-normal.woff2", "font/woff2", "wOF2"},
        {"/inter-cyrillic-wght-normal.woff2", "font/woff2", "wOF2"},
        {"/INTER-LICENSE.txt", "text/plain; charset=utf-8", "Copyright"},
        {"/LUCIDE-LICENSE.txt", "text/plain; charset=utf-8", "ISC License"},
        {"/SIMPLE-ICONS-LICENSE.md", "text/plain; charset=utf-8", "# CC0"},
    };
    for (const auto& c : cases) {
        const auto bytes = store.read(c.path);
        ASSERT_TRUE(bytes) << c.path;
        EXPECT_TRUE(bytes->starts_with(c.starts)) << c.path;
        EXPECT_EQ(host::mime_type_for(c.path), c.type) << c.path;
    }
    EXPECT_FALSE(store.read("/fonts/Gotham-Bold.woff2")) << "the client's fonts are never shipped";
}

} // namespace
} // namespace korvel::app
