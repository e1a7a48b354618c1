#include "radius.h"

#include "command.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "attempt.h"
#include "audit_line.h"
#include "crypto/bytes.h"
#include "radius_attribute.h"
#include "secret_text.h"
#include "user_template.h"

namespace karvex_cli {
namespace {

using karvex_signin::Outcome;

// The exec module's statuses: its result codes shifted by one, so that 0
// means ok.
constexpr int kRadiusOk = 0;
constexpr int kRadiusReject = 1;
constexpr int kRadiusFail = 2;
constexpr int kRadiusUserlock = 6;
constexpr int kRadiusNotfound = 7;

int radius_status(Outcome outcome) {
    switch (outcome) {
        case Outcome::kAccepted: return kRadiusOk;
        case Outcome::kWrongCode:
        case Outcome::kReplay:
        case Outcome::kBadShape: return kRadiusReject;
        case Outcome::kLocked: return kRadiusUserlock;
        case Outcome::kNoToken: return kRadiusNotfound;
        default: return kRadiusFail;  // judged or not, nothing was accepted
    }
}

// What the user's VPN client shows. A locked account is worth telling (the
// user must call for help, not retry); nothing else is worth an attacker's
// knowing, so an unknown user reads like a wrong password.
const char* reply_message(Outcome outcome) {
    if (outcome == Outcome::kLocked) return "Account locked";
    const int status = radius_status(outcome);
    return status == kRadiusReject || status == kRadiusNotfound ? "Access denied" : nullptr;
}

// FreeRADIUS's worker threads reap every child that has ended, and drop the
// exit status of one the forking thread has not recorded yet: its request
// then fails after a ten-second wait, a spent code rejected. It reads the
// program's output only once it has recorded the child, so the program
// answers with a line on every outcome (an empty one when there is no
// message) and ends only when that line has been read, or after a second
// when the reader of a pipe never reads.
void wait_until_read(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int unread = 0;
    while (ioctl(fd, FIONREAD, &unread) == 0 && unread > 0 &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A string attribute from the environment, unquoted into *out; false when
// present but not a quoted value. The environment's copy is wiped: the
// password is then held in *out alone.
bool take_attribute(const char* name, std::string* out) {
    char* raw = std::getenv(name);
    if (raw == nullptr) return true;
    const bool ok = karvex_signin::radius_string_value(raw, out);
    karv::secure_wipe(raw, std::strlen(raw));
    return ok;
}

std::string nas_address() {
    for (const char* name : {"NAS_IP_ADDRESS", "NAS_IPV6_ADDRESS"})
        if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0')
            return value;
    return "";
}

// Gives up on a store that does not answer within the configured timeout
// (SQLite waits out a lock far longer): the attempt is audited as
// store_unavailable and the process ends, its uncommitted write rolled
// back by the store. The exec module would otherwise kill the program at
// its own timeout, without an audit line.
class Deadline {
  public:
    template <typename OnExpiry>
    Deadline(int seconds, OnExpiry on_expiry)
        : watcher_([this, seconds, on_expiry]() mutable {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return met_; })) {
                  on_expiry();  // still holding the lock: the attempt cannot finish meanwhile
                  _exit(kRadiusFail);
              }
          }) {}
    ~Deadline() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            met_ = true;
        }
        done_.notify_one();
        watcher_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool met_ = false;
    std::thread watcher_;  // last: started once the members it uses exist
};

class RadiusAttempt {
  public:
    explicit RadiusAttempt(bool verbose)
        : verbose_(verbose), sink_(karvex_signin::syslog_sink(verbose)) {
        record_.service = "radius";
        record_.rhost = nas_address();
    }

    int run(const ToolConfig& tool) {
        // Both attributes are taken first, so the password leaves the
        // environment whatever happens next.
        std::string user;
        karvex_signin::SecretText password;
        const bool user_quoted = take_attribute("USER_NAME", &user);
        const bool password_quoted = take_attribute("USER_PASSWORD", &password.text);
        record_.user = user;
        if (!tool.error.empty()) return finish(Outcome::kConfigUnusable, tool.error);
        if (!tool.file)
            return finish(Outcome::kConfigUnusable, "no configuration file: give --config FILE");
        if (!user_quoted || !password_quoted)
            return finish(Outcome::kBadArgument,
                          "USER_NAME or USER_PASSWORD is not a quoted value: the exec module "
                          "needs shell_escape = yes");
        const auto row_key = karvex_signin::row_key_for(karvex_signin::kDefaultUserTemplate, user);
        if (!row_key) return finish(Outcome::kNoToken, "");
        const karvex_signin::SigninConfig& config = *tool.file;
        const auto start = std::chrono::steady_clock::now();
        karvex_signin::SigninAnswer answer;
        {
            // The deadline audits from a copy of the record: the attempt
            // goes on writing its own meanwhile.
            const Deadline deadline(config.timeout, [&, record = record_]() mutable {
                record.store = karvex_signin::store_kind(config.db);
                record.ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
                finish(record, Outcome::kStoreUnavailable,
                       "the store did not answer within " + std::to_string(config.timeout) + " s");
            });
            answer =
                karvex_signin::judge_code(config, *row_key, password.text, config.window, &record_);
        }
        return finish(record_, answer.outcome, answer.detail);
    }

  private:
    int finish(Outcome outcome, const std::string& detail) {
        return finish(record_, outcome, detail);
    }

    int finish(karvex_signin::AuditRecord& record, Outcome outcome, const std::string& detail) {
        record.outcome = outcome;
        if (!detail.empty() && std::strcmp(karvex_signin::outcome_result(outcome), "error") == 0) {
            syslog(LOG_AUTHPRIV | LOG_ERR, "%s", detail.c_str());
            if (verbose_) std::cerr << "karvex: " << detail << "\n";
        }
        sink_(outcome, karvex_signin::audit_line(record));
        if (const char* message = reply_message(outcome))
            std::cout << "Reply-Message = \"" << message << "\"";
        std::cout << std::endl;
        wait_until_read(STDOUT_FILENO);
        return radius_status(outcome);
    }

    bool verbose_;
    karvex_signin::AuditSink sink_;
    karvex_signin::AuditRecord record_;
};

}  // namespace

int run_radius(const ToolConfig& config, bool verbose) {
    return RadiusAttempt(verbose).run(config);
}

// Run by FreeRADIUS's exec module: everything it needs comes from the
// environment and the configuration file.
Run declare_radius(CLI::App&, const ToolConfig&) {
    return [](const Globals& g) { return run_radius(g.config, g.verbose); };
}

}  // namespace karvex_cli
