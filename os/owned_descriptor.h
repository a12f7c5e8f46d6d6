// A POSIX descriptor owned by one object: closed when the object goes, unless handed on first.
#pragma once

#include <unistd.h>

#include <utility>

namespace tolvex {

class OwnedDescriptor {
  public:
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    ~OwnedDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

    int Get() const { return fd_; }
    // Hands the descriptor on; this object no longer closes it.
    int Release() { return std::exchange(fd_, -1); }
    // Closes it now; false (errno says why) when the system reports an error it kept until
    // the close, as network file systems may for a write.
    bool Close() { return ::close(Release()) == 0; }

  private:
    int fd_;
};

}  // namespace tolvex
