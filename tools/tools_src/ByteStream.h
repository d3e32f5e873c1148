#pragma once
// Byte streams: sequential readers and writers of bytes over a caller's buffer, a growable memory
// block or a file.

#include <cstdint>

#include "tools/tools_src/Blob.h"

class bStream {
public:
    virtual ~bStream() = default;
    // Copies up to `n` bytes from the current position without moving it; returns the count.
    virtual uint32_t Peek(void* dst, uint32_t n) = 0;
    // Copies up to `n` bytes and moves past them; returns the count.
    virtual uint32_t Read(void* dst, uint32_t n) = 0;
    // Writes up to `n` bytes; returns the count written.
    virtual uint32_t Write(const void* src, uint32_t n) = 0;
    // Moves to `pos`; false when that position cannot be reached.
    virtual bool Seek(uint64_t pos) = 0;
    virtual uint64_t Tell() = 0;
    virtual uint64_t Size() = 0;
    // All Size() bytes of the stream when it keeps them in memory, for reading in place (valid while
    // the stream lives and nothing is written to it); null when it does not.
    virtual const uint8_t* BytesInMemory() { return nullptr; }
    // The reader of BytesInMemory has got to `position`, reading forward: a stream that maps a file
    // gives back the memory of the pages before it (they are read from the file again if touched).
    virtual void PassedInMemory(uint64_t position) { (void)position; }
};

// A stream over a growable memory block that is also a Blob of the bytes written so far.
// As a stream, `Size()` is the count of bytes written; as a Blob, `Size() const` is the same count,
// or -1 when it does not fit in 31 bits.
class bStreamPlus : public bStream, public Blob {
public:
    virtual uint8_t* Data() = 0;
    const uint8_t* Data() const override = 0;
    uint64_t Size() override = 0;
    int32_t Size() const override = 0;
    // Forgets the bytes written (position and size 0) and keeps the block.
    virtual void Clear() = 0;
};

// A stream over the caller's buffer, which the caller keeps alive; reads and writes stop at its end.
bStream* CreatebStreamMem(uint8_t* buffer, uint32_t size);
// An empty growable stream whose block starts with `initialCapacity` bytes.
bStreamPlus* CreatebStreamPlus(uint32_t initialCapacity);
// Opens a file for writing ("wb+": created or emptied, read and write); null for a blank path or
// when the file cannot be opened.
bStream* CreatebStreamFileWrite(const char* path);
// Opens a file for reading ("rb"); null for a blank path or when the file cannot be opened. A regular
// file's bytes are read in place (mapped) through BytesInMemory.
bStream* CreatebStreamFileRead(const char* path);
// The same for a file the program keeps for itself (OpenOwnFile): null also where the owner rule
// refuses it, which is told.
bStream* CreatebStreamOwnFileRead(const char* path);
// A new temporary file, read and write, removed when the stream is destroyed; null on failure.
bStream* CreatebStreamFileTemp();
