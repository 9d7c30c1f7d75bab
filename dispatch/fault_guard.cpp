// Turning processor faults into result codes.
//
// run_guarded catches SIGSEGV, SIGBUS and SIGFPE raised on its thread while
// fn runs. Each thread keeps its own chain of jump points; the handler jumps
// back to the innermost guard of the faulting thread. A fault outside any
// guard goes to the handler that was installed before ours (or to the
// default action), so faults elsewhere in the host program keep their usual
// meaning.
//
// When the handlers are installed: the first guarded call that finds no
// guard active looks at what the program has installed for the three
// signals. If all three have their default action, ours are installed and
// stay installed for the rest of the process ("resident"): a guarded call
// then costs no system call at all, and a fault outside every guard still
// ends the process as the default action would. If the program has handlers
// of its own (or codec_set_fault_guard_mode(1) asked for it), ours are
// installed while at least one guard is active anywhere in the process and
// the program's handlers are put back when the last one ends.
//
// A program that installs its own handlers for these signals after its
// first codec call takes them over from resident handlers: a fault inside a
// codec call then reaches its handler first (one that passes the signal on
// to the handler it replaced still reaches ours). Such a program calls
// codec_set_fault_guard_mode(1) before installing them.
//
// The jump point does not save the signal mask (that would be a system call
// per guarded call). The handler runs with SA_NODEFER, so the faulting
// signal is not blocked while it runs and the jump back leaves the mask as
// the guarded call had it.
#ifndef _WIN32 // the Windows build uses fault_guard_win32.cpp

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <mutex>

#include <pthread.h>

#include "dispatch/platform.h"

namespace qrl {
namespace {

struct GuardFrame {
    sigjmp_buf jump;
    GuardFrame *outer;
};

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE};
constexpr int kSignalCount = 3;

// initial-exec: reading the chain from the handler must not allocate.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame *t_innermost = nullptr;

std::mutex g_install_mutex;
int g_active_guards = 0; // counted guarded calls in progress, all threads
bool g_per_call = false; // codec_set_fault_guard_mode(1)
std::atomic<bool> g_resident{false}; // ours installed for good
struct sigaction g_previous[kSignalCount]; // handlers to restore and to forward to

int signal_slot(int signal_number) {
    for (int i = 0; i < kSignalCount; ++i) {
        if (kGuardedSignals[i] == signal_number) {
            return i;
        }
    }
    return -1;
}

// Async-signal-safe: touches only the thread's own chain, the saved
// handlers, the signal mask, sigaction and siglongjmp.
void on_fault(int signal_number, siginfo_t *info, void *ucontext) {
    GuardFrame *frame = t_innermost;
    if (frame != nullptr) {
        siglongjmp(frame->jump, 1);
    }
    const int slot = signal_slot(signal_number);
    if (slot < 0) {
        return;
    }
    const struct sigaction &previous = g_previous[slot];
    const bool has_action = (previous.sa_flags & SA_SIGINFO) != 0 ? previous.sa_sigaction != nullptr
                                                                  : previous.sa_handler != SIG_DFL &&
                                                                        previous.sa_handler != SIG_IGN &&
                                                                        previous.sa_handler != nullptr;
    if (has_action) {
        // Block what the previous handler would have had blocked; returning
        // from here restores the mask of the interrupted code.
        sigset_t blocked = previous.sa_mask;
        if ((previous.sa_flags & SA_NODEFER) == 0) {
            sigaddset(&blocked, signal_number);
        }
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        if ((previous.sa_flags & SA_SIGINFO) != 0) {
            previous.sa_sigaction(signal_number, info, ucontext);
        } else {
            previous.sa_handler(signal_number);
        }
        return;
    }
    // Default action: reinstate it; the faulting instruction runs again and
    // the process ends as it would have without us.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
}

bool all_default(const struct sigaction (&actions)[kSignalCount]) {
    for (const struct sigaction &a : actions) {
        if ((a.sa_flags & SA_SIGINFO) != 0 || a.sa_handler != SIG_DFL) {
            return false;
        }
    }
    return true;
}

void restore_previous() {
    for (int i = 0; i < kSignalCount; ++i) {
        sigaction(kGuardedSignals[i], &g_previous[i], nullptr);
    }
}

// Returns true when the call was counted (and leave_guard must run).
bool enter_guard() {
    if (g_resident.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_install_mutex);
    if (g_resident.load(std::memory_order_relaxed)) {
        return false;
    }
    if (g_active_guards++ == 0) {
        struct sigaction action = {};
        action.sa_sigaction = on_fault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kSignalCount; ++i) {
            sigaction(kGuardedSignals[i], &action, &g_previous[i]);
        }
        if (!g_per_call && all_default(g_previous)) {
            g_active_guards = 0;
            g_resident.store(true, std::memory_order_release);
            return false;
        }
    }
    return true;
}

void leave_guard() {
    std::lock_guard<std::mutex> lock(g_install_mutex);
    if (--g_active_guards == 0) {
        restore_previous();
    }
}

} // namespace

int32_t set_fault_guard_mode(int32_t per_call) {
    if (per_call != 0 && per_call != 1) {
        return JPEG_NOT_SUPPORTED;
    }
    std::lock_guard<std::mutex> lock(g_install_mutex);
    g_per_call = per_call == 1;
    if (g_per_call && g_resident.load(std::memory_order_relaxed)) {
        restore_previous();
        g_resident.store(false, std::memory_order_release);
    }
    return JPEG_OK;
}

int32_t run_guarded(int32_t (*fn)(void *context), void *context, int32_t fault_code) {
    GuardFrame frame;
    frame.outer = t_innermost;
    const bool counted = frame.outer == nullptr && enter_guard();
    int32_t result;
    if (sigsetjmp(frame.jump, 0) == 0) {
        t_innermost = &frame;
        result = fn(context);
    } else {
        result = fault_code;
    }
    t_innermost = frame.outer;
    if (counted) {
        leave_guard();
    }
    return result;
}

} // namespace qrl

#endif // !_WIN32
