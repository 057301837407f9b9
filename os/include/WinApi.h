// The Windows API types and kernel32 functions the plug-in and the update
// library use. On Windows they come from kernel32.dll; on Linux builds
// sim/win32 provides them over the simulated machine.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define WINAPI __stdcall
#define BOARD_EXPORT __declspec(dllexport)
#elif defined(__i386__)
#define WINAPI __attribute__((stdcall))
#define BOARD_EXPORT __attribute__((visibility("default")))
#else
#define WINAPI
#define BOARD_EXPORT __attribute__((visibility("default")))
#endif
// The "caller removes the argument" convention of the item entry points.
#if defined(_WIN32) || defined(__i386__)
#define CDECL __attribute__((cdecl))
#else
#define CDECL
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef int32_t BOOL;
typedef DWORD* PDWORD;
typedef BYTE* PBYTE;
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef int(WINAPI* FARPROC)();

#ifdef __cplusplus
extern "C" {
#endif

HMODULE WINAPI LoadLibraryA(LPCSTR name);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
DWORD WINAPI GetTickCount(void);
void WINAPI Sleep(DWORD milliseconds);
HANDLE WINAPI GetCurrentThread(void);
DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask);
void WINAPI OutputDebugStringA(LPCSTR text);

// Found through LoadLibraryA("kernel32.dll") + GetProcAddress, never imported.
typedef DWORD(WINAPI* GET_SYSTEM_FIRMWARE_TABLE)(DWORD provider, DWORD table_id, void* buffer, DWORD size);

#ifdef __cplusplus
}
#endif
