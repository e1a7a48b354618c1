// The store library's password memory against the vector
// (tests/vectors/password_memo.txt) that the PHP extension's
// Brisalo_PasswordMemo is checked against too: a row remembered by one
// front end is recognised by the other.
#include <gtest/gtest.h>

#include <string>

#include "password_memory.h"
#include "vector_file.h"

namespace {

using karvex_store::PasswordMemory;

TEST(PasswordMemo, Vector) {
    for (const auto& v : karv::test::read_vectors("password_memo.txt")) {
        SCOPED_TRACE("password_memo.txt line " + std::to_string(v.line));
        const std::vector<uint8_t> state_key = v.bytes("StateKey");
        const PasswordMemory memory = PasswordMemory::from_key(state_key.data(), state_key.size());
        ASSERT_TRUE(memory.usable());
        const std::string key = v.str("RowKey"), password = v.str("Password");
        const std::string memo = v.has("WrongAt")
                                     ? memory.wrong(key, password, std::stoll(v.str("WrongAt")))
                                     : memory.accepted(key, password);
        EXPECT_EQ(memo, v.text("Memo"));
    }
}

}  // namespace
