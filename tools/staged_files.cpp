/*
 * Writes files under temporary names and renames them into place as a set. A stream is opened,
 * appended to and closed, and only closing adds it to the set; the commit then renames in that
 * order. A staging step that fails removes its own temporary file, but files staged earlier stay
 * until the caller discards the set, while a failed commit discards what is left itself.
 */
#include "tools/staged_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folder_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Takes the error as an argument because clean-up calls made before it may change errno.
bool failed(staged_files &set, const std::string &path, int error)
{
    set.failed_path = path;
    set.reason = strerror(error);
    return false;
}

// mkstemp makes files 0600; the set should get the ordinary 0666 less the umask, like fopen's files.
mode_t file_mode()
{
    // The mask can only be read by setting it, so the second call puts it back. A mask of 022
    // gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// write may accept fewer bytes than asked, so the loop carries on with the rest. A return of 0
// sets no errno and is given EIO.
bool write_all(int fd, const unsigned char *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Flushes the folder's entries, so that the renames reach the disk too; a failure here is not
// reported.
void sync_folder(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

bool stage_open(staged_files &set, const std::string &path, staged_stream &stream)
{
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Kept in the destination's own folder because rename cannot cross file systems; mkstemp
    // overwrites the X's with the name it chose.
    stream.temporary = folder_of(path) + "/." + base + ".XXXXXX";
    stream.path = path;
    stream.fd = mkstemp(&stream.temporary[0]);
    if (stream.fd < 0)
        return failed(set, path, errno);
    if (fchmod(stream.fd, file_mode()) != 0) {
        const int error = errno;
        close(stream.fd);
        unlink(stream.temporary.c_str());
        stream.fd = -1;
        return failed(set, path, error);
    }
    return true;
}

bool stage_append(staged_files &set, staged_stream &stream, const void *data, size_t size)
{
    if (write_all(stream.fd, static_cast<const unsigned char *>(data), size))
        return true;
    const int error = errno;
    close(stream.fd);
    unlink(stream.temporary.c_str());
    stream.fd = -1;
    return failed(set, stream.path, error);
}

bool stage_close(staged_files &set, staged_stream &stream)
{
    const bool synced = fsync(stream.fd) == 0;
    // Read before close can change errno; it counts only if fsync failed, and close's error
    // replaces it otherwise.
    int error = errno;
    const bool closed = close(stream.fd) == 0;
    if (synced && !closed)
        error = errno;
    stream.fd = -1;
    if (!synced || !closed) {
        unlink(stream.temporary.c_str());
        return failed(set, stream.path, error);
    }
    set.temporary.push_back(stream.temporary);
    set.destination.push_back(stream.path);
    return true;
}

bool stage_file(staged_files &set, const std::string &path, const void *data, size_t size)
{
    staged_stream stream;
    return stage_open(set, path, stream) && stage_append(set, stream, data, size) && stage_close(set, stream);
}

bool commit_staged(staged_files &set)
{
    // A rename fails only where something else stands at the destination, such as a folder; find that
    // before the first file is put in place, so that the set goes in whole or not at all.
    for (const std::string &destination : set.destination) {
        struct stat st;
        // lstat looks at a link itself: rename replaces a link to a folder, so only a real folder
        // is refused.
        if (lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            const std::string path = destination;  // discarding clears the list that holds it
            discard_staged(set);
            return failed(set, path, EISDIR);
        }
    }
    std::vector<std::string> folders;
    for (size_t i = 0; i < set.temporary.size(); i++) {
        if (rename(set.temporary[i].c_str(), set.destination[i].c_str()) != 0) {
            const int error = errno;
            const std::string path = set.destination[i];
            // Files before i are already in place and must leave the lists. If the third of five
            // fails, two stay renamed and discarding removes the other three temporaries.
            set.temporary.erase(set.temporary.begin(), set.temporary.begin() + static_cast<long>(i));
            set.destination.erase(set.destination.begin(), set.destination.begin() + static_cast<long>(i));
            discard_staged(set);
            return failed(set, path, error);
        }
        const std::string folder = folder_of(set.destination[i]);
        if (folders.empty() || folders.back() != folder)
            folders.push_back(folder);
    }
    for (const std::string &folder : folders)
        sync_folder(folder);
    set.temporary.clear();
    set.destination.clear();
    return true;
}

void discard_staged(staged_files &set)
{
    for (const std::string &name : set.temporary)
        unlink(name.c_str());
    set.temporary.clear();
    set.destination.clear();
}
