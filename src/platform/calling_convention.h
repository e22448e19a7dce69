#pragma once
// The one definition of the calling conventions at the module boundaries. On
// i386 the exports that take arguments and the RTSP client library's object
// slots use stdcall (the callee removes its arguments); everything else, and
// every x86_64 call, uses the compiler's default.
#if defined(__i386__)
#define KORB_STDCALL __attribute__((stdcall))
#else
#define KORB_STDCALL
#endif

// Symbols the host looks up by name; everything else stays hidden.
#define KORB_EXPORT extern "C" __attribute__((visibility("default")))
