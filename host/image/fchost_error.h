/*
 * fchost_error.h - the host library's one error type, in the
 * image room, the floor of the host library.  Every room throws
 * it; its message names the file (when there is one) and what is wrong,
 * ready for a one-line diagnostic.
 */
#ifndef FCHOST_ERROR_H
#define FCHOST_ERROR_H

#include <stdexcept>

namespace fchost {

/* Everything the host library refuses or fails at. */
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace fchost

#endif /* FCHOST_ERROR_H */
