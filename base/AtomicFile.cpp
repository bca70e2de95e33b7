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

// A uniquely named file beside the target, removed again unless released.
class TempFile {
public:
    TempFile(const std::string& target, mode_t mode) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            char suffix[64];
            std::snprintf(suffix, sizeof suffix, ".tmp%ld-%u", long(::getpid()), counter++);
            path_ = target + suffix;
            // The creation mode goes through the umask like any new file's.
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ < 0 && errno != EEXIST) break;
        }
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (created() && !released_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool close() {
        const int result = ::close(fd_);
        fd_ = -1;
        closed_ = true;
        return result == 0;
    }
    void release() { released_ = true; }

private:
    bool created() const { return fd_ >= 0 || closed_; }

    std::string path_;
    int fd_ = -1;
    bool closed_ = false;
    bool released_ = false;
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
    TempFile temp(target, 0666);
    if (!temp.valid()) return false;
    if (exists && ::fchmod(temp.fd(), old.st_mode & 07777) != 0) return false;
    if (!writeAll(temp.fd(), bytes.data(), bytes.size())) return false;
    if (::fsync(temp.fd()) != 0) return false;
    if (!temp.close()) return false;
    if (::rename(temp.path().c_str(), target.c_str()) != 0) return false;
    temp.release();

    // Make the rename itself durable; the new content is in place already,
    // so a failure here is not a failure of the write.
    const int dir = ::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
