#pragma once
// Work files: what an operation makes on its way to a result (an update download, a profile's staging folder) and
// removes when it ends, unless it is killed. The operation holds its work file (an exclusive lock, released when
// the process ends, a kill included) for as long as it uses it, so a later start can tell what a killed process
// left from what a running one still uses. Host paths.
#include "platform/unique_fd.hpp"
#include "support/result.hpp"

#include <string>

namespace korvel::platform {

// The hold on one work file or folder; it ends with the object or the process.
class WorkHold {
public:
    WorkHold() = default;
    explicit WorkHold(detail::UniqueFd fd) : fd_(std::move(fd)) {}
    [[nodiscard]] bool held() const { return fd_.valid(); }

private:
    detail::UniqueFd fd_;
};

// Holds the folder at `host_path`, opened without following a link.
[[nodiscard]] Result<WorkHold> hold_work_folder(const std::string& host_path);
// Holds the open file `fd` (a new download, say); false when another process holds it.
[[nodiscard]] bool hold_open_file(int fd);

// Removes `name` in `folder` when it is a work file or folder that a process which no longer runs left behind:
// nobody holds it and it last changed before this program was loaded (so a name made in the instant before its
// maker took the hold is never taken). A folder goes with everything in it; a link, at the name or inside, is removed as
// itself, never followed, and nothing is removed when the folder itself is a link. True when it was removed.
bool remove_abandoned(const std::string& folder, const std::string& name);

} // namespace korvel::platform
