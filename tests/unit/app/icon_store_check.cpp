// The real icon store the core links: the context must carry our rendered icon, not leave the stock fallback.
#include "app/app_context.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvel::app {
namespace {

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(AppIcon, ContextCarriesTheRenderedPng) {
    const auto context = generate_context();
    const std::string& png = context.icon.bytes;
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
        EXPECT_EQ(big_endian(*png, 16), static_cast<std::uint32_t>(size));
    }
}

} // namespace
} // namespace korvel::app
