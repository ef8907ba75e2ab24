// The components are loaded from the descriptors that were verified, the web-view component first, and the core's
// needed-library entry binds to that copy.
#include "launcher/core_entry.hpp"
#include "launcher/runtime_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;
using namespace korvel::launcher;

namespace {

std::vector<unsigned char> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Loading : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvel-loading-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The dynamic loader knows a library by the name it was opened under: a later test whose descriptor got the same
    // number would be handed the earlier test's library. Descriptors therefore stay open for the whole program.
    ComponentResult<VerifiedHandle>& keep(ComponentResult<VerifiedHandle> handle) {
        static std::vector<ComponentResult<VerifiedHandle>> kept;
        kept.reserve(16);
        return kept.emplace_back(std::move(handle));
    }

    fs::path folder;
    const std::vector<unsigned char> webview_bytes = read_file(STANDIN_WEBVIEW);
    const std::vector<unsigned char> core_bytes = read_file(STANDIN_CORE);
};

TEST_F(Loading, WebviewComesFirstFromItsVerifiedHandleAndTheCoreBindsToIt) {
    auto& webview = keep(ensure_component(folder / kWebviewComponentName, webview_bytes));
    auto& core = keep(ensure_component(folder / kCoreComponentName, core_bytes));
    ASSERT_TRUE(webview && core);
    auto loaded = load_core(*webview, *core);
    ASSERT_TRUE(loaded) << loaded.error().full_text();

    const auto record = folder / "record";
    fs::create_directory(record);
    ::setenv("KORVEL_TEST_CORE_RECORD", record.c_str(), 1);
    loaded->start();
    const auto text = read_text(record / ("core-" + std::to_string(::getpid()) + ".txt"));
    // The build folder next to the stand-in core holds a copy of the web-view component too: a core that found its
    // library by name would name that file here.
    EXPECT_NE(text.find("webview=" + webview->load_path() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("webview_file=" + (folder / kWebviewComponentName).string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("core=" + core->load_path() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("core_file=" + (folder / kCoreComponentName).string() + "\n"), std::string::npos);
}

TEST_F(Loading, FileRenamedOverTheComponentAfterVerificationIsNotWhatGetsLoaded) {
    auto& webview = keep(ensure_component(folder / kWebviewComponentName, webview_bytes));
    auto& core = keep(ensure_component(folder / kCoreComponentName, core_bytes));
    ASSERT_TRUE(webview && core);

    fs::copy_file(STANDIN_CORE_OTHER, folder / "replacement.so");
    fs::rename(folder / "replacement.so", folder / kCoreComponentName);
    ASSERT_EQ(read_file(folder / kCoreComponentName), read_file(STANDIN_CORE_OTHER));

    auto loaded = load_core(*webview, *core);
    ASSERT_TRUE(loaded) << loaded.error().full_text();
    auto identity = reinterpret_cast<const char* (*)()>(::dlsym(loaded->core, "standin_core_identity"));
    ASSERT_NE(identity, nullptr);
    EXPECT_STREQ(identity(), "core");
}

TEST_F(Loading, CoreWithoutTheEntryPointFailsWithTheLoaderError) {
    // The web-view component exports no entry: loaded in the core's place it must be refused with the loader's text.
    auto& webview = keep(ensure_component(folder / kWebviewComponentName, webview_bytes));
    auto& not_a_core = keep(ensure_component(folder / kCoreComponentName, webview_bytes));
    ASSERT_TRUE(webview && not_a_core);
    auto loaded = load_core(*webview, *not_a_core);
    ASSERT_FALSE(loaded);
    ASSERT_FALSE(loaded.error().causes.empty());
    EXPECT_NE(loaded.error().causes.front().find("ostrel_start"), std::string::npos);
}

} // namespace
