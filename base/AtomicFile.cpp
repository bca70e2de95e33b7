#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// The new content's file beside the target, removed again unless released.
// Where the file system allows, it is written unnamed (O_TMPFILE) and only
// given a name just before the rename, so that a process killed while writing
// leaves nothing behind.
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
        if (fd_ >= 0) ::close(fd_);
        if (named_) ::unlink(path_.c_str());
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
        std::snprintf(suffix, sizeof suffix, ".tmp%ld-%u", long(::getpid()), counter++);
        return target_ + suffix;
    }

    std::string target_;
    std::string path_;
    int fd_ = -1;
    bool named_ = false;
};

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
// when it does not exist yet.
std::string resolveTarget(const std::string& path) {
    char resolved[PATH_MAX];
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
        ::realpath(path.c_str(), resolved)) {
        return resolved;
    }
    return path;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool readWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char chunk[65536];
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
        bytes.append(chunk, n);
        if (n < sizeof chunk) {
            ok = !std::ferror(file);
            break;
        }
    }
    std::fclose(file);
    if (!ok) bytes.clear();
    return ok;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes) {
    if (path.empty()) return false;
    const std::string target = resolveTarget(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    const std::string directory = directoryOf(target);
    TempFile temp(target, directory, 0666);
    if (!temp.valid()) return false;
    if (exists && ::fchmod(temp.fd(), old.st_mode & 07777) != 0) return false;
    if (!writeAll(temp.fd(), bytes.data(), bytes.size())) return false;
    if (::fsync(temp.fd()) != 0) return false;
    if (!temp.replaceTarget()) return false;

    // Make the rename itself durable; the new content is in place already,
    // so a failure here is not a failure of the write.
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
