#include "project_model/FileRecord.h"

#include <algorithm>
#include <cstring>
#include <new>

bool FileRecord::Read(bStream* stream) {
    bytes_.clear();
    inPlace_ = nullptr;
    inPlaceBytes_ = nullptr;
    reader_.OpenBytes(nullptr, 0);
    hasHeader_ = cutShort_ = false;
    header_ = kEmptyRecordHeader;
    base_ = nullptr;
    baseOffset_ = bytesAfter_ = 0;
    damage_.clear();
    damagedAt_.clear();
    damagedIn_.clear();
    named_.clear();
    opened_.clear();
    readUpTo_ = bodyStart_ = 0;
    tolerateUnread_ = false;
    if (!stream) return false;
    uint8_t head[sizeof(pStreamHeader)];
    if (stream->Peek(head, sizeof head) != sizeof head) return false;
    std::memcpy(&header_, head, sizeof head);
    hasHeader_ = true;
    const uint64_t size = stream->Size();
    const uint64_t position = stream->Tell();
    const uint64_t available = size > position + sizeof head ? size - position - sizeof head : 0;
    uint64_t body = header_.length;
    // A negative length is damage; take the body as cut short at what the stream holds.
    if (static_cast<int32_t>(header_.length) < 0 || body > available) {
        body = available > 0x7FFFFFFFu ? 0x7FFFFFFFu : available;
        cutShort_ = true;
    }
    bytesAfter_ = available - body;
    bodyStart_ = readUpTo_ = position + sizeof head;
    opened_.push_back({position, bodyStart_ + body, header_.type});
    pStreamHeader patched = header_;
    patched.length = static_cast<uint32_t>(body);
    // A stream held in memory is read where it lies: a copy would double the memory a load takes.
    if (const uint8_t* all = stream->BytesInMemory()) {
        if (!stream->Seek(position + sizeof head + body)) return false;
        inPlace_ = stream;
        inPlaceBytes_ = base_ = all;
        baseOffset_ = 0;
        reader_.OpenBody(patched, all + position + sizeof head, this);
        return true;
    }
    try {
        bytes_.resize(sizeof head + body);
    } catch (const std::bad_alloc&) {
        bytes_.clear();
        return false;
    }
    if (stream->Read(bytes_.data(), static_cast<uint32_t>(bytes_.size())) != bytes_.size()) return false;
    base_ = bytes_.data();
    baseOffset_ = position;
    reader_.OpenBody(patched, bytes_.data() + sizeof head, this);
    return true;
}

void FileRecord::Reached(const uint8_t* at) {
    if (inPlace_) inPlace_->PassedInMemory(static_cast<uint64_t>(at - inPlaceBytes_));
    pStreamHeader header;
    std::memcpy(&header, at, sizeof header);
    const uint64_t start = OffsetOf(at);
    Covered(start, start + sizeof header);
    // Only the records that hold the reader's position are kept: those that ended before it were read.
    // The outermost one stays.
    while (opened_.size() > 1 && opened_.back().end <= start) opened_.pop_back();
    // A reader may look at a record's header before it opens it: the record is listed once.
    if (opened_.back().start != start)
        opened_.push_back({start, start + sizeof header + header.length, header.type});
}

void FileRecord::Consumed(const uint8_t* at, uint32_t n) {
    const uint64_t start = OffsetOf(at);
    Covered(start, start + n);
}

void FileRecord::Covered(uint64_t start, uint64_t end) {
    if (start > readUpTo_) NoteUnread(readUpTo_, start);
    if (end > readUpTo_) readUpTo_ = end;
}

void FileRecord::NoteUnread(uint64_t from, uint64_t to) {
    if (tolerateUnread_) return;
    // The innermost record that holds the first unread byte: records open after those that hold them.
    const OpenedRecord* holder = nullptr;
    for (auto it = opened_.rbegin(); it != opened_.rend() && !holder; ++it)
        if (it->start <= from && from < it->end) holder = &*it;
    std::string what = std::to_string(to - from) + " bytes follow the last field of ";
    if (!holder || holder == &opened_.front())
        what += topName_;
    else
        what += "a record (type " + std::to_string(holder->type) + ")";
    NoteDamage(holder ? holder->start : 0, from, what);
}

void FileRecord::Finish(const char* topName) {
    topName_ = topName;
    if (!opened_.empty() && readUpTo_ < opened_.front().end) NoteUnread(readUpTo_, opened_.front().end);
}

void FileRecord::Damaged(const uint8_t* at, const std::string& what) {
    NoteDamage(0, OffsetOf(at), what);
}

void FileRecord::DamagedIn(const uint8_t* recordBody, const uint8_t* at, const std::string& what) {
    NoteDamage(OffsetOf(recordBody) - sizeof(pStreamHeader), OffsetOf(at), what);
}

void FileRecord::NoteDamage(uint64_t recordStart, uint64_t at, const std::string& what) {
    // A reader may look at the same bytes more than once before it gives up on them.
    for (uint64_t seen : damagedAt_)
        if (seen == at) return;
    damagedAt_.push_back(at);
    damagedIn_.push_back(recordStart);
    damage_.push_back(what);
}

void FileRecord::Placed(const uint8_t* body, uint32_t length, const std::string& place) {
    const uint64_t bodyAt = OffsetOf(body);
    const NamedRecord named{bodyAt - sizeof(pStreamHeader), bodyAt + length, place};
    for (NamedRecord& n : named_)
        if (n.start == named.start) {
            n = named;
            return;
        }
    named_.push_back(named);
}

std::string FileRecord::PlaceOf(uint64_t recordStart) const {
    std::vector<const NamedRecord*> holders;
    for (const NamedRecord& n : named_)
        if (n.start <= recordStart && recordStart < n.end) holders.push_back(&n);
    // Records nest: the one that starts last is the innermost.
    std::sort(holders.begin(), holders.end(),
              [](const NamedRecord* a, const NamedRecord* b) { return a->start > b->start; });
    std::string place;
    for (const NamedRecord* n : holders) place += (place.empty() ? "" : " of ") + n->place;
    return place;
}

std::vector<std::string> FileRecord::Damage() const {
    std::vector<std::string> told;
    for (size_t i = 0; i < damage_.size(); ++i) {
        const std::string place = PlaceOf(damagedIn_[i]);
        told.push_back("at offset " + std::to_string(damagedAt_[i]) + (place.empty() ? "" : ", in " + place) +
                       ": " + damage_[i]);
    }
    return told;
}
