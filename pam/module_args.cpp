/*
 * Reads each PAM argument as a bare flag name or as name=value into a local ModuleArgs that starts
 * from the default configuration file and user template, and copies it to *out only once every
 * argument has been accepted, so a refusal leaves *out as it was. An argument named twice keeps
 * its last value. A flag given a value, "config=" with nothing after it, or any other name is
 * refused as unknown, with the argument shown through printable().
 */
#include "module_args.h"

#include "config_file.h"
#include "printable.h"
#include "user_template.h"

namespace karvex_pam {

bool parse_module_args(int argc, const char** argv, ModuleArgs* out, std::string* error) {
    ModuleArgs a;
    a.config = karvex_signin::kDefaultConfigFile;
    a.user_template = karvex_signin::kDefaultUserTemplate;
    for (int i = 0; i < argc; ++i) {
        // A null entry becomes the empty string: it has no '=' and names no flag, so it ends in
        // the unknown-argument error as ''.
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        const auto equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
        bool* flag = name == "try_first_pass"   ? &a.try_first_pass
                     : name == "use_first_pass" ? &a.use_first_pass
                     : name == "forward_pass"   ? &a.forward_pass
                     : name == "nullok"         ? &a.nullok
                     : name == "debug"          ? &a.debug
                                                : nullptr;
        // A flag name written with a value, such as "debug=1", takes none of the branches below
        // and is refused as unknown.
        if (flag != nullptr && equals == std::string::npos) {
            *flag = true;
        } else if (flag == nullptr && equals != std::string::npos && name == "config" &&
                   !value.empty()) {
            a.config = value;
        } else if (flag == nullptr && equals != std::string::npos && name == "user") {
            if (!karvex_signin::user_template_valid(value, error)) return false;
            a.user_template = value;
        } else if (flag == nullptr && equals != std::string::npos && name == "window") {
            // Allowing at most two digits keeps std::stoi from overflowing: "05" gives 5, while
            // "100" or "-1" gives -1, which window_allowed refuses.
            const bool number = !value.empty() && value.size() <= 2 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            const int n = number ? std::stoi(value) : -1;
            if (!karvex_signin::window_allowed(n)) {
                *error = "window must be 0, 2, 5 or 10";
                return false;
            }
            a.window = n;
        } else if (flag == nullptr && equals != std::string::npos && name == "prompt") {
            // Any value is taken here, the empty one included.
            a.prompt = value;
        } else {
            *error = "unknown argument '" + karvex_store::printable(arg) + "'";
            return false;
        }
    }
    *out = a;
    return true;
}

}  // namespace karvex_pam
