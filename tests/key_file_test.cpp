// The key-file reader that the engine, the tool and the PHP extension share:
// one table of files, each with the verdict every reader must give.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "key_file.h"

namespace {

// One well-formed key line, used as the content of most rows.
const std::string kHex = "00112233445566778899aabbccddeeff";

// Tells make what kind of filesystem object to create at the case's path.
enum class Kind { kFile, kSymlink, kFifo, kDirectory, kMissing, kForeignOwner };

// One table row: how to build the file, its permission bits, the status the loader must return,
// and the key count and default-key flag expected afterwards. Refusal rows leave count at 0 and
// holds_default false, so a refused load must leave an empty set.
struct Case {
    const char* name;
    Kind kind;
    std::string content;
    mode_t mode;
    int status;
    size_t count = 0;
    bool holds_default = false;
};

// n copies of the key line, each ending in a newline. With 33 bytes per line, 8 keys make 264
// bytes and 9 make 297, so the 9-key refusal is not a size refusal.
std::string lines(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += kHex + "\n";
    return text;
}

class KeyFileTable : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp gives each test a fresh private directory, which TearDown removes together with
        // everything in it.
        char pattern[] = "/tmp/karvex-key-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // The case's file, made as the row says; its path.
    std::string make(const Case& c, int index) {
        // The row index keeps the paths of different rows apart within the one directory.
        const std::string path = dir_ + "/" + std::to_string(index) + ".key";
        const std::string target = path + ".target";
        switch (c.kind) {
            // No file is created, so the path does not exist.
            case Kind::kMissing: break;
            case Kind::kFifo: EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); break;
            case Kind::kDirectory: EXPECT_EQ(mkdir(path.c_str(), 0700), 0); break;
            case Kind::kSymlink:
                // The link target is a well-formed file with the row's mode, so the link itself is
                // the only reason for the refusal.
                write(target, c.content, c.mode);
                EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0);
                break;
            case Kind::kFile:
            case Kind::kForeignOwner:
                write(path, c.content, c.mode);
                if (c.kind == Kind::kForeignOwner) {
                    EXPECT_EQ(chown(path.c_str(), 65534, -1), 0);
                }
                break;
        }
        return path;
    }

    static void write(const std::string& path, const std::string& content, mode_t mode) {
        // chmod runs after the write so the file gets exactly the row's mode, whatever the umask
        // applied when the file was created.
        std::ofstream(path, std::ios::binary) << content;
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
    }

    std::string dir_;
};

TEST_F(KeyFileTable, EveryReaderGivesTheSameVerdict) {
    const Case cases[] = {
        {"one key, 0600", Kind::kFile, kHex + "\n", 0600, KARV_KEY_FILE_OK, 1, false},
        {"group may read (0640)", Kind::kFile, kHex, 0640, KARV_KEY_FILE_OK, 1, false},
        {"others may read (0644)", Kind::kFile, kHex, 0644, KARV_KEY_FILE_READABLE_BY_OTHERS},
        {"anyone may write (0666)", Kind::kFile, kHex, 0666, KARV_KEY_FILE_READABLE_BY_OTHERS},
        {"others may write (0602)", Kind::kFile, kHex, 0602, KARV_KEY_FILE_WRITABLE_BY_OTHERS},
        {"group may write (0660)", Kind::kFile, kHex, 0660, KARV_KEY_FILE_WRITABLE_BY_OTHERS},
        {"symbolic link to a good file", Kind::kSymlink, kHex, 0600, KARV_KEY_FILE_SYMLINK},
        {"FIFO (no hang)", Kind::kFifo, "", 0, KARV_KEY_FILE_NOT_REGULAR},
        {"directory", Kind::kDirectory, "", 0, KARV_KEY_FILE_NOT_REGULAR},
        {"missing", Kind::kMissing, "", 0, KARV_KEY_FILE_NOT_FOUND},
        {"1025 bytes", Kind::kFile, std::string(KARV_KEY_FILE_MAX + 1, 'a'), 0600,
         KARV_KEY_FILE_TOO_LARGE},
        {"1024 bytes, read whole", Kind::kFile, std::string(KARV_KEY_FILE_MAX, 'a'), 0600,
         KARV_KEY_FILE_MALFORMED},
        {"empty", Kind::kFile, "", 0600, KARV_KEY_FILE_MALFORMED},
        {"malformed line", Kind::kFile, kHex + "\nnot a key\n", 0600, KARV_KEY_FILE_MALFORMED},
        {"empty line", Kind::kFile, kHex + "\n\n" + kHex, 0600, KARV_KEY_FILE_MALFORMED},
        {"8 keys", Kind::kFile, lines(8), 0600, KARV_KEY_FILE_OK, 8, false},
        {"9 keys", Kind::kFile, lines(9), 0600, KARV_KEY_FILE_TOO_MANY_KEYS},
        {"the built-in key", Kind::kFile, kHex + "\n" KARV_DEFAULT_KEY "\n", 0600,
         KARV_KEY_FILE_OK, 2, true},
        {"the built-in key in hex", Kind::kFile, "526976657250696e65436c6f75643432", 0600,
         KARV_KEY_FILE_OK, 1, true},
        {"owned by another account", Kind::kForeignOwner, kHex, 0600,
         KARV_KEY_FILE_FOREIGN_OWNER},
    };
    int index = 0;
    for (const auto& c : cases) {
        ++index;
        if (c.kind == Kind::kForeignOwner && geteuid() != 0) continue;  // chown needs root
        const std::string path = make(c, index);
        karv_key_set set{};
        // A nonzero starting count catches a loader that returns without resetting the set.
        set.count = 99;
        const int status = karv_key_file_load(path.c_str(), &set);
        EXPECT_EQ(status, c.status) << c.name << ": " << karv_key_file_reason(status);
        EXPECT_EQ(set.count, c.count) << c.name;
        EXPECT_EQ(set.holds_default != 0, c.holds_default) << c.name;
        if (c.status == KARV_KEY_FILE_OK) {
            // For rows that start with kHex, the first key ends in 0xff, from its final two hex
            // digits. The row that holds only the built-in key in hex must end in the character
            // '2'.
            const uint8_t last = c.holds_default && c.count == 1 ? '2' : 0xff;
            EXPECT_EQ(set.keys[0][15], last) << c.name;
        }
    }
    karv_key_set set{};
    // An empty path has its own refusal and is never looked up on disk.
    EXPECT_EQ(karv_key_file_load("", &set), KARV_KEY_FILE_EMPTY_PATH);
}

TEST(KeyFileReasons, OneDistinctTextForEveryRefusal) {
    std::set<std::string> seen;
    EXPECT_STREQ(karv_key_file_reason(KARV_KEY_FILE_OK), "");
    // This assumes the refusal statuses are contiguous from KARV_KEY_FILE_OK + 1 up to the count.
    // Each one needs non-empty text that no other status shares.
    for (int status = KARV_KEY_FILE_OK + 1; status < KARV_KEY_FILE_STATUS_COUNT; ++status) {
        const std::string reason = karv_key_file_reason(status);
        EXPECT_FALSE(reason.empty()) << status;
        EXPECT_TRUE(seen.insert(reason).second) << reason;
    }
    EXPECT_STREQ(karv_key_file_reason(KARV_KEY_FILE_READABLE_BY_OTHERS), "readable by others");
    EXPECT_STREQ(karv_key_file_reason(KARV_KEY_FILE_TOO_LARGE), "larger than 1024 bytes");
    // A status just past the range gets the generic fallback text.
    EXPECT_STREQ(karv_key_file_reason(KARV_KEY_FILE_STATUS_COUNT), "unknown key file status");
}

}  // namespace
