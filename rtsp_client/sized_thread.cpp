#include "sized_thread.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <memory>
#include <system_error>

namespace korb::rtsp {
namespace {

void* Run(void* param) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(param));
    (*body)();
    return nullptr;
}

}  // namespace

SizedThread::SizedThread(size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_attr_init");
    }
    // Rounded up to what the system takes: at least its minimum, whole pages.
#if defined(_WIN32)
    // mingw-w64's POSIX threads: the size goes to _beginthreadex.
    size_t stack = std::max<size_t>(stack_bytes, 64 * 1024) + kSanitizerStackBytes;
    const long page = 4096;
#else
    size_t stack = std::max<size_t>(stack_bytes, PTHREAD_STACK_MIN) + kSanitizerStackBytes;
    const long page = sysconf(_SC_PAGESIZE);
#endif
    if (page > 0) {
        const size_t p = static_cast<size_t>(page);
        stack = (stack + p - 1) / p * p;
    }
    pthread_attr_setstacksize(&attr, stack);
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    error = pthread_create(&thread_, &attr, &Run, owned.get());
    pthread_attr_destroy(&attr);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_create");
    }
    static_cast<void>(owned.release());  // the thread owns it now
    joinable_ = true;
}

SizedThread::~SizedThread() {
    if (joinable_) {
        std::terminate();
    }
}

SizedThread::SizedThread(SizedThread&& other) noexcept
    : thread_(other.thread_), joinable_(other.joinable_) {
    other.joinable_ = false;
}

SizedThread& SizedThread::operator=(SizedThread&& other) noexcept {
    if (joinable_) {
        std::terminate();
    }
    thread_ = other.thread_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
    return *this;
}

void SizedThread::join() {
    if (!joinable_) {
        throw std::system_error(EINVAL, std::generic_category(), "join");
    }
    if (pthread_equal(thread_, pthread_self())) {
        throw std::system_error(EDEADLK, std::generic_category(), "join");
    }
    pthread_join(thread_, nullptr);
    joinable_ = false;
}

void SizedThread::detach() {
    if (!joinable_) {
        throw std::system_error(EINVAL, std::generic_category(), "detach");
    }
    pthread_detach(thread_);
    joinable_ = false;
}

}  // namespace korb::rtsp
