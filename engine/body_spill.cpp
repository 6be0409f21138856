#include "body_spill.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "byte_buffer.h"

namespace movrel {

namespace {

// An unnamed file in the temporary folder ($TMPDIR, else /tmp), open for
// reading and writing; -1 where none can be had.
int S_OpenUnnamed() {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') folder = "/tmp";
#if defined(O_TMPFILE)
    const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    // A file system without unnamed files: a named one, unlinked at once.
    std::string pattern = std::string(folder) + "/.movrel-body-XXXXXX";
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(pattern.c_str());
    return named;
}

int S_Append(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t wrote = ::write(fd, bytes, count);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return wrote < 0 ? errno : EIO;
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

}  // namespace

BodySpill::~BodySpill() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void BodySpill::Take(ByteBuffer& body) {
    if (declined_) return;
    if (descriptor_ < 0) {
        descriptor_ = S_OpenUnnamed();
        if (descriptor_ < 0) {
            declined_ = true;
            return;
        }
    }
    if (error_ == 0) error_ = S_Append(descriptor_, body.Data(), body.Length());
    if (error_ == 0) size_ += body.Length();
    body.Clear();
}

void BodySpill::Clear() {
    if (descriptor_ >= 0 && size_ > 0 &&
        (::ftruncate(descriptor_, 0) != 0 || ::lseek(descriptor_, 0, SEEK_SET) != 0)) {
        // A file that cannot be emptied is given up; the next part makes another.
        ::close(descriptor_);
        descriptor_ = -1;
    }
    size_ = 0;
    error_ = 0;
}

}  // namespace movrel
