// ThreadSanitizer builds only. The ThreadSanitizer of gcc 12 and clang 14
// does not intercept pthread_mutex_clocklock, which std::timed_mutex's
// try_lock_for uses: it misses every bounded lock of the plug-in's Mutex and
// then reports its unlock as "unlock of an unlocked mutex" and the data it
// guards as races. This definition, which the test binary exports to the
// module it loads, takes the same lock through pthread_mutex_timedlock, which
// ThreadSanitizer sees.
#include <errno.h>
#include <pthread.h>
#include <time.h>

extern "C" __attribute__((visibility("default"))) int pthread_mutex_clocklock(
    pthread_mutex_t* mutex, clockid_t clock, const struct timespec* deadline) {
    if (clock == CLOCK_REALTIME) {
        return pthread_mutex_timedlock(mutex, deadline);
    }
    // The same time left, measured against the real-time clock.
    timespec now{};
    timespec real{};
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &real);
    long long left = (static_cast<long long>(deadline->tv_sec) - now.tv_sec) * 1000000000LL +
                     (deadline->tv_nsec - now.tv_nsec);
    if (left < 0) {
        left = 0;
    }
    const long long end = real.tv_nsec + left;
    timespec real_deadline{};
    real_deadline.tv_sec = real.tv_sec + static_cast<time_t>(end / 1000000000LL);
    real_deadline.tv_nsec = static_cast<long>(end % 1000000000LL);
    return pthread_mutex_timedlock(mutex, &real_deadline);
}
