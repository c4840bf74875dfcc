// The libdsk child under the fuzzer. The floppy archives are read by libdsk
// in a child process, where a crash of libdsk stays; the sanitizers'
// handlers would catch it there and symbolize a report nobody reads (the
// child's output goes nowhere), some 70 ms an input. The child dies by the
// signal instead, as it does in the program, and the drive is not ready all
// the same.
#pragma once

#include <pthread.h>

#include <csignal>

namespace norvask::fuzzing {

inline void LetChildrenDieBySignal() {
  ::pthread_atfork(nullptr, nullptr, [] {
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, SIG_DFL);
  });
}

}  // namespace norvask::fuzzing
