// The job model: pages with their own settings through one sink, a new
// formatter document whenever the page's shape changes.
#include "fchost_job.h"

namespace fchost {

// Feeds pages to a Formatter that stays open across pages and is replaced only when a page's shape
// differs. Callers go through startPage, outputRow and endPage, or hand a whole PlaneSet to
// outputPage. Row counts and write status of closed formatters gather in rowsBefore_ and sinkOk_,
// and end() turns a failed status into an error.
PrintJob::PrintJob(Sink sink) : sink_(std::move(sink)) {}

PrintJob::~PrintJob() = default;

// Widths are compared after padding, so two different widths that pad alike share a document.
bool PrintJob::sameShape(const JobSettings &job) const
{
    return job.planes == shape_.planes && paddedWidth(job.width) == paddedWidth(shape_.width) &&
           dataDepth(job.quality) == dataDepth(shape_.quality);
}

void PrintJob::startPage(const JobSettings &job)
{
    validate(job);
    if (!formatter_ || !sameShape(job)) {
        if (formatter_) {
            sinkOk_ = sinkOk_ && formatter_->ok();
            rowsBefore_ += formatter_->rowsPassed();
            formatter_.reset(); // sends nothing
        }
        // Kept in a local until startDoc returns: if that throws, formatter_ stays empty and
        // shape_ and documents_ are unchanged.
        auto formatter = std::make_unique<Formatter>(job, sink_);
        formatter->startDoc();
        formatter_ = std::move(formatter);
        shape_ = job;
        ++documents_;
    }
    formatter_->startPage(job);
}

bool PrintJob::outputRow(int32_t y, uint8_t *strip)
{
    if (!formatter_)
        throw Error("no page open");
    return formatter_->outputRow(y, strip);
}

void PrintJob::endPage()
{
    if (!formatter_)
        throw Error("no page open");
    formatter_->endPage();
}

void PrintJob::outputPage(const JobSettings &job, const PlaneSet &page)
{
    startPage(job);
    if (page.planes != job.planes || page.bytesPerRow != bytesPerPlaneRow(job))
        throw Error("page planes do not match the job");
    std::vector<uint8_t> strip(size_t(page.planes) * page.bytesPerRow);
    for (uint32_t y = 0; y < page.rows; ++y) {
        page.copyStrip(y, strip.data());
        formatter_->outputRow(int32_t(y), strip.data());
    }
    endPage();
}

void PrintJob::abandon()
{
    // Unlike end(), this keeps the row count but not ok(), so the dropped formatter's status does
    // not reach a later end().
    if (formatter_)
        rowsBefore_ += formatter_->rowsPassed();
    formatter_.reset();
}

void PrintJob::end()
{
    if (formatter_) {
        sinkOk_ = sinkOk_ && formatter_->ok();
        rowsBefore_ += formatter_->rowsPassed();
        formatter_.reset();
    }
    if (!sinkOk_)
        throw Error("write error");
}

InkReport PrintJob::takeInkUsage()
{
    if (!formatter_)
        return InkReport{};
    return formatter_->takeInkUsage();
}

int PrintJob::passes() const
{
    return formatter_ ? formatter_->passes() : 1;
}

} // namespace fchost
