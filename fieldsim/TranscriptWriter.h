#pragma once
// Writes transcript lines to a file or a pipe on a thread of its own, so that a reader that stops
// reading never holds up the simulator: lines wait in a bounded queue and are dropped, and counted,
// while it is full.

#include <cstdio>
#include <memory>
#include <string>

namespace fieldsim {

class TranscriptWriter {
public:
    // Lines that may wait for the reader.
    static constexpr size_t kQueueLimit = 10000;

    // `out` is not owned and must stay open while the writer runs.
    explicit TranscriptWriter(FILE* out);
    ~TranscriptWriter();
    TranscriptWriter(const TranscriptWriter&) = delete;
    TranscriptWriter& operator=(const TranscriptWriter&) = delete;

    void Add(std::string line);
    // Writes what waits within `ms`. False when the reader did not take it in time: the writer is
    // then left blocked on its output, and the program must end without waiting for it.
    bool Stop(int ms);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace fieldsim
