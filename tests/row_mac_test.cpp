// The store library's row binder against the row-MAC vector
// (tests/vectors/row_mac.txt), which the PHP extension's Brisalo_RowMac is
// checked against too: both front ends bind rows alike.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "row_binding.h"
#include "vector_file.h"

namespace {

using karvex_store::RowBinder;
using karvex_store::RowVerdict;

// The vector's key in a key file of the test's own (0600, as a store key
// file must be), read the way every front end reads it.
RowBinder binder_for(const karv::test::VectorRecord& v) {
    char dir[] = "/tmp/karvex-row-mac-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::string path = std::string(dir) + "/store.key";
    std::ofstream(path) << v.text("Key") << "\n";
    chmod(path.c_str(), 0600);
    RowBinder binder = RowBinder::from_key_file(path);
    unlink(path.c_str());
    rmdir(dir);
    return binder;
}

TEST(RowMac, Vector) {
    for (const auto& v : karv::test::read_vectors("row_mac.txt")) {
        SCOPED_TRACE("row_mac.txt line " + std::to_string(v.line));
        const RowBinder binder = binder_for(v);
        const std::string table = v.str("Table"), key = v.str("RowKey"), token = v.str("Token");
        const std::string& mac = v.text("Mac");
        const std::optional<int> digits =
            v.has("Digits") ? std::optional<int>(std::stoi(v.str("Digits"))) : std::nullopt;
        EXPECT_EQ(binder.mac(table, key, token, digits), mac);
        EXPECT_EQ(binder.judge(table, key, token, mac, digits), RowVerdict::kBound);
        // A bound row's digit count cannot be changed, nor dropped.
        EXPECT_EQ(binder.judge(table, key, token, mac, digits ? std::nullopt : std::optional<int>(5)),
                  RowVerdict::kWrongMac);
        // The same MAC on another row, or under another table's name.
        EXPECT_EQ(binder.judge(table, key + "x", token, mac, digits), RowVerdict::kWrongMac);
        EXPECT_EQ(binder.judge("tokens", key, token, mac, digits), RowVerdict::kWrongMac);
        EXPECT_EQ(binder.judge(table, key, token, std::nullopt, digits), RowVerdict::kNoMac);
        EXPECT_EQ(RowBinder().judge(table, key, token, mac, digits), RowVerdict::kNotBound);
    }
}

}  // namespace
