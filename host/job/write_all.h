/*
 * write_all.h - writing a whole buffer to a file descriptor, as the CUPS
 * filters send their stream and the printer application spools documents.
 */
#ifndef FCHOST_WRITE_ALL_H
#define FCHOST_WRITE_ALL_H

#include <cstddef>

namespace fchost {

/* Write count bytes to fd, again after a short write or an interrupted
 * call.  False on failure (errno set by the write that failed). */
bool writeAll(int fd, const void *bytes, size_t count);

} // namespace fchost

#endif /* FCHOST_WRITE_ALL_H */
