/*
 * Builds the caustic file names and takes the shared folder lock, which lives in the descriptor
 * handed to the caller.
 */
#include "base/input_set.h"
#include "base/text_format.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace shimmerpool {

std::string caustic_file_name(int frame)
{
    return text_format("%s%02d%s", caustic_file_prefix, frame, caustic_file_suffix);
}

int share_input_folder(const char *folder)
{
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int r;
    // A signal can interrupt the wait for the lock; that is no failure, so the call is repeated.
    while ((r = flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace shimmerpool
