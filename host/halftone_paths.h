/*
 * halftone_paths.h - choice between the halftoner's vector and portable
 * code, for tests that compare the two.  Not part of the host library's API.
 */
#ifndef FCHOST_HALFTONE_PATHS_H
#define FCHOST_HALFTONE_PATHS_H

namespace fchost::detail {

/* Whether this build has the vector (SSE2) halftoning code. */
bool hasVectorHalftone();

/* PageHalftoners made after this call use the portable code when portable
 * is true, the vector code (where built) otherwise.  Not thread-safe. */
void forcePortableHalftone(bool portable);

} // namespace fchost::detail

#endif /* FCHOST_HALFTONE_PATHS_H */
