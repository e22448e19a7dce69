#include "audio/block_fifo.h"

#include <cstring>
#include <new>

namespace korb {

bool CBlockFIFO::Allocate(size_t size) {
    std::lock_guard<CriticalSection> guard(lock_);
    buffer_.reset();
    size_ = stored_ = write_ = read_ = 0;
    if (size == 0) {
        return true;
    }
    buffer_.reset(new (std::nothrow) uint8_t[size]);
    if (!buffer_) {
        return false;
    }
    size_ = size;
    return true;
}

bool CBlockFIFO::Push(const void* data, size_t length) {
    std::lock_guard<CriticalSection> guard(lock_);
    if (length == 0) {
        return true;
    }
    if (data == nullptr || length > size_ - stored_) {
        return false;
    }
    const uint8_t* src = static_cast<const uint8_t*>(data);
    size_t first = size_ - write_ < length ? size_ - write_ : length;
    std::memcpy(buffer_.get() + write_, src, first);
    std::memcpy(buffer_.get(), src + first, length - first);
    write_ = (write_ + length) % size_;
    stored_ += length;
    return true;
}

bool CBlockFIFO::Pop(void* dest, size_t length) {
    std::lock_guard<CriticalSection> guard(lock_);
    if (length == 0) {
        return true;
    }
    if (dest == nullptr || length > stored_) {
        return false;
    }
    uint8_t* dst = static_cast<uint8_t*>(dest);
    size_t first = size_ - read_ < length ? size_ - read_ : length;
    std::memcpy(dst, buffer_.get() + read_, first);
    std::memcpy(dst + first, buffer_.get(), length - first);
    read_ = (read_ + length) % size_;
    stored_ -= length;
    return true;
}

size_t CBlockFIFO::Count() const {
    std::lock_guard<CriticalSection> guard(lock_);
    return stored_;
}

size_t CBlockFIFO::Size() const {
    std::lock_guard<CriticalSection> guard(lock_);
    return size_;
}

void CBlockFIFO::Clear() {
    std::lock_guard<CriticalSection> guard(lock_);
    if (buffer_) {
        std::memset(buffer_.get(), 0, size_);
    }
    stored_ = write_ = read_ = 0;
}

void CBlockFIFO::Reset() {
    std::lock_guard<CriticalSection> guard(lock_);
    stored_ = write_ = read_ = 0;
}

}  // namespace korb
