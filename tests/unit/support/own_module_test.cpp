// The module this code is linked into, and sections read from an ELF file that may be anything.
#include "support/own_module.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace korvel::own_module {
namespace {

TEST(OwnModule, IsTheProgramThatHoldsThisCodeWithItsBuildId) {
    const auto module = this_module();
    ASSERT_TRUE(module);
    // The address of a function linked into this code must lie in the module's half-open range:
    // `low` belongs to it, `high` does not.
    const auto self = reinterpret_cast<std::uintptr_t>(&this_module);
    EXPECT_GE(self, module->low);
    EXPECT_LT(self, module->high);
    EXPECT_FALSE(module->build_id.empty());
    EXPECT_TRUE(std::filesystem::equivalent(module->file, "/proc/self/exe"));
    // The program's own sections read from its file.
    const auto comment = read_section(module->file, ".comment", 1 << 20);
    ASSERT_TRUE(comment) << comment.error().message;
    // Finding "GCC" also shows that the section holds at least three bytes, which the size check
    // below relies on.
    EXPECT_NE(comment->find("GCC"), std::string::npos);
    EXPECT_FALSE(read_section(module->file, ".korvel_no_such_section", 1 << 20));
    // A limit of 2 bytes is below the section's size, so the read must fail and not hand back the
    // first two bytes.
    EXPECT_FALSE(read_section(module->file, ".comment", 2));
}

TEST(OwnModule, AFileThatIsNotAWholeElfFileGivesNoSection) {
    korvel::testing::TempDir dir;
    const auto module = this_module();
    ASSERT_TRUE(module);
    // The real program supplies the bytes, so the last two cases begin with a true ELF header and
    // fail only because what that header points to is gone.
    const std::string program = korvel::testing::read_text(module->file);
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"text", "not an ELF file at all, just words"},
        {"the header only", program.substr(0, 64)},
        {"cut before the section headers", program.substr(0, program.size() / 2)},
    };
    for (const auto& [what, bytes] : cases) {
        korvel::testing::write_text(dir / "file", bytes);
        EXPECT_FALSE(read_section(dir.path() / "file", ".comment", 1 << 20)) << what;
    }
}

} // namespace
} // namespace korvel::own_module
