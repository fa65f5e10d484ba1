#pragma once
// The cores this process may run on, and keeping a thread on one of them.
//
// Where the process was given cores of its own, each I/O thread stays on one of them. Left free to move, a woken
// I/O thread was at times queued on a core where another I/O thread was running, and waited out that thread's
// time slice (milliseconds) while a core beside them was idle: under load most of the slowest small answers
// waited there. On cores shared with other busy programs it is the other way round: an I/O thread held to one
// core waits there behind them while another core is free, so there the threads move freely.
// A thread inherits the cores of the thread that starts it, so a helper thread that may be started from an I/O
// thread spreads itself over every usable core again first. (Asio's name-resolving thread of an I/O context stays
// on that context's core: it works for that thread alone.)
#include <vector>

namespace util {

// The cores of the process's CPU affinity (as a container or taskset limits it), read at the first call: the
// program makes it before any thread is kept on one core. Empty when it cannot be read.
const std::vector<int>& UsableCores();

// Whether the process may run on only some of the machine's cores (taskset, a container's cpuset): then they
// are taken to be its own.
bool GivenCoresOfItsOwn();

// Keeps the calling thread on `core`; where the system refuses, the thread runs on any core and this says so
// once in the log.
void KeepOnCore(int core);

// Lets the calling thread run on every usable core.
void RunOnUsableCores();

}  // namespace util
