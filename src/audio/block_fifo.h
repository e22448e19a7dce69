#pragma once
// A thread-safe byte ring that takes or gives only whole blocks: a push that
// does not fit and a pop of more than is stored change nothing.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/sync.h"

namespace korb {

class CBlockFIFO {
public:
    CBlockFIFO() = default;
    virtual ~CBlockFIFO() = default;
    CBlockFIFO(const CBlockFIFO&) = delete;
    CBlockFIFO& operator=(const CBlockFIFO&) = delete;

    // Replaces the buffer with an empty one of size bytes. On allocation
    // failure the FIFO has size 0 and the answer is false.
    bool Allocate(size_t size);

    // Stores all length bytes, wrapping at the end, or nothing when they do
    // not fit.
    bool Push(const void* data, size_t length);
    // Takes exactly length bytes, or nothing when fewer are stored. A length
    // of 0 succeeds.
    bool Pop(void* dest, size_t length);

    size_t Count() const;
    size_t Size() const;
    // Zero-fills the buffer and empties the FIFO.
    void Clear();
    // Empties the FIFO without touching the bytes.
    void Reset();

private:
    std::unique_ptr<uint8_t[]> buffer_;
    size_t size_ = 0;
    size_t stored_ = 0;
    size_t write_ = 0;
    size_t read_ = 0;
    mutable CriticalSection lock_;
};

}  // namespace korb
