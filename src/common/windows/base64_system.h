#pragma once
// The system call behind the Windows Base64 encoder, replaceable by tests so
// that they can make the encoder fail as the system would.
#include <windows.h>

namespace kestrovane::common::windows {

using BinaryToStringCall = BOOL(WINAPI*)(const BYTE* data, DWORD size, DWORD flags, LPSTR text,
                                         DWORD* length);

// Test hook: the encoder calls `call` in place of CryptBinaryToStringA;
// nullptr restores the system's.
void set_binary_to_string_for_tests(BinaryToStringCall call);

}  // namespace kestrovane::common::windows
