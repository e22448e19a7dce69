#include "sized_thread.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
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

using Body = std::function<void()>;

#if defined(_WIN32)
unsigned __stdcall Run(void* param) {
    std::unique_ptr<Body> body(static_cast<Body*>(param));
    (*body)();
    return 0;
}
#else
void* Run(void* param) {
    std::unique_ptr<Body> body(static_cast<Body*>(param));
    (*body)();
    return nullptr;
}
#endif

}  // namespace

#if defined(_WIN32)

SizedThread::SizedThread(size_t stack_bytes, std::function<void()> body) {
    // The system rounds the reservation to its granularity itself.
    const size_t stack = std::max<size_t>(stack_bytes, 64 * 1024) + kSanitizerStackBytes;
    auto owned = std::make_unique<Body>(std::move(body));
    unsigned id = 0;
    const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack), &Run,
                                            owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (handle == 0) {
        throw std::system_error(errno, std::generic_category(), "_beginthreadex");
    }
    static_cast<void>(owned.release());  // the thread owns it now
    handle_ = reinterpret_cast<void*>(handle);
    id_ = id;
    joinable_ = true;
}

SizedThread::SizedThread(SizedThread&& other) noexcept
    : handle_(other.handle_), id_(other.id_), joinable_(other.joinable_) {
    other.handle_ = nullptr;
    other.joinable_ = false;
}

SizedThread& SizedThread::operator=(SizedThread&& other) noexcept {
    if (joinable_) {
        std::terminate();
    }
    handle_ = other.handle_;
    id_ = other.id_;
    joinable_ = other.joinable_;
    other.handle_ = nullptr;
    other.joinable_ = false;
    return *this;
}

void SizedThread::join() {
    if (!joinable_) {
        throw std::system_error(EINVAL, std::generic_category(), "join");
    }
    if (id_ == GetCurrentThreadId()) {
        throw std::system_error(EDEADLK, std::generic_category(), "join");
    }
    WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    joinable_ = false;
}

void SizedThread::detach() {
    if (!joinable_) {
        throw std::system_error(EINVAL, std::generic_category(), "detach");
    }
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    joinable_ = false;
}

#else

SizedThread::SizedThread(size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_attr_init");
    }
    // Rounded up to what the system takes: at least its minimum, whole pages.
    size_t stack = std::max<size_t>(stack_bytes, PTHREAD_STACK_MIN) + kSanitizerStackBytes;
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
        const size_t p = static_cast<size_t>(page);
        stack = (stack + p - 1) / p * p;
    }
    pthread_attr_setstacksize(&attr, stack);
    auto owned = std::make_unique<Body>(std::move(body));
    error = pthread_create(&thread_, &attr, &Run, owned.get());
    pthread_attr_destroy(&attr);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_create");
    }
    static_cast<void>(owned.release());  // the thread owns it now
    joinable_ = true;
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

#endif

SizedThread::~SizedThread() {
    if (joinable_) {
        std::terminate();
    }
}

}  // namespace korb::rtsp
