#include "bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crypto/bytes.h"
#include "printable.h"

namespace karvex_cli {

using karvex_store::printable;

namespace {

std::string size_text(size_t bytes) {
    if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

bool read_bounded(const std::string& name, size_t limit, std::string* text, std::string* error) {
    const bool standard_input = name == "-";
    const std::string shown = standard_input ? "standard input" : printable(name);
    const int fd =
        standard_input ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = "cannot read " + shown + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && S_ISDIR(st.st_mode)) {
        *error = shown + " is a directory";
        ok = false;
    }
    // Secret files (keys, passwords) are small: with room for the whole of
    // one from the start, no reallocation leaves a stray copy behind.
    text->clear();
    char chunk[65536];
    text->reserve(limit < sizeof chunk ? limit : sizeof chunk);
    while (ok) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + shown + ": " + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (text->size() + static_cast<size_t>(n) > limit) {
            *error =
                shown + " is larger than " + size_text(limit) + ", the most read from one file";
            ok = false;
        } else {
            text->append(chunk, static_cast<size_t>(n));
        }
    }
    if (!standard_input) close(fd);
    karv::secure_wipe(chunk, sizeof chunk);
    if (!ok) {
        karv::secure_wipe(text->data(), text->size());
        text->clear();
    }
    return ok;
}

bool read_first_line(const std::string& name, size_t limit, std::string* line, std::string* error) {
    bool ok = true;
    if (name == "-") {
        // A byte at a time: what follows the line stays unread, and an
        // operator typing the line is not kept waiting for the end of input.
        line->clear();
        for (;;) {
            char c = 0;
            const ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = std::string("cannot read standard input: ") + std::strerror(errno);
                ok = false;
            } else if (n == 1 && c != '\n' && line->size() == limit) {
                *error = "the line on standard input is longer than " + size_text(limit);
                ok = false;
            } else if (n == 1 && c != '\n') {
                *line += c;
                continue;
            }
            break;
        }
    } else {
        // The whole file under the ceiling: a key or seed file is one line.
        ok = read_bounded(name, limit, line, error);
        const size_t end = line->find('\n');
        if (ok && end != std::string::npos) {
            karv::secure_wipe(line->data() + end, line->size() - end);
            line->resize(end);
        }
    }
    if (ok && !line->empty() && line->back() == '\r') line->pop_back();
    if (!ok) {
        karv::secure_wipe(line->data(), line->size());
        line->clear();
    }
    return ok;
}

}  // namespace karvex_cli
