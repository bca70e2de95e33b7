#include "AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Log.h"

namespace {

// Temporary files are named "<target>.tmp<pid>-<n>".
const char kTempInfix[] = ".tmp";
constexpr std::size_t kTempInfixLength = sizeof kTempInfix - 1;

void logFailure(const char* what, const std::string& path, int error) {
    LOGE("FILE", "%s %s: %s\n", what, path.c_str(), std::strerror(error));
}

void logFailure(const char* what, const std::string& path, const char* reason) {
    LOGE("FILE", "%s %s: %s\n", what, path.c_str(), reason);
}

// An open file descriptor, closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }

private:
    int fd_;
};

// The new content's file beside the target, removed again unless released.
// Where the file system allows, it is written unnamed (O_TMPFILE) and only
// given a name just before the rename, so that a writer killed while writing
// leaves nothing behind; killed between naming and renaming it leaves the
// name, which the next write removes (removeStaleTemporaries).
class TempFile {
public:
    TempFile(const std::string& target, const std::string& directory, mode_t mode)
        : target_(target) {
        // The creation mode goes through the umask like any new file's.
        fd_ = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ >= 0) return;
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            path_ = uniqueName();
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ < 0 && errno != EEXIST) break;
        }
        named_ = fd_ >= 0;
    }
    ~TempFile() {
        const int error = errno;
        if (fd_ >= 0) ::close(fd_);
        if (named_) ::unlink(path_.c_str());
        errno = error;
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Closes the file and renames it over the target.
    bool replaceTarget() {
        if (!named_) {
            char self[64];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
            for (int attempt = 0; attempt < 100 && !named_; ++attempt) {
                path_ = uniqueName();
                if (::linkat(AT_FDCWD, self, AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    named_ = true;
                else if (errno != EEXIST)
                    return false;
            }
            if (!named_) return false;
        }
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) return false;
        if (::rename(path_.c_str(), target_.c_str()) != 0) return false;
        named_ = false;
        return true;
    }

private:
    std::string uniqueName() const {
        static std::atomic<unsigned> counter{0};
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "%s%ld-%u", kTempInfix, long(::getpid()), counter++);
        return target_ + suffix;
    }

    std::string target_;
    std::string path_;
    int fd_ = -1;
    bool named_ = false;
};

// Reads decimal digits at text into value; false when there are none or the
// number exceeds limit.
bool readNumber(const char*& text, long limit, long& value) {
    value = 0;
    const char* start = text;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text - '0');
        if (value > limit) return false;
        ++text;
    }
    return text > start;
}

// The writing process of a temporary named "<base>.tmp<pid>-<n>"; 0 for any
// other name.
pid_t temporaryWriter(const char* name, const std::string& base) {
    if (std::strncmp(name, base.c_str(), base.size()) != 0) return 0;
    const char* rest = name + base.size();
    if (std::strncmp(rest, kTempInfix, kTempInfixLength) != 0) return 0;
    rest += kTempInfixLength;
    long pid = 0, number = 0;
    if (!readNumber(rest, INT_MAX, pid) || *rest++ != '-') return 0;
    if (!readNumber(rest, UINT_MAX, number) || *rest != '\0') return 0;
    return pid_t(pid);
}

// Removes the temporaries of base's earlier writers whose process is gone
// (killed between naming the temporary and the rename). Those of running
// processes, this one included, are left to their writers.
void removeStaleTemporaries(const std::string& directory, const std::string& base) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t writer = temporaryWriter(entry->d_name, base);
        if (writer <= 0 || writer == self) continue;
        if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) {
            LOGW("FILE", "removed %s/%s, left by a writer that ended before renaming it\n",
                 directory.c_str(), entry->d_name);
        }
    }
    ::closedir(dir);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// The file a path finally names, following symbolic links; the path itself
// when it is no link (or does not exist yet). False, logged, for a link that
// leads nowhere: replacing it by a regular file would lose the link.
bool resolveTarget(const std::string& path, std::string& target) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        target = path;
        return true;
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) {
        target = resolved;
        return true;
    }
    logFailure("not replacing the symbolic link", path, errno);
    return false;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes the content into the open file itself and cuts it to that length.
bool writeInPlace(int fd, const std::string& path, const std::string& bytes) {
    if (::lseek(fd, 0, SEEK_SET) != 0 || !writeAll(fd, bytes.data(), bytes.size()) ||
        ::ftruncate(fd, off_t(bytes.size())) != 0 || ::fsync(fd) != 0) {
        logFailure("writing failed, the file may be cut:", path, errno);
        return false;
    }
    return true;
}

}  // namespace

bool readWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    // Looked at before opening: opening a device can have effects of its own.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error != ENOENT) logFailure("cannot read", path, error);
        errno = error;
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        logFailure("cannot read", path, "not a regular file");
        errno = EINVAL;
        return false;
    }
    // Not blocking, so that a FIFO put there since is refused, not waited on.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid() || ::fstat(file.get(), &info) != 0) {
        const int error = errno;
        logFailure("cannot read", path, error);
        errno = error;
        return false;
    }
    if (!S_ISREG(info.st_mode) || std::uintmax_t(info.st_size) > kMaxWholeFileSize) {
        logFailure("cannot read", path,
                   S_ISREG(info.st_mode) ? "larger than 64 MiB" : "not a regular file");
        errno = S_ISREG(info.st_mode) ? EFBIG : EINVAL;
        return false;
    }
    bytes.reserve(std::size_t(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            bytes.clear();
            logFailure("cannot read", path, error);
            errno = error;
            return false;
        }
        if (n == 0) break;
        bytes.append(chunk, std::size_t(n));
        // The file grew while it was read.
        if (bytes.size() > kMaxWholeFileSize) {
            bytes.clear();
            logFailure("cannot read", path, "larger than 64 MiB");
            errno = EFBIG;
            return false;
        }
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes) {
    if (path.empty()) return false;
    if (bytes.size() > kMaxWholeFileSize) {
        logFailure("not writing", path, "the content is larger than 64 MiB");
        return false;
    }
    std::string target;
    if (!resolveTarget(path, target)) return false;

    struct stat old {};
    bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        logFailure("cannot write", target, errno);
        return false;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        logFailure("cannot write", target, "not a regular file");
        return false;
    }
    // A file that may not be opened for writing (read-only on purpose, or on
    // a read-only file system) is not replaced through its writable directory.
    Descriptor current(exists ? ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)
                              : -1);
    if (exists && (!current.valid() || ::fstat(current.get(), &old) != 0)) {
        logFailure("cannot write", target, errno);
        return false;
    }

    const std::string directory = directoryOf(target);
    removeStaleTemporaries(directory, baseNameOf(target));
    TempFile temp(target, directory, 0666);
    if (!temp.valid()) {
        logFailure("cannot create a temporary file for", target, errno);
        return false;
    }
    if (exists) {
        struct stat created {};
        if (::fstat(temp.fd(), &created) != 0) {
            logFailure("cannot write", target, errno);
            return false;
        }
        // Owner first: changing it clears the set-user-ID and set-group-ID bits.
        if ((created.st_uid != old.st_uid || created.st_gid != old.st_gid) &&
            ::fchown(temp.fd(), old.st_uid, old.st_gid) != 0) {
            if (errno != EPERM) {
                logFailure("cannot write", target, errno);
                return false;
            }
            return writeInPlace(current.get(), target, bytes);
        }
        if (::fchmod(temp.fd(), old.st_mode & 07777) != 0) {
            logFailure("cannot write", target, errno);
            return false;
        }
    }
    if (!writeAll(temp.fd(), bytes.data(), bytes.size()) || ::fsync(temp.fd()) != 0 ||
        !temp.replaceTarget()) {
        logFailure("cannot write", target, errno);
        return false;
    }

    // Make the rename itself durable; the new content is in place already,
    // so a failure here is not a failure of the write.
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
