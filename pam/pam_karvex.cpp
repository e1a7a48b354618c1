// pam_karvex: an auth module that asks for a one-time password and has the
// Karvex engine judge it against the configured token store. The work is
// done by the sign-in library; this file only moves text between libpam
// and it, and maps the outcome to the code a PAM stack acts on. Nothing is
// kept between calls and nothing escapes into the host: every exception
// stops at the entry points.
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "attempt.h"
#include "audit_line.h"
#include "code_shape.h"
#include "config_file.h"
#include "crypto/bytes.h"
#include "module_args.h"
#include "secret_text.h"
#include "signin_store.h"
#include "user_template.h"

namespace karvex_pam {
namespace {

using karvex_signin::Outcome;
using karvex_signin::SecretText;

// Failing open when the store is down is the administrator's choice in the
// stack ([authinfo_unavail=ignore]), never the module's.
int pam_code(Outcome outcome, bool nullok) {
    switch (outcome) {
        case Outcome::kAccepted: return PAM_SUCCESS;
        case Outcome::kNoToken: return nullok ? PAM_IGNORE : PAM_USER_UNKNOWN;
        case Outcome::kBadArgument: return PAM_SERVICE_ERR;
        case Outcome::kConfigUnusable:
        case Outcome::kStoreUnavailable:
        case Outcome::kKeyUnusable:
        case Outcome::kRowRefused:
        case Outcome::kTokenUnreadable: return PAM_AUTHINFO_UNAVAIL;
        case Outcome::kWrongCode:
        case Outcome::kReplay:
        case Outcome::kLocked:
        case Outcome::kBadShape:
        case Outcome::kWriteFailed: break;
    }
    return PAM_AUTH_ERR;
}

std::string item_text(pam_handle_t* pamh, int type) {
    const void* item = nullptr;
    if (pam_get_item(pamh, type, &item) != PAM_SUCCESS || item == nullptr) return "";
    return static_cast<const char*>(item);
}

// With forward_pass the user typed the stack's password and the code in
// one go: the code is the last `digits` characters, and the rest becomes
// the password that the next module (pam_unix use_first_pass) checks.
int split_forwarded(pam_handle_t* pamh, SecretText& typed, int digits, SecretText* code) {
    const size_t n = static_cast<size_t>(digits);
    if (typed.text.size() <= n) {
        code->text = typed.text;
        return PAM_SUCCESS;
    }
    code->text = typed.text.substr(typed.text.size() - n);
    SecretText rest;
    rest.text = typed.text.substr(0, typed.text.size() - n);
    return pam_set_item(pamh, PAM_AUTHTOK, rest.text.c_str());
}

// The code to judge, from the stack or from the user. PAM_SUCCESS, or the
// conversation's failure.
int obtain_code(pam_handle_t* pamh, const ModuleArgs& args, int digits, SecretText* code) {
    SecretText typed;
    if (args.use_first_pass || args.try_first_pass) {
        typed.text = item_text(pamh, PAM_AUTHTOK);
        const int rc = args.forward_pass ? split_forwarded(pamh, typed, digits, code)
                                         : (code->text = typed.text, PAM_SUCCESS);
        if (rc != PAM_SUCCESS || args.use_first_pass ||
            karvex_signin::code_has_shape(code->text, digits))
            return rc;
    }
    char* response = nullptr;
    const int rc = pam_prompt(pamh, PAM_PROMPT_ECHO_OFF, &response, "%s", args.prompt.c_str());
    if (response != nullptr) {
        typed.text = response;
        karv::secure_wipe(response, std::strlen(response));
        std::free(response);
    }
    if (rc != PAM_SUCCESS) return rc;
    if (args.forward_pass) return split_forwarded(pamh, typed, digits, code);
    code->text = typed.text;
    return PAM_SUCCESS;
}

class Attempt {
  public:
    explicit Attempt(pam_handle_t* pamh) : pamh_(pamh) {
        record_.service = item_text(pamh, PAM_SERVICE);
        record_.rhost = item_text(pamh, PAM_RHOST);
    }

    int run(int argc, const char** argv) {
        std::string error;
        if (!parse_module_args(argc, argv, &args_, &error)) {
            pam_syslog(pamh_, LOG_ERR, "%s", error.c_str());
            return finish(Outcome::kBadArgument);
        }
        const char* user = nullptr;
        const int rc = pam_get_user(pamh_, &user, nullptr);
        if (rc != PAM_SUCCESS || user == nullptr || user[0] == '\0')
            return rc == PAM_SUCCESS ? PAM_USER_UNKNOWN : rc;
        const auto row_key = karvex_signin::row_key_for(args_.user_template, user);
        record_.user = row_key.value_or(user);
        if (!row_key) return finish(Outcome::kBadArgument);
        const auto config = karvex_signin::read_config_file(args_.config, &error);
        if (!config) {
            pam_syslog(pamh_, LOG_ERR, "configuration file %s", error.c_str());
            return finish(Outcome::kConfigUnusable);
        }
        record_.store = karvex_signin::store_kind(config->db);
        // With nullok a user who has no token yet is not asked for a code.
        if (args_.nullok) {
            const auto found = karvex_signin::timed(
                &record_, [&] { return karvex_signin::find_token(*config, *row_key); });
            if (found.outcome != Outcome::kAccepted) return finish(found);
        }
        SecretText code;
        const int conversation = obtain_code(pamh_, args_, config->digits, &code);
        if (conversation != PAM_SUCCESS) {
            if (args_.debug)
                pam_syslog(pamh_, LOG_DEBUG, "no code: %s", pam_strerror(pamh_, conversation));
            return conversation;
        }
        const int window = args_.window.value_or(config->window);
        return finish(karvex_signin::judge_code(*config, *row_key, code.text, window, &record_));
    }

  private:
    int finish(const karvex_signin::SigninAnswer& answer) {
        record_.failures_left = answer.failures_left;
        if (!answer.detail.empty() &&
            (args_.debug ||
             std::strcmp(karvex_signin::outcome_result(answer.outcome), "error") == 0))
            pam_syslog(pamh_, LOG_ERR, "%s", answer.detail.c_str());
        return finish(answer.outcome);
    }

    int finish(Outcome outcome) {
        record_.outcome = outcome;
        const std::string line = karvex_signin::audit_line(record_);
        pam_syslog(pamh_, karvex_signin::audit_priority(outcome), "%s", line.c_str());
        return pam_code(outcome, args_.nullok);
    }

    pam_handle_t* pamh_;
    ModuleArgs args_;
    karvex_signin::AuditRecord record_;
};

}  // namespace
}  // namespace karvex_pam

// The module's only exported symbols (everything else is hidden, and the
// version script says so once more).
#define KARVEX_PAM_EXPORT extern "C" __attribute__((visibility("default")))

KARVEX_PAM_EXPORT int pam_sm_authenticate(pam_handle_t* pamh, int, int argc, const char** argv) {
    try {
        return karvex_pam::Attempt(pamh).run(argc, argv);
    } catch (const std::bad_alloc&) {
        return PAM_BUF_ERR;
    } catch (...) {
        return PAM_SERVICE_ERR;
    }
}

KARVEX_PAM_EXPORT int pam_sm_setcred(pam_handle_t*, int, int, const char**) {
    return PAM_SUCCESS;
}
