// korvel_asset_packer <folder> <output prefix> <function> <symbol>: packs every file under the folder into
// <prefix>.bin (the brotli streams), <prefix>.cpp (the table and the function that returns the store) and
// <prefix>.hpp (its declaration). Run by the build; see tools/pack_assets.cmake.
#include "asset_packing.hpp"

#include <cstdio>
#include <fstream>

namespace {

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: korvel_asset_packer <folder> <output prefix> <function> <symbol>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string prefix = argv[2];
    auto files = korvel::tools::read_folder(folder);
    if (!files) {
        std::fprintf(stderr, "korvel_asset_packer: %s\n", files.error().full_text().c_str());
        return 1;
    }
    auto pack = korvel::tools::pack_files(std::move(*files));
    if (!pack) {
        std::fprintf(stderr, "korvel_asset_packer: %s\n", pack.error().full_text().c_str());
        return 1;
    }
    const auto blob = std::filesystem::absolute(prefix + ".bin");
    if (!write_file(blob.string(), pack->data) ||
        !write_file(prefix + ".cpp", korvel::tools::generated_source(*pack, argv[3], argv[4], blob)) ||
        !write_file(prefix + ".hpp", korvel::tools::generated_header(argv[3]))) {
        std::fprintf(stderr, "korvel_asset_packer: cannot write %s.*\n", prefix.c_str());
        return 1;
    }
    return 0;
}
