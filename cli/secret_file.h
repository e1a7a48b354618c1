// Writing a file that holds a secret (a QR code carries the seed; a key file
// is the key). The bytes go to a new file beside the target, created 0600
// with O_EXCL and O_NOFOLLOW, synced, given its final mode and group, and
// renamed over the target in one step: a reader sees the old file or the
// whole new one, never a part, and the file is never readable by others
// while it is written. A symbolic link at the target is refused, never
// followed: a link planted there cannot make the tool write elsewhere.
#pragma once

#include <sys/types.h>

#include <string>

namespace karvex_cli {

// Writes bytes to path as described above; false with *error (naming the
// path and the reason, never the bytes). mode is the final mode (0600 or
// 0640); group, when not -1, the file's group.
bool write_secret_file(const std::string& path, const std::string& bytes, std::string* error,
                       mode_t mode = 0600, gid_t group = static_cast<gid_t>(-1));

}  // namespace karvex_cli
