#pragma once
// A millisecond clock for the time-outs of running streams that costs one
// atomic load to read. libavformat asks the interrupt callback several times
// per RTP packet whether to give up; reading the system clock there every
// time is what made the callback show in profiles. One ticker thread for the
// whole library reads the system clock every kTickMs while at least one
// stream holds the clock, and stops when the last one lets it go.
#include <cstdint>

namespace korb::rtsp {

class CoarseClock {
public:
    static constexpr int kTickMs = 50;

    // The steady clock in milliseconds, at most one tick behind while held;
    // read directly when nobody holds the clock.
    static int64_t NowMs();

    // A stream worker holds the clock while it reads a session through
    // libavformat's own sockets (UDP, the relay's loopback URL, rtsps://);
    // packets read from memory need none. From the worker's own thread;
    // Release may wait for the ticker thread to end. When no thread can be
    // started the clock reads the system clock instead.
    static void Acquire();
    static void Release();

    // The system's steady clock in milliseconds (one real read).
    static int64_t SteadyMs();
};

}  // namespace korb::rtsp
