// Makes chosen system calls fail in the calling process and in what it executes afterwards,
// through a seccomp filter: for the paths that the kernel would take only under pressure,
// such as a fork or an attach that fails.
#pragma once

#include <initializer_list>

// From now on every call of the given system calls fails with error_number.
// Irreversible: call it in a child process. False when no filter could be set.
bool FailSyscalls(std::initializer_list<long> numbers, int error_number);
