/*
 * fchost_colour.h - the colour room: image rows and device inks to ink
 * amounts per plane under the printer model (colour.h) or an ICC output
 * profile, with the ink limit and an optional linearisation.
 */
#ifndef FCHOST_COLOUR_ROOM_H
#define FCHOST_COLOUR_ROOM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fchost_job.h"

namespace fchost {

/* Grey density (log10 of 1 / reflectance) where black ink begins to replace
 * the grey component of a colour; lighter grays print in colour inks. */
constexpr double kBlackStartDensity = 0.3;

/* Convert count pixels of one image row (channels 1 gray or 3 RGB, 8-bit
 * sRGB) into ink amounts, 0 none .. 255 full, one row of count bytes per
 * plane at ink[p] (planeCount rows), under the default printer model
 * (colour.h) and settings: linear-light colour reproduced by the inks, black
 * replacing the grey component from kBlackStartDensity on with the colours
 * under it removed, rich black in four planes, at most the default media's
 * ink limit, light and dark inks split by their densities in six planes.  The
 * same as Separator(JobSettings with planes = planeCount).separateRow. */
void separateRow(const uint8_t *pixels, int channels, uint32_t count, int planeCount,
                 uint8_t *const *ink);

/* As separateRow, from device ink values per pixel (channels 1: black;
 * 3: cyan, magenta, yellow; 4: those and black), for hosts whose raster is
 * already in device inks: black is kept as given (three or six planes fold
 * it into the colours), the ink limit applied, light and dark split. */
void separateInkRow(const uint8_t *inks, int channels, uint32_t count, int planeCount,
                    uint8_t *const *ink);

/* The separation of one job: its planes, ink limit, output profile and
 * linearisation file, and the input's ICC profile (Image::iccProfile; empty
 * for sRGB; one that is damaged or not for RGB or gray pixels is ignored).
 * Built once (it tabulates the conversion), then used for every row from
 * any thread.  Throws Error for a bad setting or file. */
class Separator {
  public:
    explicit Separator(const JobSettings &job, const std::vector<uint8_t> &inputProfile = {});
    ~Separator();
    Separator(const Separator &);
    Separator &operator=(const Separator &);

    int planes() const;
    /* As the free functions, for this job. */
    void separateRow(const uint8_t *pixels, int channels, uint32_t count,
                     uint8_t *const *ink) const;
    void separateInkRow(const uint8_t *inks, int channels, uint32_t count,
                        uint8_t *const *ink) const;

    struct Impl;

  private:
    std::shared_ptr<const Impl> impl_;
};

/* The output profile a print queue names: value is the queue's option (a
 * file name without directories, e.g. "plain-paper.icc"), looked up in dir.
 * Returns the path, or "" for an empty value or "none"; throws Error for a
 * value that is not a plain file name or a file that is not there. */
std::string queueOutputProfile(const std::string &value, const std::string &dir);

} // namespace fchost

#endif /* FCHOST_COLOUR_ROOM_H */
