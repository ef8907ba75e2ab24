#pragma once
// Error reporting as the core's frame sees it: the reporting seams, the consent messages and the page-fault
// prefix, all served by one process-wide Reporting.
#include "app/owners.hpp"

namespace korvel::reports {

class Reporting;

// Builds the process-wide Reporting from the build's settings and registers it.
void register_owner(app::Owners& owners, const app::CoreServices& services);
// Registers the seams, the consent messages and the fault prefix for `reporting`, which outlives the owners.
void register_reporting(app::Owners& owners, Reporting& reporting);

} // namespace korvel::reports
