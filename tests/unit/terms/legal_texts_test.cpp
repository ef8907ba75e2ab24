/*
 * Checks the legal texts in two ways: the copies built into the program must equal the files byte
 * for byte, and the files must keep a fixed block form. The files are read from the folder named
 * by KORVEL_LEGAL_DIR, so the test run has to set that variable. legal_file reads the raw bytes,
 * and split_blocks cuts them at empty lines for the checks of form.
 */
#include "terms/acceptance.hpp"
#include "terms/legal_texts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvel::terms {
namespace {

// A missing variable or file is recorded as a failure but the function goes on, since ASSERT
// cannot be used where a value is returned. The fallback to "." keeps a null pointer out of the
// path.
std::string legal_file(const std::string& name) {
    const char* dir = std::getenv("KORVEL_LEGAL_DIR");
    EXPECT_NE(dir, nullptr);
    // Binary mode keeps carriage returns visible on systems that translate line ends; the checks
    // for them below depend on it.
    std::ifstream in(std::filesystem::path(dir ? dir : ".") / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

// "a\n\nb" gives "a" and "b"; text without an empty line gives one block, even when it is empty.
// With three line ends the third stays at the front of the next block.
std::vector<std::string> split_blocks(const std::string& text) {
    std::vector<std::string> blocks;
    std::size_t start = 0;
    // start may equal the size when the text ends with an empty line; the last block is then empty
    // instead of lost.
    while (start <= text.size()) {
        const auto end = text.find("\n\n", start);
        blocks.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return blocks;
}

TEST(LegalTexts, TheCoreCarriesTheSameBytesAsThePageAssets) {
    EXPECT_EQ(builtin_terms_text(), legal_file("terms.txt"));
    EXPECT_EQ(builtin_reports_text(), legal_file("reports.txt"));
    // Acceptance is tied to the text by this hash, so equal hashes mean that accepting one copy
    // holds for the other.
    EXPECT_EQ(acceptance_hash(builtin_terms_text()), acceptance_hash(legal_file("terms.txt")));
    // One NUL follows the text outside its view, for callers that need a C string.
    EXPECT_EQ(builtin_terms_text().data()[builtin_terms_text().size()], '\0');
}

TEST(LegalTexts, HaveTheBlockFormWithTitleAndRevision) {
    struct Doc {
        const char* file;
        const char* title;
        const char* revision;
    };
    const Doc docs[] = {
        {"terms.txt", "Пользовательское соглашение", "Редакция 2"},
        {"privacy.txt", "Политика конфиденциальности", "Редакция 4"},
        {"rights.txt", "Права на материалы", "Редакция 1"},
        {"reports.txt", "Согласие на отправку отчётов об ошибках", "Редакция 3"},
    };
    for (const auto& doc : docs) {
        const auto text = legal_file(doc.file);
        SCOPED_TRACE(doc.file);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_EQ(text.find("\n\n\n"), std::string::npos) << "blocks are separated by exactly one empty line";
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        EXPECT_NE(text[text.size() - 2], '\n');
        // The final line end is cut off first. Otherwise a lone heading at the end of the file
        // would still contain a line end and pass the check for a body.
        const auto blocks = split_blocks(text.substr(0, text.size() - 1));
        ASSERT_GE(blocks.size(), 3u);
        EXPECT_EQ(blocks.front(), std::string(doc.title) + "\n" + doc.revision);
        for (const auto& block : blocks) {
            EXPECT_NE(block.find('\n'), std::string::npos) << "a heading without a body: " << block;
            EXPECT_NE(block.front(), ' ') << block;
        }
    }
}

// A case-sensitive search for each name; notices for components outside this list are not checked.
TEST(LegalTexts, LicenceNoticesAreLfOnlyAndNameTheComponents) {
    const auto text = legal_file("licenses.txt");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    for (const char* component :
         {"GLib", "GTK", "WebKitGTK", "Boost", "OpenSSL", "libcurl", "PCRE2", "Brotli", "libX11", "WebView2Loader"})
        EXPECT_NE(text.find(component), std::string::npos) << component;
}

} // namespace
} // namespace korvel::terms
