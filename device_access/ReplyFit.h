#pragma once
// Whether a reply PDU answers a request PDU, and how long such an answer is: the one check every Modbus
// transport makes before it hands a reply over, so that a late, repeated or foreign reply that happens
// to carry the right address (or transaction id) never passes for the answer.
//
// A reply answers when it has the request's function (or its exception, function | 0x80, with one
// code byte) and a shape that fits what was asked: the byte count of a read, the echo of address and
// value (or quantity) of a write, the reply code and size the device protocol gives each request.

#include <cstdint>

enum class ReplyFit {
    kAnswers,
    kOtherFunction,  // another function code than the request's
    kWrongShape,     // the right function, but a length, byte count, echo or reply code that does not fit
};

// Judges `reply` as the answer to `request` (both PDUs, function code first).
ReplyFit CheckReplyFit(const uint8_t* request, int32_t requestLength, const uint8_t* reply,
                       int32_t replyLength);

// A short text for a log line about a reply that does not answer: "function 04 for 03",
// "byte count 4 for 1 register(s)", "reply code 'D' for sub-command 3"...
void DescribeMisfit(const uint8_t* request, int32_t requestLength, const uint8_t* reply, int32_t replyLength,
                    char* text, int32_t size);

// The byte count a read of the request's quantity answers with; -1 when the function reads nothing.
int32_t ReadByteCount(const uint8_t* request, int32_t length);

constexpr int32_t kReplyLengthUnknown = -1;

// The PDU length of a reply whose first `have` PDU bytes are `head`, as its structure tells (the
// function code, its byte count, the reply shape of the device-protocol request that `request` is):
// 0 while `have` is too short to tell, kReplyLengthUnknown when the structure does not fix it.
// Replies of other functions than the request's are sized by their own function.
int32_t ReplyPduLength(const uint8_t* request, int32_t requestLength, const uint8_t* head, int32_t have);

// Write single coil, write single register, diagnostics and mask write register answer with the
// request's own bytes.
bool AnswerRepeatsRequest(const uint8_t* request, int32_t requestLength);

// The last page of a program upload (device-protocol sub-command 6 whose page is the page count less
// one). Its answer, a bare acknowledgement that names no page, is the upload's outcome, yet it reads
// the same as the acknowledgement of every earlier page.
bool IsLastProgramPage(const uint8_t* request, int32_t requestLength);

// Whether the answers to two device-protocol requests may read alike: both a bare acknowledgement,
// or data under one reply code (or a code the shape leaves open). True where a sub-command is unknown.
bool DeviceRepliesAlike(const uint8_t* one, int32_t oneLength, const uint8_t* other, int32_t otherLength);
