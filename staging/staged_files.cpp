#include "staging/staged_files.h"

#include "base/failure.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shimmerpool {

const char *const staged_prefix = ".shimmerpool-assets.";

std::string folder_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

const char *const journal_name = "journal";
const char journal_header[] = "shimmerpool-assets journal\n";

[[noreturn]] void failed(const std::string &path, const std::string &why) { throw failure("cannot write " + path + ": " + why); }
[[noreturn]] void failed(const std::string &path, int error) { failed(path, strerror(error)); }

// mkstemp makes files 0600; the set should get the ordinary 0666 less the umask, like fopen's files.
mode_t file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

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

std::string name_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string journal_path(const std::string &folder) { return folder + "/" + staged_prefix + journal_name; }

void sync_folder(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// A new file under a temporary name in folder, mode 0666 less the umask; -1 with errno set on failure.
int make_temporary(const std::string &folder, const std::string &name, std::string &temporary)
{
    temporary = folder + "/" + staged_prefix + name + ".XXXXXX";
    const int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fchmod(fd, file_mode()) != 0) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        errno = error;
        return -1;
    }
    return fd;
}

// The journal of one folder's renames, as pairs of names (temporary, destination), each ended by a
// NUL. It is written under a temporary name and renamed, so a journal that exists is complete.
bool write_journal(const std::string &folder, const std::vector<std::pair<std::string, std::string>> &renames)
{
    std::string text = journal_header;
    for (const auto &r : renames)
        text += name_of(r.first) + '\0' + name_of(r.second) + '\0';
    std::string temporary;
    const int fd = make_temporary(folder, journal_name, temporary);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, reinterpret_cast<const unsigned char *>(text.data()), text.size()) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temporary.c_str(), journal_path(folder).c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    sync_folder(folder);
    return true;
}

// Finishes the renames a folder's journal lists (those whose temporary is still there), then removes
// it. A journal that is not the tool's is left alone. True when a rename was left to do.
bool finish_journal(int dir)
{
    const std::string name = std::string(staged_prefix) + journal_name;
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || text.size() > (1u << 24))
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    const size_t header = sizeof journal_header - 1;
    if (text.compare(0, header, journal_header) != 0)
        return false;
    std::vector<std::string> names;
    for (size_t at = header, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        names.push_back(text.substr(at, end - at));
    bool renamed = false;
    for (size_t k = 0; k + 1 < names.size(); k += 2) {
        const std::string &from = names[k], &to = names[k + 1];
        const bool plain = !from.empty() && !to.empty() && from.find('/') == std::string::npos && to.find('/') == std::string::npos &&
                           from.rfind(staged_prefix, 0) == 0;
        // A temporary (or kept old file) that is gone was put in place before the stop.
        if (plain && renameat(dir, from.c_str(), dir, to.c_str()) == 0)
            renamed = true;
        // A roll-back removes the files that had no old version.
        if (from.empty() && !to.empty() && to.find('/') == std::string::npos && unlinkat(dir, to.c_str(), 0) == 0)
            renamed = true;
    }
    fsync(dir);
    unlinkat(dir, name.c_str(), 0);
    return renamed;
}

// Removes the tool's hidden files in the folder: no other run can be writing them while it is claimed.
void remove_temporaries(int dir)
{
    const int listing = dup(dir);
    DIR *d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!d) {
        if (listing >= 0)
            close(listing);
        return;
    }
    std::vector<std::string> names;
    for (const dirent *e; (e = readdir(d));)
        if (strncmp(e->d_name, staged_prefix, strlen(staged_prefix)) == 0)
            names.push_back(e->d_name);
    closedir(d);
    for (const std::string &name : names)
        unlinkat(dir, name.c_str(), 0);
}

bool same_file(int fd, const std::string &path)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void forget(staged_files &set, const std::string &temporary)
{
    for (size_t k = set.temporary.size(); k-- > 0;)
        if (set.temporary[k] == temporary) {
            set.temporary.erase(set.temporary.begin() + static_cast<long>(k));
            set.destination.erase(set.destination.begin() + static_cast<long>(k));
            return;
        }
}

// A staged stream that failed: closed, removed and taken out of the set.
[[noreturn]] void abandon(staged_files &set, staged_stream &stream, int error)
{
    if (stream.fd >= 0)
        close(stream.fd);
    stream.fd = -1;
    unlink(stream.temporary.c_str());
    forget(set, stream.temporary);
    failed(stream.path, error);
}

[[noreturn]] void refused(const std::string &named, int fd, int error)
{
    if (fd >= 0)
        close(fd);
    failed(named, error);
}

} // namespace

claim_result claim_folder(staged_files &set, const std::string &folder, const std::string &named, const std::function<void()> &on_wait,
                          bool &finished)
{
    finished = false;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        refused(named, -1, errno);
    struct stat st;
    fstat(fd, &st);
    for (int held : set.claimed) {
        struct stat other;
        if (fstat(held, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
            close(fd);
            return claim_result::held;
        }
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            refused(named, fd, errno);
        }
        on_wait();
        int r;
        while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (r != 0) {
            refused(named, fd, errno);
        }
    }
    // The run that held it may have removed the folder (one it had made) on failing.
    if (!same_file(fd, folder)) {
        close(fd);
        return claim_result::gone;
    }
    finished = finish_journal(fd);
    remove_temporaries(fd);
    set.claimed.push_back(fd);
    return claim_result::held;
}

void release_folders(staged_files &set)
{
    for (int fd : set.claimed)
        close(fd);
    set.claimed.clear();
}

namespace {

// A destination as its folder's device and inode and its name, so that two spellings of one path meet.
std::string identity_of(const std::string &path)
{
    struct stat st;
    if (stat(folder_of(path).c_str(), &st) != 0)
        return path;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + name_of(path);
}

} // namespace

void stage_open(staged_files &set, const std::string &path, staged_stream &stream)
{
    if (!set.taken.insert(identity_of(path)).second)
        failed(path, "another file of this run goes there too");
    stream.path = path;
    stream.fd = make_temporary(folder_of(path), name_of(path), stream.temporary);
    if (stream.fd < 0)
        failed(path, errno);
    set.temporary.push_back(stream.temporary);
    set.destination.push_back(path);
}

void stage_append(staged_files &set, staged_stream &stream, const void *data, size_t size)
{
    if (!write_all(stream.fd, static_cast<const unsigned char *>(data), size))
        abandon(set, stream, errno);
}

void stage_close(staged_files &set, staged_stream &stream)
{
    if (fsync(stream.fd) != 0)
        abandon(set, stream, errno);
    const int fd = stream.fd;
    stream.fd = -1;
    if (close(fd) != 0)
        abandon(set, stream, errno);
}

void stage_file(staged_files &set, const std::string &path, const void *data, size_t size)
{
    staged_stream stream;
    stage_open(set, path, stream);
    stage_append(set, stream, data, size);
    stage_close(set, stream);
}

namespace {

// One folder's part of a commit: the renames its journal lists.
struct folder_renames {
    std::string folder;
    std::vector<std::pair<std::string, std::string>> renames;
};

// The renames grouped by folder, in the order their folders first come.
std::vector<folder_renames> by_folder(const std::vector<std::string> &from, const std::vector<std::string> &to)
{
    std::vector<folder_renames> folders;
    for (size_t i = 0; i < from.size(); i++) {
        const std::string folder = folder_of(to[i]);
        auto f = std::find_if(folders.begin(), folders.end(), [&](const folder_renames &x) { return x.folder == folder; });
        if (f == folders.end())
            f = folders.insert(folders.end(), folder_renames{folder, {}});
        f->renames.emplace_back(from[i], to[i]);
    }
    return folders;
}

// Puts back what stood before the first done renames of a commit: each file's kept old version, or
// nothing where there was none. The journals say so first, so that a run stopped on the way is
// finished the same way by the next. False when something could not be put back.
bool roll_back(const std::vector<std::string> &destination, const std::vector<std::string> &kept, size_t done)
{
    std::vector<std::string> from(kept.begin(), kept.begin() + static_cast<long>(done));
    std::vector<std::string> to(destination.begin(), destination.begin() + static_cast<long>(done));
    for (const folder_renames &f : by_folder(from, to))
        write_journal(f.folder, f.renames);  // no room for it: the renames below are tried all the same
    bool whole = true;
    for (size_t i = done; i-- > 0;) {
        if (!kept[i].empty())
            whole = rename(kept[i].c_str(), destination[i].c_str()) == 0 && whole;
        else
            whole = (unlink(destination[i].c_str()) == 0 || errno == ENOENT) && whole;
    }
    return whole;
}

} // namespace

void commit_staged(staged_files &set)
{
    // A rename fails only where something else stands at the destination, such as a folder; find that
    // before the first file is put in place, so that the set goes in whole or not at all.
    for (const std::string &destination : set.destination) {
        struct stat st;
        if (lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            const std::string path = destination;  // discarding clears the list that holds it
            discard_staged(set);
            failed(path, EISDIR);
        }
    }
    // Each file the set replaces is kept under a hidden name (a second link) until the set is in, so
    // that a rename failing half way (a full disk, a quota) can put the old set back.
    std::vector<std::string> kept(set.temporary.size());
    bool can_roll_back = true;
    for (size_t i = 0; i < set.temporary.size(); i++) {
        struct stat st;
        if (lstat(set.destination[i].c_str(), &st) != 0)
            continue;
        kept[i] = set.temporary[i] + ".old";
        if (linkat(AT_FDCWD, set.destination[i].c_str(), AT_FDCWD, kept[i].c_str(), 0) != 0) {
            kept[i].clear();
            can_roll_back = false;
        }
    }
    auto drop_kept = [&] {
        for (const std::string &k : kept)
            if (!k.empty())
                unlink(k.c_str());
    };
    const std::vector<folder_renames> folders = by_folder(set.temporary, set.destination);
    auto drop_journals = [&](size_t count) {
        for (size_t k = 0; k < count; k++)
            unlink(journal_path(folders[k].folder).c_str());
    };
    for (size_t k = 0; k < folders.size(); k++)
        if (!write_journal(folders[k].folder, folders[k].renames)) {
            const int error = errno;
            drop_journals(k);
            drop_kept();
            discard_staged(set);
            failed(folders[k].folder, error);
        }
    for (size_t i = 0; i < set.temporary.size(); i++) {
        if (rename(set.temporary[i].c_str(), set.destination[i].c_str()) != 0) {
            const int error = errno;
            const std::string path = set.destination[i];
            // Undone where every old file was kept; else (or if undoing fails) the journals stay, with the
            // temporaries not yet in place, and the next run into the folder finishes the set.
            if (can_roll_back && roll_back(set.destination, kept, i)) {
                set.temporary.erase(set.temporary.begin(), set.temporary.begin() + static_cast<long>(i));
                set.destination.erase(set.destination.begin(), set.destination.begin() + static_cast<long>(i));
                discard_staged(set);
                drop_kept();
                for (const folder_renames &f : folders)
                    sync_folder(f.folder);
                drop_journals(folders.size());
            } else {
                set.temporary.clear();
                set.destination.clear();
            }
            failed(path, error);
        }
    }
    for (const folder_renames &f : folders)
        sync_folder(f.folder);
    // Once the renames are on disk the journals are spent; one left by a crash here finds nothing to do.
    drop_journals(folders.size());
    drop_kept();
    set.temporary.clear();
    set.destination.clear();
    set.taken.clear();
}

void discard_staged(staged_files &set)
{
    set.taken.clear();
    for (const std::string &name : set.temporary)
        unlink(name.c_str());
    set.temporary.clear();
    set.destination.clear();
}

} // namespace shimmerpool
