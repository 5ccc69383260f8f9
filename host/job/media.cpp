// The media the printer takes and their ink limits.
#include "fchost_job.h"

#include <algorithm>
#include <cctype>

namespace fchost {
namespace {

// Finds the media type for a job or a name in a table built from media.def, and the ink limit that
// goes with it. Names are lowered before they are compared, so users may write them in any case.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

const std::vector<MediaType> &mediaTypes()
{
    // The media table, job/media.def.
    static const std::vector<MediaType> types = {
#define FC_MEDIA_MARGINS(left, bottom, right, top)
#define FC_MEDIA_SIZE(pwg, ppd, width, length)
#define FC_MEDIA_TYPE(media, key, ppd, ipp, description, label, inkLimit)                          \
    {Media::media, key, ppd, ipp, description, inkLimit},
#include "media.def"
#undef FC_MEDIA_TYPE
#undef FC_MEDIA_SIZE
#undef FC_MEDIA_MARGINS
    };
    return types;
}

const MediaType &mediaType(Media media, int planes)
{
    // Auto is resolved first, to photo media for six planes and plain for others.
    if (media == Media::Auto)
        media = planes == 6 ? Media::Photo : Media::Plain;
    for (const MediaType &m : mediaTypes())
        if (m.media == media)
            return m;
    return mediaTypes().front();
}

std::optional<Media> parseMedia(const std::string &name)
{
    const std::string n = lower(name);
    if (n == "auto")
        return Media::Auto;
    for (const MediaType &m : mediaTypes()) {
        const std::string pwg = m.pwgType;
        // The PWG name is compared as it stands, so it must be lower case in the table. A longer
        // name matches only after a hyphen: a type "abc" accepts "abc-gloss" but not "abcd".
        if (n == m.key || n == lower(m.ppdChoice) || n == pwg || n.rfind(pwg + "-", 0) == 0)
            return m.media;
    }
    return std::nullopt;
}

int inkLimitOf(const JobSettings &job)
{
    // A limit of 0 in the job means none was given, so the medium's own applies.
    return job.inkLimit ? job.inkLimit : mediaType(job.media, job.planes).inkLimit;
}

} // namespace fchost
