/*
 * Writes secret bytes to a path by creating a randomly named temporary file in the same directory,
 * filling and syncing it, then renaming it over the target. Every file operation goes relative to
 * one open descriptor of the directory, so the checks, the creation and the rename all act on that
 * same directory even if its path is changed meanwhile.
 */
#include "secret_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "printable.h"

namespace karvex_cli {

using karvex_store::printable;

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried; a write of zero bytes counts as failure so the loop
        // cannot spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// ".NAME.XXXXXXXXXXXXXXXX.tmp", random so that no one can plant it ahead.
bool temporary_name(const std::string& name, std::string* out) {
    unsigned char random[8];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    char hex[17];
    // Each byte becomes two hexadecimal digits; a size of 3 leaves room for a NUL, which the next
    // pair overwrites, and the last pair's NUL ends the string at hex[16].
    for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    *out = "." + name + "." + hex + ".tmp";
    return true;
}

}  // namespace

bool write_secret_file(const std::string& path, const std::string& bytes, std::string* error,
                       mode_t mode, gid_t group) {
    const size_t slash = path.find_last_of('/');
    // The trailing slash is kept: for "/etc/x" the directory is "/etc/" and the name "x"; a bare
    // name uses the current directory.
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto fail = [&](const std::string& why) {
        *error = "cannot write " + printable(path) + ": " + why;
        return false;
    };
    if (name.empty() || name == "." || name == "..") return fail("not a file name");
    const Fd dir{open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail("it is a symbolic link (not followed; remove it first)");
    if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return fail("it is not a regular file");
    std::string temporary;
    if (!temporary_name(name, &temporary)) return fail("the system's random source failed");
    const Fd file{openat(dir.fd, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) return fail(std::strerror(errno));
    const bool written =
        write_all(file.fd, bytes) &&
        (group == static_cast<gid_t>(-1) || fchown(file.fd, static_cast<uid_t>(-1), group) == 0) &&
        fchmod(file.fd, mode) == 0 && fsync(file.fd) == 0;
    // errno is saved before renameat can overwrite it, so the reported reason comes from the step
    // that actually failed.
    const int saved = errno;
    if (!written || renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) {
        const int why = written ? errno : saved;
        // The temporary is removed on any failure, so no partly written secret is left beside the
        // target.
        unlinkat(dir.fd, temporary.c_str(), 0);
        return fail(std::strerror(why));
    }
    fsync(dir.fd);  // the rename itself survives a crash
    return true;
}

}  // namespace karvex_cli
