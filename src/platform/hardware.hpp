#pragma once
// The computer's hardware figures in the terms the hardware summary asks them: processor times with the meaning
// Windows gives them, installed and available memory, graphics adapters and the space of the volume that holds a
// path. On Linux they come from /proc and /sys, under roots a test can move.
#include "platform/win_path.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace korvel::platform {

// Clock ticks since boot. Kernel time includes idle time, as in Windows' system times.
struct ProcessorTimes {
    std::uint64_t idle = 0;
    std::uint64_t kernel = 0;
    std::uint64_t user = 0;
    friend bool operator==(const ProcessorTimes&, const ProcessorTimes&) = default;
};

struct MemoryStatus {
    std::uint64_t total_bytes = 0;     // usable by the system
    std::uint64_t available_bytes = 0; // available now
    friend bool operator==(const MemoryStatus&, const MemoryStatus&) = default;
};

struct GraphicsAdapter {
    std::string name;
    std::optional<std::uint64_t> dedicated_bytes; // none where the driver tells none
    friend bool operator==(const GraphicsAdapter&, const GraphicsAdapter&) = default;
};

struct VolumeSpace {
    std::string drive; // the path's drive root, "C:\"
    std::uint64_t free_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::optional<bool> ssd; // none without a block device (network, tmpfs, overlay) or when it cannot be told
    friend bool operator==(const VolumeSpace&, const VolumeSpace&) = default;
};

class Hardware {
public:
    virtual ~Hardware() = default;

    [[nodiscard]] Result<ProcessorTimes> processor_times() const { return processor_times_impl(); }
    [[nodiscard]] Result<std::uint64_t> installed_memory_kib() const { return installed_memory_kib_impl(); }
    [[nodiscard]] Result<MemoryStatus> memory_status() const { return memory_status_impl(); }
    // The processor's marketing name as the system describes it; none when it gives none.
    [[nodiscard]] std::optional<std::string> processor_name() const { return processor_name_impl(); }
    // Hardware adapters in the system's order, at most 32; software adapters are left out.
    [[nodiscard]] std::vector<GraphicsAdapter> adapters() const { return adapters_impl(); }
    // The volume that holds a Windows-form drive path.
    [[nodiscard]] Result<VolumeSpace> volume(std::string_view windows_path) const { return volume_impl(windows_path); }

private:
    virtual Result<ProcessorTimes> processor_times_impl() const = 0;
    virtual Result<std::uint64_t> installed_memory_kib_impl() const = 0;
    virtual Result<MemoryStatus> memory_status_impl() const = 0;
    virtual std::optional<std::string> processor_name_impl() const = 0;
    virtual std::vector<GraphicsAdapter> adapters_impl() const = 0;
    virtual Result<VolumeSpace> volume_impl(std::string_view windows_path) const = 0;
};

struct HardwareRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
    // The PCI ID database, first readable one wins.
    std::vector<std::string> pci_ids = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
    // The NVIDIA driver's own tool: its driver puts no memory size in /sys.
    std::string nvidia_smi = "/usr/bin/nvidia-smi";
};

[[nodiscard]] std::unique_ptr<Hardware> make_linux_hardware(DriveMap drives, HardwareRoots roots = {});

namespace detail {

// The readers behind the Linux service, on text and folder trees, so tests can give them fixtures.
[[nodiscard]] Result<ProcessorTimes> parse_processor_times(std::string_view proc_stat);
[[nodiscard]] Result<MemoryStatus> parse_memory_status(std::string_view meminfo);
// Online memory blocks times the block size, else MemTotal.
[[nodiscard]] Result<std::uint64_t> installed_memory_kib(const std::string& sys_root, std::string_view meminfo);
[[nodiscard]] std::optional<std::string> processor_name(std::string_view cpuinfo);
// Each card's dedicated memory is what its driver exposes: amdgpu's mem_info_vram_total, the xe driver's
// tile*/physical_vram_size_bytes, the NVIDIA tool's memory.total; none where nothing tells it.
[[nodiscard]] std::vector<GraphicsAdapter> list_adapters(const HardwareRoots& roots);
// The NVIDIA tool's "pci.bus_id, memory.total" lines (MiB) as bytes by PCI address ("0000:01:00.0").
[[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> nvidia_memory(std::string_view csv);
// "GP106 [GeForce GTX 1060 6GB]" of vendor "NVIDIA Corporation" -> "NVIDIA GeForce GTX 1060 6GB".
[[nodiscard]] std::string marketing_name(std::string_view vendor, std::string_view device);
// Whether the block device (a partition counts as its disk) spins: true for none, so "ssd"; none when unknown.
[[nodiscard]] std::optional<bool> solid_state(const std::string& sys_root, unsigned major, unsigned minor);
// The block device behind an anonymous device number (btrfs and the like), from the mount that carries it.
[[nodiscard]] std::optional<std::string> mount_source(std::string_view mountinfo, unsigned major, unsigned minor);

} // namespace detail
} // namespace korvel::platform
