#include "platform/bounded_run.hpp"
#include "platform/hardware.hpp"
#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace korvel::platform {
namespace {

constexpr const char* kNoProcessorTimes = "Не удалось прочитать загрузку процессора";
constexpr const char* kNoMemory = "Не удалось прочитать сведения о памяти";
constexpr const char* kNoVolume = "Не удалось прочитать сведения о диске";

// /proc and /sys files report no size; anything beyond this is not one of the files read here.
constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxAdapters = 32;
constexpr std::uint64_t kNvidiaVendor = 0x10de;
// The NVIDIA tool may hang on a wedged driver: past this the card's memory is unknown, as for ping.
constexpr std::chrono::milliseconds kToolDeadline{5000};
constexpr std::size_t kToolOutputLimit = 64 * 1024;

// Reads until end of file instead of asking for a size, because these files report none. A file of
// exactly `limit` bytes is accepted; one byte more ends the loop and gives none, so callers never
// see a cut-off text.
std::optional<std::string> read_file(const std::string& path, std::size_t limit = kMaxFileBytes) {
    // O_NONBLOCK keeps the open from hanging when the path turns out to be a FIFO; the S_ISREG
    // check below then rejects it.
    detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string out;
    char buffer[65536];
    while (out.size() <= limit) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is no failure, so the read
        // is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// Returns a view into the same buffer, valid only as long as the caller's text. Line ends are
// stripped at the back only, which is where sysfs values carry their newline.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Calls f with each line, without its newline, until f returns false. A last line without a
// newline is still delivered, and a trailing newline does not produce an extra empty line.
template <class F> void each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (!f(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// Strict parse: the whole trimmed text must be digits of the base. "12a", "-1", an empty text and
// a value beyond 64 bits all give none, and callers rely on this to filter file names as well as
// values.
std::optional<std::uint64_t> number(std::string_view text, int base = 10) {
    text = trim(text);
    // from_chars does not accept a 0x prefix, but sysfs writes PCI ids with one, as in "0x10de".
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// meminfo's "Name:   1234 kB" in bytes.
std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view name) {
    std::optional<std::uint64_t> out;
    each_line(meminfo, [&](std::string_view line) {
        // The colon must follow the name directly, so a longer field name that merely begins with
        // `name` does not match.
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') return true;
        auto rest = trim(line.substr(name.size() + 1));
        if (rest.ends_with("kB")) rest = trim(rest.substr(0, rest.size() - 2));
        // The division guards the multiplication against overflow. "MemTotal: 16384 kB" gives
        // 16384 * 1024 = 16777216 bytes.
        if (auto kib = number(rest); kib && *kib <= UINT64_MAX / 1024) out = *kib * 1024;
        // The first line with this name decides, even if its number could not be parsed.
        return false;
    });
    return out;
}

bool is_pci_address(std::string_view name) {
    // dddd:bb:dd.f
    if (name.size() != 12 || name[4] != ':' || name[7] != ':' || name[10] != '.') return false;
    // These are the nine digit positions left between the separators, as in "0000:01:00.0".
    for (std::size_t i : {0U, 1U, 2U, 3U, 5U, 6U, 8U, 9U, 11U})
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Fills the four digits from the right, so 0x2 becomes "0002". Bits above the lowest 16 are
// dropped. The lower case matters, because pci_name compares the result with the database text
// byte by byte.
std::string lower_hex4(std::uint64_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kHex[value & 15];
        value >>= 4;
    }
    return out;
}

// Vendor and device names from the PCI ID database.
std::optional<std::string> pci_name(const std::vector<std::string>& databases, std::uint64_t vendor,
                                    std::uint64_t device) {
    // The first database that can be read settles the answer; later paths are tried only when
    // earlier ones cannot be read, not when the vendor is absent.
    for (const auto& path : databases) {
        auto text = read_file(path, 64 * 1024 * 1024);
        if (!text) continue;
        const std::string vendor_id = lower_hex4(vendor);
        const std::string device_id = lower_hex4(device);
        std::optional<std::string> vendor_name;
        std::optional<std::string> device_name;
        each_line(*text, [&](std::string_view line) {
            if (line.empty() || line.front() == '#') return true;
            // Indentation carries the structure: a vendor line has no tab, its devices have one
            // tab, and subsystem lines below them have two.
            if (line.front() != '\t') {
                if (vendor_name) return false; // past our vendor's devices
                // In "10de  NVIDIA Corporation" the id takes columns 0 to 3, two spaces follow,
                // and the name starts at column 6. A device line is shifted by its leading tab, so
                // there the name starts at 7.
                if (line.starts_with(vendor_id) && line.size() > 6 && line.substr(4, 2) == "  ")
                    vendor_name = std::string(trim(line.substr(6)));
                return true;
            }
            // Until the vendor has been found, device lines are ignored, since the same device id
            // can occur under several vendors. The size test comes first because it makes reading
            // line[1] valid.
            if (vendor_name && line.size() > 7 && line[1] != '\t' && line.substr(1, 4) == device_id &&
                line.substr(5, 2) == "  ") {
                device_name = std::string(trim(line.substr(7)));
                return false;
            }
            return true;
        });
        if (!vendor_name) return std::nullopt;
        // A known vendor with an unknown device still gives a usable name.
        if (!device_name) return *vendor_name;
        return detail::marketing_name(*vendor_name, *device_name);
    }
    return std::nullopt;
}

// What the card's driver tells of its dedicated memory in /sys.
std::optional<std::uint64_t> driver_memory(const std::string& device) {
    if (auto amdgpu = read_file(device + "/mem_info_vram_total", 64)) {
        if (auto bytes = number(trim(*amdgpu)); bytes && *bytes > 0) return bytes;
    }
    std::optional<std::uint64_t> tiles;
    std::error_code error;
    for (std::filesystem::directory_iterator it(device, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (!name.starts_with("tile") || !number(std::string_view(name).substr(4))) continue;
        const auto size = read_file((it->path() / "physical_vram_size_bytes").string(), 64);
        const auto bytes = size ? number(trim(*size)) : std::nullopt;
        if (bytes && *bytes > 0) tiles = tiles.value_or(0) + *bytes;
    }
    return tiles;
}

// Asks the driver's own information file, found by PCI address. An empty model counts as none, so
// list_adapters goes on to the PCI database.
std::optional<std::string> nvidia_model(const std::string& proc_root, const std::string& address) {
    auto text = read_file(proc_root + "/driver/nvidia/gpus/" + address + "/information", 64 * 1024);
    if (!text) return std::nullopt;
    std::optional<std::string> out;
    each_line(*text, [&](std::string_view line) {
        if (!line.starts_with("Model:")) return true;
        const auto model = trim(line.substr(6));
        if (!model.empty()) out = std::string(model);
        return false;
    });
    return out;
}

class LinuxHardware final : public Hardware {
public:
    LinuxHardware(DriveMap drives, HardwareRoots roots) : drives_(std::move(drives)), roots_(std::move(roots)) {}

private:
    DriveMap drives_;
    HardwareRoots roots_;

    Result<ProcessorTimes> processor_times_impl() const override {
        auto text = read_file(roots_.proc + "/stat");
        if (!text) return fail(kNoProcessorTimes, roots_.proc + "/stat");
        return detail::parse_processor_times(*text);
    }
    Result<std::uint64_t> installed_memory_kib_impl() const override {
        auto text = read_file(roots_.proc + "/meminfo");
        // A missing meminfo is not an error yet: the memory blocks in sysfs may answer alone, and
        // meminfo is just the fallback.
        return detail::installed_memory_kib(roots_.sys, text ? *text : std::string());
    }
    Result<MemoryStatus> memory_status_impl() const override {
        auto text = read_file(roots_.proc + "/meminfo");
        if (!text) return fail(kNoMemory, roots_.proc + "/meminfo");
        return detail::parse_memory_status(*text);
    }
    std::optional<std::string> processor_name_impl() const override {
        auto text = read_file(roots_.proc + "/cpuinfo");
        return text ? detail::processor_name(*text) : std::nullopt;
    }
    std::vector<GraphicsAdapter> adapters_impl() const override { return detail::list_adapters(roots_); }

    Result<VolumeSpace> volume_impl(std::string_view windows_path) const override {
        // The drive letter is taken from the first character below, so the path form has to be
        // checked before anything else.
        if (!is_drive_path(windows_path)) return fail(kNoVolume, std::string(windows_path));
        auto host = drives_.to_host(windows_path);
        if (!host) return std::unexpected(wrap(host.error(), kNoVolume));
        VolumeSpace out;
        out.drive = {static_cast<char>(std::toupper(static_cast<unsigned char>(windows_path[0]))), ':', '\\'};
        struct statvfs space {};
        if (::statvfs(host->c_str(), &space) != 0) return std::unexpected(system_error(kNoVolume, errno));
        // f_bavail counts the blocks open to unprivileged users, leaving out the file system's
        // reserve. Both counts are in units of f_frsize: 1000 blocks of 4096 bytes are 4096000
        // bytes. The cast widens before multiplying.
        out.free_bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
        out.total_bytes = static_cast<std::uint64_t>(space.f_blocks) * space.f_frsize;
        struct stat info {};
        // From here on just the disk type is open, so a failure returns the sizes already found
        // and leaves `ssd` as it was initialised.
        if (::stat(host->c_str(), &info) != 0) return out;
        unsigned maj = ::major(info.st_dev);
        unsigned min = ::minor(info.st_dev);
        if (maj == 0) {
            // An anonymous device (btrfs, overlay, tmpfs, network): the mount's source names the disk, if any.
            auto mountinfo = read_file(roots_.proc + "/self/mountinfo");
            auto source = mountinfo ? detail::mount_source(*mountinfo, maj, min) : std::nullopt;
            struct stat device {};
            if (!source || ::stat(source->c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) return out;
            // st_rdev is the number of the disk that the node stands for; st_dev would name the
            // file system holding the node.
            maj = ::major(device.st_rdev);
            min = ::minor(device.st_rdev);
        }
        out.ssd = detail::solid_state(roots_.sys, maj, min);
        return out;
    }
};

} // namespace

std::unique_ptr<Hardware> make_linux_hardware(DriveMap drives, HardwareRoots roots) {
    return std::make_unique<LinuxHardware>(std::move(drives), std::move(roots));
}

namespace detail {

// Uses the line that sums up all processors; the space in "cpu " keeps "cpu0" and its siblings
// out. A field that is not a number, or fewer than four fields, makes the whole result an error.
Result<ProcessorTimes> parse_processor_times(std::string_view proc_stat) {
    std::optional<ProcessorTimes> out;
    each_line(proc_stat, [&](std::string_view line) {
        if (!line.starts_with("cpu ")) return true;
        std::vector<std::uint64_t> fields;
        auto rest = line.substr(4);
        while (!(rest = trim(rest)).empty()) {
            const auto end = rest.find(' ');
            auto value = number(rest.substr(0, end));
            if (!value) return false;
            fields.push_back(*value);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end);
        }
        if (fields.size() < 4) return false;
        // Fields missing from a shorter line count as zero, so the indexes up to 7 below are
        // valid.
        fields.resize(std::max<std::size_t>(fields.size(), 8), 0);
        // user nice system idle iowait irq softirq steal; guest time is already counted in user and nice.
        const auto idle = fields[3] + fields[4];
        // The second value includes idle time, so second plus third is the total. For "cpu 100 5
        // 50 800 20 1 2 3" idle is 820, the second is 50 + 1 + 2 + 3 + 820 = 876 and the third
        // 105, together 981.
        out = ProcessorTimes{idle, fields[2] + fields[5] + fields[6] + fields[7] + idle, fields[0] + fields[1]};
        return false;
    });
    if (!out) return fail(kNoProcessorTimes);
    return *out;
}

Result<MemoryStatus> parse_memory_status(std::string_view meminfo) {
    const auto total = meminfo_bytes(meminfo, "MemTotal");
    const auto available = meminfo_bytes(meminfo, "MemAvailable");
    if (!total || !available) return fail(kNoMemory);
    return MemoryStatus{*total, *available};
}

// Counts the memory blocks that are online and multiplies by the block size, because MemTotal
// leaves out what the kernel reserves for itself. MemTotal serves where sysfs gives no usable
// figure.
Result<std::uint64_t> installed_memory_kib(const std::string& sys_root, std::string_view meminfo) {
    const std::string memory = sys_root + "/devices/system/memory";
    if (auto size_text = read_file(memory + "/block_size_bytes", 64)) {
        // The size is hexadecimal without a prefix: "8000000" is 134217728 bytes, so 128 online
        // blocks make 17179869184 bytes, or 16777216 KiB.
        const auto block = number(*size_text, 16);
        std::uint64_t online = 0;
        std::error_code error;
        for (std::filesystem::directory_iterator it(memory, error), end; !error && it != end; it.increment(error)) {
            const auto name = it->path().filename().string();
            // The folder also holds files such as block_size_bytes; just "memory" followed by a
            // plain number is a block.
            if (!name.starts_with("memory") || !number(std::string_view(name).substr(6))) continue;
            if (auto state = read_file(it->path().string() + "/online", 16); state && trim(*state) == "1") ++online;
        }
        if (block && *block > 0 && online > 0 && online <= UINT64_MAX / *block) return online * *block / 1024;
    }
    if (auto total = meminfo_bytes(meminfo, "MemTotal")) return *total / 1024;
    return fail(kNoMemory);
}

std::optional<std::string> processor_name(std::string_view cpuinfo) {
    std::optional<std::string> out;
    each_line(cpuinfo, [&](std::string_view line) {
        const auto colon = line.find(':');
        // The key is padded with a tab before the colon, so it is trimmed before comparing. The
        // first processor's entry decides for the machine.
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "model name") return true;
        const auto name = trim(line.substr(colon + 1));
        if (!name.empty()) out = std::string(name);
        return false;
    });
    return out;
}

// Builds a short display name from two database entries. Vendor "Advanced Micro Devices, Inc.
// [AMD/ATI]" with device "Chip [Board]" becomes "AMD Board"; a device without brackets is used
// whole.
std::string marketing_name(std::string_view vendor, std::string_view device) {
    const auto bracketed = [](std::string_view text) -> std::optional<std::string_view> {
        const auto open = text.find('[');
        const auto close = text.rfind(']');
        // Also rejects "[]" and a closing bracket before the opening one, where the length below
        // would be zero or wrap around.
        if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) return std::nullopt;
        return text.substr(open + 1, close - open - 1);
    };
    // "Advanced Micro Devices, Inc. [AMD/ATI]" is "AMD"; "NVIDIA Corporation" is "NVIDIA".
    std::string_view short_vendor = vendor;
    if (auto inner = bracketed(vendor)) {
        short_vendor = inner->substr(0, inner->find('/'));
    } else {
        short_vendor = vendor.substr(0, vendor.find(' '));
    }
    std::string_view model = device;
    if (auto inner = bracketed(device)) model = *inner;
    // Avoids naming the vendor twice when the model already begins with it.
    if (model.starts_with(short_vendor)) return std::string(model);
    return std::string(short_vendor) + " " + std::string(model);
}

std::vector<GraphicsAdapter> list_adapters(const HardwareRoots& roots) {
    const std::string drm = roots.sys + "/class/drm";
    std::vector<std::pair<std::uint64_t, std::string>> cards;
    std::error_code error;
    for (std::filesystem::directory_iterator it(drm, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        // "card0-HDMI-A-1" is a connector of card0.
        if (!name.starts_with("card")) continue;
        if (auto index = number(std::string_view(name).substr(4))) cards.emplace_back(*index, name);
    }
    std::sort(cards.begin(), cards.end());
    if (cards.size() > kMaxAdapters) cards.resize(kMaxAdapters);
    std::vector<GraphicsAdapter> out;
    std::vector<std::pair<std::size_t, std::string>> nvidia_cards; // without a size from /sys: index, address
    for (const auto& [index, name] : cards) {
        const std::string device = drm + "/" + name + "/device";
        const auto resolved = std::filesystem::canonical(device, error);
        if (error) continue;
        // A card with no PCI device (simpledrm, vkms, vgem) is a software adapter.
        const auto address = resolved.filename().string();
        if (!is_pci_address(address)) continue;
        const auto vendor = read_file(device + "/vendor", 64);
        const auto product = read_file(device + "/device", 64);
        const auto vendor_id = vendor ? number(*vendor, 16) : std::nullopt;
        const auto device_id = product ? number(*product, 16) : std::nullopt;
        if (!vendor_id || !device_id) continue;
        GraphicsAdapter adapter;
        if (auto model = nvidia_model(roots.proc, address)) {
            adapter.name = *model;
        } else if (auto known = pci_name(roots.pci_ids, *vendor_id, *device_id)) {
            adapter.name = *known;
        } else {
            adapter.name = lower_hex4(*vendor_id) + ":" + lower_hex4(*device_id);
        }
        adapter.dedicated_bytes = driver_memory(device);
        if (!adapter.dedicated_bytes && *vendor_id == kNvidiaVendor) nvidia_cards.emplace_back(out.size(), address);
        out.push_back(std::move(adapter));
    }
    if (!nvidia_cards.empty() && ::access(roots.nvidia_smi.c_str(), X_OK) == 0) {
        const auto csv =
            run_bounded({roots.nvidia_smi, "--query-gpu=pci.bus_id,memory.total", "--format=csv,noheader,nounits"},
                        kToolDeadline, kToolOutputLimit);
        const auto sizes = csv ? nvidia_memory(*csv) : decltype(nvidia_memory("")){};
        for (const auto& [index, address] : nvidia_cards)
            for (const auto& [bus, bytes] : sizes)
                if (bus == address) out[index].dedicated_bytes = bytes;
    }
    return out;
}

std::vector<std::pair<std::string, std::uint64_t>> nvidia_memory(std::string_view csv) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    each_line(csv, [&](std::string_view line) {
        const auto comma = line.find(',');
        if (comma == std::string_view::npos) return true;
        std::string bus(trim(line.substr(0, comma)));
        for (auto& c : bus) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The tool writes an eight-digit PCI domain ("00000000:01:00.0"); /sys writes four.
        if (const auto colon = bus.find(':'); colon == 8 && bus.starts_with("0000")) bus.erase(0, 4);
        const auto mebibytes = number(trim(line.substr(comma + 1)));
        if (is_pci_address(bus) && mebibytes && *mebibytes > 0 && *mebibytes < (std::uint64_t{1} << 40))
            out.emplace_back(std::move(bus), *mebibytes * 1048576U);
        return true;
    });
    return out;
}

// Gives true for solid state, false for rotating, and none when sysfs does not say.
std::optional<bool> solid_state(const std::string& sys_root, unsigned major, unsigned minor) {
    const std::string link = sys_root + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    std::error_code error;
    auto device = std::filesystem::canonical(link, error);
    if (error) return std::nullopt;
    // A partition has no queue folder of its own, so the question goes to the disk, which is the
    // parent folder: sda for sda1.
    if (std::filesystem::exists(device / "partition", error)) device = device.parent_path();
    const auto rotational = read_file((device / "queue" / "rotational").string(), 16);
    if (!rotational) return std::nullopt;
    const auto value = trim(*rotational);
    if (value == "0") return true;
    if (value == "1") return false;
    return std::nullopt;
}

// Finds the /dev source of a mount by its device number. Entries with the same number but another
// kind of source are passed over and the search goes on.
std::optional<std::string> mount_source(std::string_view mountinfo, unsigned major, unsigned minor) {
    const std::string wanted = std::to_string(major) + ":" + std::to_string(minor);
    std::optional<std::string> out;
    each_line(mountinfo, [&](std::string_view line) {
        // id parent major:minor root mount-point options [optional fields] - type source super-options
        std::vector<std::string_view> fields;
        std::string_view rest = line;
        while (!(rest = trim(rest)).empty()) {
            const auto end = rest.find(' ');
            fields.push_back(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end);
        }
        if (fields.size() < 3 || fields[2] != wanted) return true;
        // The number of optional fields varies, so the source is counted from the dash. In "36 35
        // 0:35 / /data rw shared:1 - btrfs /dev/sda2 rw" the dash is field 7 and the source field
        // 9.
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (dash == fields.end() || fields.end() - dash < 3) return true;
        const auto source = *(dash + 2);
        if (source.starts_with("/dev/")) out = std::string(source);
        return !out;
    });
    return out;
}

} // namespace detail
} // namespace korvel::platform
