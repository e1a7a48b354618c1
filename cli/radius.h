// karvex radius: the program FreeRADIUS's exec module runs for one PAP
// Access-Request (wait = yes, input_pairs = request, output_pairs = reply,
// shell_escape = yes). The user name and password come from the request's
// attributes in the environment (USER_NAME, USER_PASSWORD), never from
// arguments; the NAS's address (NAS_IP_ADDRESS, else NAS_IPV6_ADDRESS)
// goes on the audit line as rhost, with service=radius. Settings come from
// the configuration file alone. The exit status is the module's result, as
// the exec module maps it: 0 accepted; 1 a wrong password, a replay or one
// of the wrong shape (reject); 6 locked (userlock); 7 no token for the user
// (notfound); 2 the store, a key or the configuration unusable (fail).
// On a reject or a lock a Reply-Message attribute goes to standard output
// for the reply: "Access denied" or "Account locked", nothing more.
#pragma once

#include "config_defaults.h"

namespace karvex_cli {

// verbose: the audit line on standard error too (freeradius -X shows it).
int run_radius(const ToolConfig& config, bool verbose);

}  // namespace karvex_cli
