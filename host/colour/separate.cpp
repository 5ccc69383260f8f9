// Colour separation: pixels to ink amounts, 0 none .. 255 full.
//
// A Separator tabulates the whole conversion once: input decoding (sRGB or
// the image's ICC profile), the printer's characterisation (the default
// model inverted, or an output ICC profile), the ink limit and the per-ink
// tone curves.  Rows then go through an interpolation table (RGB and device
// CMY) or a 256-entry table (gray and device black).
#include "colour_separation.h"
#include "separate_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <optional>

namespace fchost {

using colour::Coverage;
using colour::GrayTable;
using colour::InkTable;

struct Separator::Impl {
    // Ink amounts of four-channel pixels seen in one row, direct-mapped.
    struct OverLimitCache {
        static constexpr uint32_t kSlots = 256;
        std::array<uint64_t, kSlots> key; // a pixel's four bytes; above 32 bits: empty
        std::array<std::array<uint8_t, 4>, kSlots> value;

        OverLimitCache() { key.fill(~uint64_t(0)); }

        static uint32_t pack(const uint8_t *px)
        {
            return uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16 |
                   uint32_t(px[3]) << 24;
        }
        static uint32_t slot(uint32_t k) { return (k * 2654435761u) >> 24; }

        const uint8_t *find(const uint8_t *px) const
        {
            const uint32_t k = pack(px);
            return key[slot(k)] == k ? value[slot(k)].data() : nullptr;
        }
        const uint8_t *add(const uint8_t *px, const std::array<uint8_t, 4> &amounts)
        {
            const uint32_t k = pack(px);
            key[slot(k)] = k;
            value[slot(k)] = amounts;
            return value[slot(k)].data();
        }
    };

    colour::InkModel model;
    colour::ToneCurves tones;
    std::shared_ptr<colour::IccInput> input;   // the image's profile, or null for sRGB
    std::shared_ptr<colour::IccOutput> output; // the printer's profile, or null for the model

    // Tables are built when first used.
    mutable std::once_flag rgbOnce, grayOnce, cmyOnce, blackOnce;
    mutable std::unique_ptr<InkTable> rgb, cmy;
    mutable GrayTable gray, black;
    std::array<std::array<uint8_t, 256>, 6> tone8{}; // tone curves at whole percents of 255
    bool plainTones = true;                          // tone8 maps every amount to itself

    int planes() const { return model.planes; }

    // Ink amounts for linear-light sRGB colours, n at a time.
    void inksForLinear(const double *rgbs, size_t n, double *inks) const
    {
        std::vector<double> device;
        if (output) {
            device.resize(4 * n);
            output->toInks(rgbs, device.data(), n);
        }
        for (size_t i = 0; i < n; ++i) {
            const Coverage c =
                output ? colour::coverageForInks(model, &device[4 * i], output->hasBlack())
                       : colour::coverageForColour(model, rgbs + 3 * i);
            toAmounts(c, inks + 6 * i);
        }
    }

    void toAmounts(const Coverage &c, double *ink) const
    {
        for (int p = 0; p < planes(); ++p)
            ink[p] = tones.apply(p, c[size_t(p)]);
    }

    // Encoded input values (0..255) of n pixels of `channels` to linear sRGB.
    void decode(const double *in, int channels, size_t n, double *rgbs) const
    {
        if (input && input->channels() == channels) {
            std::vector<double> unit(in, in + n * size_t(channels));
            for (double &v : unit)
                v /= 255.0;
            input->toLinearRgb(unit.data(), rgbs, n);
            return;
        }
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                rgbs[3 * i + c] =
                    srgbToLinear(in[i * size_t(channels) + (channels == 3 ? c : 0)] / 255.0);
    }

    const InkTable &rgbTable() const
    {
        std::call_once(rgbOnce, [this] {
            rgb = std::make_unique<InkTable>(planes(), [this](const double in[3], double ink[6]) {
                double lin[3];
                decode(in, 3, 1, lin);
                inksForLinear(lin, 1, ink);
            });
        });
        return *rgb;
    }

    const GrayTable &grayTable() const
    {
        std::call_once(grayOnce, [this] {
            gray = fillGray([this](double v, double ink[6]) {
                double lin[3];
                decode(&v, 1, 1, lin);
                inksForLinear(lin, 1, ink);
            });
        });
        return gray;
    }

    const InkTable &cmyTable() const
    {
        std::call_once(cmyOnce, [this] {
            cmy = std::make_unique<InkTable>(planes(), [this](const double in[3], double ink[6]) {
                const double inks[4] = {in[0] / 255, in[1] / 255, in[2] / 255, 0};
                toAmounts(colour::coverageForInks(model, inks, false), ink);
            });
        });
        return *cmy;
    }

    const GrayTable &blackTable() const
    {
        std::call_once(blackOnce, [this] {
            black = fillGray([this](double v, double ink[6]) {
                const double inks[4] = {0, 0, 0, v / 255};
                toAmounts(colour::coverageForInks(model, inks, true), ink);
            });
        });
        return black;
    }

    GrayTable fillGray(const std::function<void(double, double *)> &f) const
    {
        GrayTable t;
        t.planes = planes();
        t.ink.resize(256);
        for (int v = 0; v < 256; ++v) {
            double ink[6] = {};
            f(v, ink);
            for (int p = 0; p < planes(); ++p)
                t.ink[size_t(v)][size_t(p)] = uint8_t(std::lround(std::clamp(ink[p], 0.0, 255.0)));
        }
        return t;
    }

    // Device cyan, magenta, yellow and black straight to four planes: the
    // tone curves, and the ink limit where the pixel is over it.  Without
    // tone curves, whole groups of pixels go through the vector kernel and
    // only those over the limit come back here.
    void cmykToFour(const uint8_t *px, int channels, uint32_t count, uint8_t *const *ink) const
    {
        const int limit = int(std::floor(model.inkLimit * 255.0 + 1e-9));
        std::optional<OverLimitCache> cache; // made at the row's first pixel over the limit
        if (channels != 4 || !plainTones) {
            cmykPixels(px, channels, 0, count, limit, ink, cache);
            return;
        }
        constexpr uint32_t kChunk = 1024;
        uint16_t over[kChunk / detail::kCmykGroup];
        for (uint32_t x = 0; x < count; x += kChunk) {
            const uint32_t n = std::min(kChunk, count - x);
            uint8_t *const rows[4] = {ink[0] + x, ink[1] + x, ink[2] + x, ink[3] + x};
            const uint32_t done =
                detail::splitCmykVector({px + size_t(x) * 4, n, limit, rows}, over);
            for (uint32_t g = 0; g < done / detail::kCmykGroup; ++g)
                for (uint32_t bits = over[g]; bits; bits &= bits - 1) {
                    const uint32_t i =
                        x + g * detail::kCmykGroup + uint32_t(std::countr_zero(bits));
                    cmykPixels(px + size_t(i) * 4, 4, i, i + 1, limit, ink, cache);
                }
            cmykPixels(px + size_t(x + done) * 4, 4, x + done, x + n, limit, ink, cache);
        }
    }

    // Pixels [from, to) one at a time; px points at pixel `from`.
    void cmykPixels(const uint8_t *px, int channels, uint32_t from, uint32_t to, int limit,
                    uint8_t *const *ink, std::optional<OverLimitCache> &cache) const
    {
        const uint8_t *const t0 = tone8[0].data(), *const t1 = tone8[1].data(),
                             *const t2 = tone8[2].data(), *const t3 = tone8[3].data();
        uint8_t *const c = ink[0], *const m = ink[1], *const y = ink[2], *const k = ink[3];
        for (uint32_t x = from; x < to; ++x, px += channels) {
            const uint8_t pc = px[0], pm = px[1], py = px[2], pk = px[3];
            if (pc + pm + py + pk <= limit) {
                c[x] = t0[pc], m[x] = t1[pm], y[x] = t2[py], k[x] = t3[pk];
                continue;
            }
            if (!cache)
                cache.emplace();
            const uint8_t *amounts = cache->find(px);
            if (!amounts)
                amounts = cache->add(px, overLimit(px));
            c[x] = amounts[0], m[x] = amounts[1], y[x] = amounts[2], k[x] = amounts[3];
        }
    }

    std::array<uint8_t, 4> overLimit(const uint8_t *px) const
    {
        const double inks[4] = {px[0] / 255.0, px[1] / 255.0, px[2] / 255.0, px[3] / 255.0};
        double amounts[6];
        toAmounts(colour::coverageForInks(model, inks, true), amounts);
        std::array<uint8_t, 4> out;
        for (int p = 0; p < 4; ++p)
            out[size_t(p)] = uint8_t(std::lround(amounts[p]));
        return out;
    }
};

namespace {

JobSettings planesOnly(int planeCount)
{
    JobSettings job;
    job.planes = planeCount == 1 || planeCount == 4 || planeCount == 6 ? planeCount : 3;
    return job;
}

const Separator &defaultSeparator(int planeCount)
{
    static const Separator one(planesOnly(1)), three(planesOnly(3)), four(planesOnly(4)),
        six(planesOnly(6));
    switch (planeCount) {
    case 1: return one;
    case 4: return four;
    case 6: return six;
    default: return three;
    }
}

} // namespace

namespace {

// What a separation is made from: the job's planes and ink limit and the
// bytes of its linearisation, output profile and input profile.
struct SeparationKey {
    int planes = 0;
    int inkLimit = 0;
    std::vector<uint8_t> linearisation, outputProfile, inputProfile;
    bool operator==(const SeparationKey &) const = default;
};

// The separations made last, their tables with them: a job's pages (each
// with a Separator of its own) share one set of tables.  Files are keyed by
// their bytes, so a file changed between jobs makes a new one.
class RecentSeparations {
  public:
    std::shared_ptr<const Separator::Impl> find(const SeparationKey &key)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &entry : entries_)
            if (entry.first == key)
                return entry.second;
        return nullptr;
    }
    void add(SeparationKey key, std::shared_ptr<const Separator::Impl> impl)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (entries_.size() == kKept)
            entries_.erase(entries_.begin());
        entries_.emplace_back(std::move(key), std::move(impl));
    }

  private:
    static constexpr size_t kKept = 4;
    std::mutex mutex_;
    std::vector<std::pair<SeparationKey, std::shared_ptr<const Separator::Impl>>> entries_;
};

RecentSeparations &recentSeparations()
{
    static RecentSeparations recent;
    return recent;
}

} // namespace

Separator::Separator(const JobSettings &job, const std::vector<uint8_t> &inputProfile)
{
    if (job.planes != 1 && job.planes != 3 && job.planes != 4 && job.planes != 6)
        throw Error("plane count " + std::to_string(job.planes) + " is not 1, 3, 4 or 6");
    if (job.inkLimit && (job.inkLimit < kMinInkLimit || job.inkLimit > kMaxInkLimit))
        throw Error("ink limit " + std::to_string(job.inkLimit) + " % is outside " +
                    std::to_string(kMinInkLimit) + ".." + std::to_string(kMaxInkLimit) + " %");
    SeparationKey key;
    key.planes = job.planes;
    key.inkLimit = inkLimitOf(job);
    if (!job.linearisation.empty())
        key.linearisation = readFileBytes(job.linearisation);
    if (!job.outputProfile.empty())
        key.outputProfile = readFileBytes(job.outputProfile);
    key.inputProfile = inputProfile;
    if ((impl_ = recentSeparations().find(key)))
        return;
    auto m = std::make_shared<Impl>();
    m->model.planes = job.planes;
    m->model.inkLimit = key.inkLimit / 100.0;
    if (!job.linearisation.empty())
        m->tones = colour::parseLinearisation(
            std::string(key.linearisation.begin(), key.linearisation.end()), job.linearisation,
            job.planes);
    if (!job.outputProfile.empty())
        m->output =
            std::make_shared<colour::IccOutput>(key.outputProfile, job.planes, job.outputProfile);
    // An embedded profile that cannot be used is ignored, as viewers do:
    // the pixels are then read as sRGB.
    if (!inputProfile.empty()) {
        try {
            m->input = std::make_shared<colour::IccInput>(inputProfile, "embedded profile");
        } catch (const Error &) {
            m->input.reset();
        }
    }
    for (int p = 0; p < job.planes; ++p)
        for (int v = 0; v < 256; ++v)
            m->tone8[size_t(p)][size_t(v)] =
                uint8_t(std::lround(std::clamp(m->tones.apply(p, v / 255.0), 0.0, 255.0)));
    for (int p = 0; p < job.planes; ++p)
        for (int v = 0; v < 256; ++v)
            m->plainTones = m->plainTones && m->tone8[size_t(p)][size_t(v)] == v;
    impl_ = std::move(m);
    recentSeparations().add(std::move(key), impl_);
}

Separator::~Separator() = default;
Separator::Separator(const Separator &) = default;
Separator &Separator::operator=(const Separator &) = default;

int Separator::planes() const
{
    return impl_->planes();
}

void Separator::separateRow(const uint8_t *pixels, int channels, uint32_t count,
                            uint8_t *const *ink) const
{
    if (channels == 1)
        impl_->grayTable().lookupRow(pixels, count, ink);
    else
        impl_->rgbTable().lookupRow(pixels, count, ink);
}

void Separator::separateInkRow(const uint8_t *inks, int channels, uint32_t count,
                               uint8_t *const *ink) const
{
    const Impl &m = *impl_;
    if (channels == 1) {
        m.blackTable().lookupRow(inks, count, ink);
        return;
    }
    if (channels == 3) {
        m.cmyTable().lookupRow(inks, count, ink);
        return;
    }
    if (m.planes() == 4) {
        m.cmykToFour(inks, channels, count, ink);
        return;
    }
    // Without a black plane black folds into the colours.
    std::vector<uint8_t> cmy(size_t(count) * 3);
    for (uint32_t x = 0; x < count; ++x)
        for (int c = 0; c < 3; ++c)
            cmy[size_t(x) * 3 + c] =
                std::max(inks[size_t(x) * channels + c], inks[size_t(x) * channels + 3]);
    m.cmyTable().lookupRow(cmy.data(), count, ink);
}

void separateRow(const uint8_t *pixels, int channels, uint32_t count, int planeCount,
                 uint8_t *const *ink)
{
    defaultSeparator(planeCount).separateRow(pixels, channels, count, ink);
}

void separateInkRow(const uint8_t *inks, int channels, uint32_t count, int planeCount,
                    uint8_t *const *ink)
{
    defaultSeparator(planeCount).separateInkRow(inks, channels, count, ink);
}

std::string queueOutputProfile(const std::string &value, const std::string &dir)
{
    if (value.empty() || value == "none" || value == "None")
        return "";
    const bool plain = value.size() <= 255 && value[0] != '.' &&
                       std::all_of(value.begin(), value.end(), [](unsigned char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
                       });
    if (!plain)
        throw Error("output profile \"" + value +
                    "\" is not a plain file name (letters, digits, '.', '-', '_')");
    const std::string path = dir + "/" + value;
    readFileBytes(path); // there and readable
    return path;
}

} // namespace fchost
