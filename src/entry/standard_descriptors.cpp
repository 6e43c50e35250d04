#include "entry/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace entry {

namespace {

// Opens /dev/null on `fd` if it is closed; true if it was.
bool fill_if_closed(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
    return false;
  // The lowest free number is `fd` itself, since the lower ones are open.
  const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  if (null != -1 && null != fd) {
    ::dup2(null, fd);
    ::close(null);
  }
  return true;
}

}  // namespace

ClosedStandardDescriptors open_closed_standard_descriptors() {
  ClosedStandardDescriptors closed;
  closed.input = fill_if_closed(0);
  closed.output = fill_if_closed(1);
  closed.error = fill_if_closed(2);
  return closed;
}

}  // namespace entry
