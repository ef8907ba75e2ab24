#pragma once
// Terms acceptance as the core's frame sees it: the gate rule, the start-up reader of the acceptance flag and the
// `agreement` command.
#include "app/owners.hpp"

namespace korvel::terms {

void register_owner(app::Owners& owners, const app::CoreServices& services);

} // namespace korvel::terms
