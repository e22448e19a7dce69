#pragma once
// On i386 the exports that take arguments and the RTSP client library's
// object slots use stdcall (the callee removes its arguments); everything
// else, and every x86_64 call, uses the compiler's default.
#ifndef KORB_STDCALL
#if defined(__i386__)
#define KORB_STDCALL __attribute__((stdcall))
#else
#define KORB_STDCALL
#endif
#endif

// Symbols the host looks up by name; everything else stays hidden.
#ifndef KORB_EXPORT
#define KORB_EXPORT extern "C" __attribute__((visibility("default")))
#endif
