#pragma once
// The judging of a burst on a Modbus RTU line against the request awaited: when the burst is over, and
// what each of its frames may be to that request.
//
// A burst ends by its structure only when its frames are whole and no longer frame the line may carry
// (a request of another master, the answer) can begin with its bytes; otherwise at the Modbus gap, or,
// for a frame whose length nothing gives, after the read interval of silence. A frame that came before
// the request went out is never its answer; one that answers it and has the shape of another master's
// request as well is read both ways: the order on the line tells which it was, or, where the device
// says nothing more until the reply time-out, it was the answer.

#include <cstdint>
#include <map>
#include <vector>

#include "device_access/RtuBurst.h"

class RtuBurstJudge {
public:
    // The request the line's bytes are judged against: the frame as sent, and the address its answer
    // must come from (-1: any frame answers).
    struct Request {
        const uint8_t* frame = nullptr;
        int32_t length = 0;
        int32_t expectedAddress = -1;
    };

    // True when the bytes so far are over without waiting for a silence. `awaited`: the request waits
    // for its answer (an answer of the length its structure gives ends the burst whatever noise stands
    // beside it); otherwise the bytes are others' traffic or a late answer. `othersSeen`: another master
    // has shown itself on the line; on a line where none has, the answer awaited is not held back for a
    // longer request of one that its bytes might begin.
    bool EndsNow(const uint8_t* data, int32_t count, const Request& request, bool awaited,
                 bool othersSeen = true) const;
    // The silence after which the bytes so far end the burst: the Modbus gap `gapNs` where they may be
    // whole, 0 for the port's read interval where they may stop at a pause inside a frame.
    int64_t SilenceThatEnds(const uint8_t* data, int32_t count, const Request& request, bool awaited,
                            int64_t gapNs) const;

    // The burst cut into frames; the request's last answer of a length no structure gives tells where
    // zeros behind such an answer are stray.
    std::vector<RtuPiece> Cut(const uint8_t* data, int32_t count, const Request& request) const;

    // What a frame of the burst may be to the request.
    enum class Reading {
        kBeforeTheRequest,  // its bytes came before the request went out: never its answer
        kCopy,              // the request as sent, byte for byte
        kAnswer,            // answers the request
        kAnswerOrRequest,   // answers it, and has the shape of another master's request too
        kNoAnswer,          // answers nothing of ours
    };
    Reading Read(const uint8_t* frame, int32_t length, const Request& request, bool cameBefore) const;
    bool IsCopy(const uint8_t* frame, int32_t length, const Request& request) const;
    bool IsAnswer(const uint8_t* frame, int32_t length, const Request& request) const;
    // A frame that does not answer, but whose bytes without their trailing zeros would (another master's
    // request that ends in 0x00, or the answer and a stray zero): the length of that answer, 0 for none.
    int32_t AnswerInside(const uint8_t* frame, int32_t length, const Request& request) const;
    // A frame behind `answer` in the burst answers the request as well, with other bytes, and no request
    // stands between them that it may answer instead.
    bool OtherAnswerBehind(const uint8_t* data, const std::vector<RtuPiece>& pieces, const RtuPiece& answer,
                           const Request& request) const;

    // The answer taken: where no structure gives its length, that length is kept for the request.
    void NoteAnswer(const uint8_t* frame, int32_t length, const Request& request);
    // The length of the request's last answer whose length no structure gives; 0 when none.
    int32_t RememberedReplyLength(const Request& request) const;

private:
    // The burst ends with a frame of the device asked (not a copy of the request) of a length no
    // structure gives, whether or not it would answer.
    bool EndsWithDeviceFrameOfUnknownLength(const uint8_t* data, int32_t count, const Request& request) const;
    // Another master's request longer than the bytes may begin where one of the pieces does.
    static bool LongerRequestMayBegin(const uint8_t* data, int32_t count,
                                      const std::vector<RtuPiece>& pieces);

    // Per request frame, the length of its last answer of a length no structure gives: a shorter frame
    // with a good CRC may be that answer cut by a pause.
    std::map<std::vector<uint8_t>, int32_t> replyLengths_;
};
