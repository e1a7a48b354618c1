// The sign-in library's text handling: configuration files line by line
// (each refusal names its line), store names that carry a password, user
// templates, the audit line's quoting, and RADIUS attribute values as
// FreeRADIUS's exec module writes them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "audit_line.h"
#include "config_file.h"
#include "radius_attribute.h"
#include "store_name.h"
#include "user_template.h"

namespace karvex_signin {
namespace {

// Every call writes the same path under gtest's temp directory, so each case reads only its own
// text. chmod then sets the permission bits that read_config_file checks.
std::string write_config(const std::string& text, mode_t mode = 0600) {
    const std::string path = ::testing::TempDir() + "karvex-signin-test.conf";
    std::remove(path.c_str());
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
}

// An error reads "PATH: line N: reason", where N counts every line, including comments and blank
// lines.
TEST(ConfigFile, RefusalsNameTheLineAndTheReason) {
    struct Case {
        const char* text;
        const char* error;  // after "PATH: "; "" for accepted
    } cases[] = {
        {"# comment\n\ndb = x.db\nwindow = 5\ndigits = 8\ntimeout = 9\n", ""},
        {"db = x.db\nwindw = 2\n", "line 2: unknown key 'windw'"},
        {"db = x.db\ndb = y.db\n", "line 2: 'db' is given twice"},
        {"window = 3\n", "line 1: window must be 0, 2, 5 or 10"},
        {"window = -2\n", "line 1: window must be 0, 2, 5 or 10"},
        {"digits = 9\n", "line 1: digits must be 5 to 8"},
        {"timeout = 0\n", "line 1: timeout must be 1 to 300 seconds"},
        {"\n\ndb\n", "line 3: expected key = value"},
        {"db =\n", "line 1: db is empty"},
    };
    for (const Case& c : cases) {
        const std::string path = write_config(c.text);
        std::string error;
        const auto config = read_config_file(path, &error);
        // A config is returned exactly when the case expects no error.
        EXPECT_EQ(config.has_value(), c.error[0] == '\0') << c.text;
        if (c.error[0] != '\0') {
            EXPECT_EQ(error, path + ": " + c.error) << c.text;
        }
    }
    std::string error;
    const auto config = read_config_file(
        write_config("db = a b.db\nwindow = 10\ndigits = 7\ntimeout = 30\n"), &error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->db, "a b.db");
    EXPECT_EQ(config->window, 10);
    EXPECT_EQ(config->digits, 7);
    EXPECT_EQ(config->timeout, 30);
}

TEST(ConfigFile, AFileOthersMayChangeOrReadWithAPasswordIsRefused) {
    std::string error;
    // Mode 0620 lets the group write the file, and that alone is enough to refuse it, even though
    // it holds no password.
    EXPECT_FALSE(read_config_file(write_config("db = x.db\n", 0620), &error));
    EXPECT_NE(error.find("writable by anyone but its owner"), std::string::npos);
    const std::string secret = "db = postgresql://k:pw@h/k\n";
    // Group read (0640) is allowed for a name that holds a password. Read by others (0644) is
    // refused, but only when the name holds a password, as the last check shows.
    EXPECT_TRUE(read_config_file(write_config(secret, 0640), &error)) << error;  // group: allowed
    EXPECT_FALSE(read_config_file(write_config(secret, 0644), &error));
    EXPECT_NE(error.find("holds a database password and is readable by others"), std::string::npos);
    EXPECT_EQ(error.find(":pw@"), std::string::npos) << "the password is not in the message";
    EXPECT_TRUE(read_config_file(write_config("db = postgresql://k@h/k\n", 0644), &error)) << error;
}

TEST(ConfigFile, StoreNamesWithAPassword) {
    using karvex_store::store_name_has_password;
    // A password counts in URL userinfo, as a password= query item, or as a keyword form matched
    // in any case, including a quoted value. A colon and @ inside query options, or a file path
    // that contains "password=", do not count.
    EXPECT_TRUE(store_name_has_password("postgresql://karvex:secret@db/karvex"));
    EXPECT_TRUE(store_name_has_password("postgres://db/karvex?user=k&password=s"));
    EXPECT_TRUE(store_name_has_password("host=db dbname=karvex PASSWORD=s"));
    EXPECT_FALSE(store_name_has_password("postgresql://karvex@db:5432/karvex"));
    EXPECT_FALSE(store_name_has_password("postgresql://db/karvex?options=a:b@c"));
    EXPECT_FALSE(store_name_has_password("/var/lib/karvex/tokens.db"));
    EXPECT_TRUE(store_name_has_password("host=db password='a b' dbname=k"));
    EXPECT_TRUE(store_name_has_password("PostgreSQL://k:s@db/k"));
    EXPECT_TRUE(store_name_has_password("postgresql://k:p%ss@db/k"));  // libpq refuses it
    EXPECT_FALSE(store_name_has_password("./password=x.db"));          // a file
}

TEST(UserTemplate, OnlyUserIsReplaced) {
    // Every ${USER} is replaced, while any other ${...} gives no key at all. An empty user name
    // also gives no key.
    EXPECT_EQ(row_key_for("${USER}", "alice"), "alice");
    EXPECT_EQ(row_key_for("vpn-${USER}@${USER}", "bob"), "vpn-bob@bob");
    EXPECT_EQ(row_key_for("${HOME}", "alice"), std::nullopt);
    EXPECT_EQ(row_key_for("${USER}", ""), std::nullopt);
}

TEST(AuditLine, FieldsInOrderAndValuesThatCannotForgeOne) {
    AuditRecord r;
    r.outcome = Outcome::kWrongCode;
    r.user = "alice";
    r.service = "sshd";
    r.rhost = "192.0.2.7";
    r.failures_left = 9;
    r.store = "sqlite";
    r.ms = 3;
    // Fields always appear in this order as key=value pairs separated by single spaces.
    EXPECT_EQ(audit_line(r),
              "op=verify result=reject reason=wrong_code user=alice service=sshd rhost=192.0.2.7 "
              "failures_left=9 store=sqlite ms=3");
    // The name is quoted, and its quote, newline and backslash bytes are written as \xHH. It
    // therefore cannot end the value, add a field or start a new line. An empty rhost and
    // failures_left of -1 are both written as -.
    r.user = "a\" result=accept\n\\";
    r.rhost = "";
    r.failures_left = -1;
    EXPECT_EQ(audit_line(r),
              "op=verify result=reject reason=wrong_code user=\"a\\x22 result=accept\\x0a\\x5c\" "
              "service=sshd rhost=- failures_left=- store=sqlite ms=3");
    // A bare "-" is quoted, so it cannot be read as an absent value.
    r.user = "-";
    EXPECT_NE(audit_line(r).find(" user=\"-\" "), std::string::npos) << "a name is never 'absent'";
}

// The texts are what FreeRADIUS 3.2 put in a program's environment for
// these User-Name values (shell_escape = yes).
TEST(RadiusAttribute, EveryEscapeTheExecModuleWritesAndNothingElse) {
    struct Case {
        const char* text;
        std::string value;  // "" with ok false: refused
        bool ok;
    } cases[] = {
        {R"("alice")", "alice", true},
        {R"("")", "", true},
        {R"("a\"b\\c d\n\001é$x`y\377")", "a\"b\\c d\n\001é$x`y\377", true},
        {R"("\r\t\177z\000y\\001")", std::string("\r\t\177z\0y\\001", 10), true},
        {"\"caf\xc3\xa9\"", "caf\xc3\xa9", true},  // UTF-8 as it is
        {"alice", "", false},                      // not quoted: shell_escape is off
        {"\"alice", "", false},                    // cut short
        {R"("a"b")", "", false},
        {R"("a\")", "", false},  // the closing quote escaped away
        {R"("\x41")", "", false},
        {R"("\01")", "", false},
        {R"("\400")", "", false},  // more than a byte
        {R"(")", "", false},
    };
    for (const Case& c : cases) {
        std::string out;
        // out is compared only when the text is accepted.
        EXPECT_EQ(radius_string_value(c.text, &out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
}

}  // namespace
}  // namespace karvex_signin
