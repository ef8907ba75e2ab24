#pragma once
// Error reporting as the core's frame sees it: the reporting seams, the consent messages and the page-fault
// prefix, all served by one process-wide Reporting.
#include "app/owners.hpp"

namespace korvel::reports {

void register_owner(app::Owners& owners, const app::CoreServices& services);

} // namespace korvel::reports
