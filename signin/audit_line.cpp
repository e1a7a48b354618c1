#include "audit_line.h"

#include <syslog.h>

#include <cstdio>

#include "printable.h"
#include "token_reader.h"

namespace karvex_signin {
namespace {

bool plain(const std::string& value) {
    if (value.empty() || value == "-") return false;
    for (const char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '@' || c == ':' ||
                        c == '/' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

void field(std::string& line, const char* name, const std::string& value, bool absent = false) {
    if (!line.empty()) line += ' ';
    line += name;
    line += '=';
    if (absent) {
        line += '-';
    } else if (plain(value)) {
        line += value;
    } else {
        // printable() turns controls, invalid UTF-8 and the backslash into
        // \xNN; the quote is added here, so the quoted value cannot end early.
        line += '"';
        for (const char c : karvex_store::printable(value))
            line += c == '"' ? "\\x22" : std::string(1, c);
        line += '"';
    }
}

}  // namespace

std::string audit_line(const AuditRecord& r) {
    std::string line;
    field(line, "op", r.op);
    field(line, "result", outcome_result(r.outcome));
    field(line, "reason", outcome_reason(r.outcome));
    field(line, "user", r.user, r.user.empty());
    field(line, "service", r.service, r.service.empty());
    field(line, "rhost", r.rhost, r.rhost.empty());
    field(line, "failures_left", std::to_string(r.failures_left), r.failures_left < 0);
    field(line, "store", r.store, r.store.empty());
    field(line, "ms", std::to_string(r.ms), r.ms < 0);
    return line;
}

int failures_left_of(const std::string& token_data) {
    karv::TokenFields fields;
    int left = -1;
    if (!token_data.empty() && karv::token_read(token_data.c_str(), &fields) && fields.version == 2)
        left = fields.failures_left;
    karv::token_fields_wipe(&fields);
    return left;
}

int audit_priority(Outcome outcome) {
    if (outcome == Outcome::kAccepted) return LOG_INFO;
    return std::string(outcome_result(outcome)) == "error" ? LOG_ERR : LOG_NOTICE;
}

AuditSink syslog_sink(bool verbose) {
    return [verbose](Outcome outcome, const std::string& line) {
        syslog(LOG_AUTHPRIV | audit_priority(outcome), "%s", line.c_str());
        // stdio, not iostream: this file is linked into the PAM module too,
        // and a C++ stream here would set up the streams in every host
        // process that loads it.
        if (verbose) std::fprintf(stderr, "karvex: %s\n", line.c_str());
    };
}

}  // namespace karvex_signin
