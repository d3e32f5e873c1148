/*
 * Acts as a controller that takes a program or firmware image and reports its progress. Answer
 * checks an upload or gathers flash chunks, and BeginJob then stores the image and sets the page
 * counts. No thread does the work: each status poll moves the job forward by up to pagesPerPoll
 * pages, within the stall and fail switches. One mutex guards the job's state, and one condition
 * variable serves both held polls and the test waiting for them.
 */
#include "tests/support/remotectl/RemoteProgramJob.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr uint32_t kUpload = 11134;
constexpr uint32_t kFlash = 11120;
constexpr uint32_t kPoll = 14101;
constexpr uint32_t kImageRecord = 3005;
constexpr uint32_t kAccepted = 22101;
constexpr uint32_t kFailed = 1;

using Bytes = std::vector<uint8_t>;

bool U32At(const Bytes& b, size_t at, uint32_t* v) {
    // On false *v keeps its old value, so callers give their variables a start value.
    if (at + 4 > b.size()) return false;
    std::memcpy(v, b.data() + at, 4);
    return true;
}

void PutU32(Bytes* b, uint32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b->insert(b->end(), p, p + 4);
}

// The whole nested record at `at`, or empty when it does not fit.
Bytes RecordAt(const Bytes& b, size_t at) {
    uint32_t length = 0;
    if (!U32At(b, at + 8, &length) || at + 12 + length > b.size()) return {};
    return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 12 + length));
}

RemoteAnswer Accepted() {
    Bytes record;
    // A bare header with length 0; the reply id doubles as the record type.
    for (uint32_t v : {kAccepted, 100u, 0u}) PutU32(&record, v);
    return RemoteAnswer{kAccepted, record};
}

RemoteAnswer Failed(const char* text) {
    // The + 1 sends the text's closing zero too.
    return RemoteAnswer{kFailed, Bytes(text, text + std::strlen(text) + 1)};
}

}  // namespace

Bytes UploadStatusRecord(uint32_t type, uint32_t done, uint32_t total, bool failed, const std::string& text,
                         bool finished) {
    Bytes record;
    // The length is 266: two counts of 4 bytes, a flag, 256 bytes of text and a flag. With its
    // header the record has 278 bytes.
    for (uint32_t v : {type, 100u, 4u + 4u + 1u + 256u + 1u, done, total}) PutU32(&record, v);
    record.push_back(failed ? 1 : 0);
    Bytes field(256, 0);
    // Longer text is cut at 256 bytes and then has no closing zero.
    std::memcpy(field.data(), text.data(), std::min<size_t>(text.size(), field.size()));
    record.insert(record.end(), field.begin(), field.end());
    record.push_back(finished ? 1 : 0);
    return record;
}

RemoteAnswer RemoteProgramJob::Answer(const RemoteRequest& request) {
    const Bytes& r = request.record;
    if (request.id == kPoll) return Poll();
    if (request.id == kUpload) {
        // After the 12-byte outer header come the device record and then the image record, whose
        // content is a byte count and the image. A 20-byte device record puts the image record at
        // 32 and the image itself at 48.
        const Bytes device = RecordAt(r, 12);
        const Bytes image = device.empty() ? Bytes{} : RecordAt(r, 12 + device.size());
        uint32_t type = 0, n = 0;
        if (image.size() < 16 || !U32At(image, 0, &type) || type != kImageRecord || !U32At(image, 12, &n) ||
            16 + n != image.size())
            return Failed("bad upload request");
        BeginJob(Bytes(image.begin() + 16, image.end()), device);
        return Accepted();
    }
    if (request.id == kFlash) {
        uint32_t total = 0, length = 0, index = 0, count = 0;
        // Four numbers follow the header: total size, this chunk's length, its index from 1, and
        // the chunk count. The data starts at 28.
        if (!U32At(r, 12, &total) || !U32At(r, 16, &length) || !U32At(r, 20, &index) ||
            !U32At(r, 24, &count) || 28 + static_cast<size_t>(length) > r.size())
            return Failed("bad flash chunk");
        std::unique_lock<std::mutex> lock(lock_);
        // The first chunk starts over, so leftovers of a broken-off flash do not get into the new
        // image.
        if (index == 1) flashing_.clear();
        flashing_.insert(flashing_.end(), r.begin() + 28, r.begin() + 28 + length);
        if (index != count) return Accepted();
        // The device record is read only from the last chunk, right behind its data. The sum of
        // all chunks has to match the total: 64 + 64 + 22 for 150.
        const Bytes device = RecordAt(r, 28 + length);
        if (device.empty() || flashing_.size() != total) return Failed("bad flash image");
        Bytes image = std::move(flashing_);
        // BeginJob takes the same mutex, which is not recursive, so holding it here would
        // deadlock.
        lock.unlock();
        BeginJob(std::move(image), device);
        return Accepted();
    }
    return Accepted();
}

void RemoteProgramJob::BeginJob(Bytes image, Bytes device) {
    std::lock_guard<std::mutex> guard(lock_);
    // Rounds up to whole pages: 130 bytes at 64 a page make 3. An empty image makes 0, so its
    // first poll reports it finished unless failAt is 0.
    total_ = static_cast<uint32_t>((image.size() + switches_.pageSize - 1) / switches_.pageSize);
    image_ = std::move(image);
    device_ = std::move(device);
    done_ = 0;
    // A new job replaces one still running, and its progress starts again from 0.
    running_ = true;
}

RemoteAnswer RemoteProgramJob::Poll() {
    std::unique_lock<std::mutex> lock(lock_);
    ++polls_;
    if (hold_) {
        // Tells WaitForHeldPoll that a poll has arrived. The wait gives up the mutex, so Release
        // and the getters can run meanwhile.
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_; });
        holding_ = false;
    }
    // A finished or failed job reports that once; later polls land here until another job begins.
    if (!running_) return Failed("No upload in progress");
    // Work goes on between polls, up to a stall or a failure.
    uint32_t next = std::min(total_, done_ + switches_.pagesPerPoll);
    // With stallAt 3 the same job says 2, 3, 3 and so on without finishing. A stall page beyond
    // the total changes nothing.
    if (switches_.stallAt >= 0) next = std::min(next, static_cast<uint32_t>(switches_.stallAt));
    // Checked after the stall, so a job stalled below failAt does not fail. The reply names
    // exactly the failing page even if the step would pass it, and a failAt equal to the total
    // fails instead of finishing.
    if (switches_.failAt >= 0 && next >= static_cast<uint32_t>(switches_.failAt)) {
        done_ = static_cast<uint32_t>(switches_.failAt);
        running_ = false;
        return RemoteAnswer{kPoll, UploadStatusRecord(kPoll, done_, total_, true, switches_.failText, false)};
    }
    done_ = next;
    const bool finished = done_ == total_;
    if (finished) running_ = false;
    return RemoteAnswer{kPoll, UploadStatusRecord(kPoll, done_, total_, false, "", finished)};
}

void RemoteProgramJob::HoldPolls() {
    std::lock_guard<std::mutex> guard(lock_);
    hold_ = true;
}

void RemoteProgramJob::Release() {
    std::lock_guard<std::mutex> guard(lock_);
    hold_ = false;
    // Wakes held polls, which then go on to compute their answer from the job as it is now.
    changed_.notify_all();
}

bool RemoteProgramJob::WaitForHeldPoll(uint32_t ms) {
    std::unique_lock<std::mutex> lock(lock_);
    // Returns at once if a poll is already held, and false if none arrives in time.
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return holding_; });
}

Bytes RemoteProgramJob::Image() {
    std::lock_guard<std::mutex> guard(lock_);
    // Set as soon as the job begins, so the whole image is here before the polls report it
    // written.
    return image_;
}

Bytes RemoteProgramJob::Device() {
    std::lock_guard<std::mutex> guard(lock_);
    return device_;
}

int RemoteProgramJob::Polls() {
    std::lock_guard<std::mutex> guard(lock_);
    return polls_;
}
