// The one audit line of a sign-in attempt, the same from every front end:
//
//   op=verify result=reject reason=wrong_code user=alice service=sshd
//   rhost=192.0.2.7 failures_left=9 store=sqlite ms=3
//
// (on one line). Fields in that order; a value that is absent is "-". A
// value made only of letters, digits and ._@:/+- is written as it is; any
// other (a space, '=', a quote, a control character, "-" itself) is written
// in double quotes, with control characters, invalid UTF-8, the backslash
// and the double quote as \xNN, so a user name cannot end its field or add
// one. Never the password or token data: the record has no place for them.
#pragma once

#include <functional>
#include <string>

#include "outcome.h"

namespace karvex_signin {

struct AuditRecord {
    std::string op = "verify";
    Outcome outcome = Outcome::kAccepted;
    std::string user;        // the row key the attempt was for
    std::string service;     // the PAM service, or the tool's command
    std::string rhost;       // where the user signs in from, if known
    int failures_left = -1;  // -1: unknown (the token was not read)
    std::string store;       // "sqlite", "postgresql", or empty
    long ms = -1;            // -1: not measured
};

std::string audit_line(const AuditRecord& record);

// Where a front end sends its lines: pam_syslog for the PAM module, syslog
// (and standard error with --verbose) for the tool.
using AuditSink = std::function<void(Outcome outcome, const std::string& line)>;

// The tool's sink: syslog, facility authpriv, under the program's name;
// also on standard error when verbose.
AuditSink syslog_sink(bool verbose);

// failures_left for the audit line: how many failures version 2 token
// data still allows; -1 when it does not open or keeps no count.
int failures_left_of(const std::string& token_data);

// The syslog priority of an outcome: accepted info, rejected notice, an
// error err.
int audit_priority(Outcome outcome);

}  // namespace karvex_signin
