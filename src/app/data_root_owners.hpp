#pragma once
// Plugs the data root, the web-view profile, the navigation filter, the
// settings transfer (`legacy`) and the crash guard into the core's frame.
#include "app/owners.hpp"

namespace korvel::app {

// Registers, into `owners`: the data root and the profile for the window setup,
// the main window's navigation filter, the `legacy` command, and the crash
// guard's start-up decision, reset and exit clearing. The unclean exit report
// is recorded through `owners.reporting.record_unclean_exit` when a report
// store has registered it by the time of the start-up decision; otherwise that
// step is skipped.
void register_data_root_owners(Owners& owners, const CoreServices& services);

} // namespace korvel::app
