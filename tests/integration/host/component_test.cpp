// The component as the launcher and the core meet it: the file is korvel_webview.so, its soname is the same
// name, and it exports the factory and nothing else of ours.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::filesystem::path kComponent = KORVEL_WEBVIEW_FILE;

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// DT_SONAME of a 64-bit ELF file, read from its section headers.
std::string soname_of(const std::string& elf) {
    if (elf.size() < sizeof(Elf64_Ehdr)) return {};
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(elf.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(elf.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNAMIC) continue;
        const auto& strings = sections[sections[i].sh_link];
        const auto* dynamic = reinterpret_cast<const Elf64_Dyn*>(elf.data() + sections[i].sh_offset);
        for (std::size_t j = 0; j < sections[i].sh_size / sizeof(Elf64_Dyn); ++j)
            if (dynamic[j].d_tag == DT_SONAME) return elf.data() + strings.sh_offset + dynamic[j].d_un.d_val;
    }
    return {};
}

TEST(WebViewComponent, IsNamedAndExportedAsTheLauncherExpects) {
    EXPECT_EQ(kComponent.filename(), "korvel_webview.so");
    EXPECT_EQ(soname_of(read_all(kComponent)), "korvel_webview.so");

    // Never closed: GLib and WebKit leave threads and type registrations behind that unloading would pull away.
    void* handle = dlopen(kComponent.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "_ZN6korvel4host25create_webkit_applicationENS0_18ApplicationOptionsE"), nullptr);
    // Internals stay inside: the token maker and the page-interface script are not reachable from outside.
    EXPECT_EQ(dlsym(handle, "_ZN6korvel4host6webkit9new_tokenB5cxx11Ev"), nullptr);
    EXPECT_EQ(dlsym(handle, "_ZN6korvel4host9page_urlB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
}

} // namespace
