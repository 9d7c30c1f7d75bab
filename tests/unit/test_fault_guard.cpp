// run_guarded: faults become codes, guards nest, handlers are restored or
// stay resident as documented in dispatch/fault_guard.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "dispatch/platform.h"

namespace {

constexpr int32_t kFault = -77;

void *g_bad = nullptr; // a PROT_NONE page

class FaultGuard : public ::testing::Test {
protected:
    void SetUp() override {
        page_size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        g_bad = mmap(nullptr, page_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(g_bad, MAP_FAILED);
    }
    void TearDown() override { munmap(g_bad, page_size_); }
    std::size_t page_size_ = 0;
};

int32_t read_bad(void *) {
    return *static_cast<volatile int32_t *>(g_bad);
}

int32_t write_bad(void *) {
    *static_cast<volatile int32_t *>(g_bad) = 1;
    return 0;
}

int32_t returns_context(void *context) { return *static_cast<int32_t *>(context); }

// Inner guard faults; the outer one carries on and returns its own result.
int32_t outer_with_faulting_inner(void *context) {
    auto *inner_result = static_cast<int32_t *>(context);
    *inner_result = qrl::run_guarded(read_bad, nullptr, -5);
    return 42;
}

int32_t inner_ok_then_fault(void *) {
    int32_t value = 3;
    if (qrl::run_guarded(returns_context, &value, -5) != 3) {
        return 0;
    }
    return read_bad(nullptr);
}

TEST_F(FaultGuard, NoFaultPassesTheResultThrough) {
    int32_t value = 1234;
    EXPECT_EQ(qrl::run_guarded(returns_context, &value, kFault), 1234);
    value = kFault;
    EXPECT_EQ(qrl::run_guarded(returns_context, &value, -1), kFault);
}

TEST_F(FaultGuard, AccessFaultsBecomeTheCode) {
    EXPECT_EQ(qrl::run_guarded(read_bad, nullptr, kFault), kFault);
    EXPECT_EQ(qrl::run_guarded(write_bad, nullptr, kFault), kFault);
    // Repeatedly: the signal is unblocked again after every jump back.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(qrl::run_guarded(read_bad, nullptr, -i - 1), -i - 1);
    }
}

#if defined(__i386__) || defined(__x86_64__)
// The undefined-behaviour sanitizer would stop at the division itself; the
// point here is the processor's trap.
__attribute__((no_sanitize("undefined"))) int32_t divide_by_zero(void *context) {
    volatile int32_t divisor = *static_cast<int32_t *>(context);
    volatile int32_t dividend = 7;
    return dividend / divisor;
}

TEST_F(FaultGuard, IntegerDivisionByZeroBecomesTheCode) {
    int32_t zero = 0;
    EXPECT_EQ(qrl::run_guarded(divide_by_zero, &zero, kFault), kFault);
}
#endif

TEST_F(FaultGuard, GuardsNest) {
    int32_t inner = 0;
    EXPECT_EQ(qrl::run_guarded(outer_with_faulting_inner, &inner, kFault), 42);
    EXPECT_EQ(inner, -5);
    EXPECT_EQ(qrl::run_guarded(inner_ok_then_fault, nullptr, kFault), kFault);
}

void custom_handler(int) {}

TEST_F(FaultGuard, PreviousHandlersAreRestored) {
    // A program that installs its handlers after earlier codec calls asks for
    // the per-call installation first.
    ASSERT_EQ(qrl::set_fault_guard_mode(1), JPEG_OK);
    struct sigaction mine = {};
    mine.sa_handler = custom_handler;
    sigemptyset(&mine.sa_mask);
    struct sigaction saved[3];
    const int signals[3] = {SIGSEGV, SIGBUS, SIGFPE};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sigaction(signals[i], &mine, &saved[i]), 0);
    }
    EXPECT_EQ(qrl::run_guarded(read_bad, nullptr, kFault), kFault);
    int32_t value = 5;
    EXPECT_EQ(qrl::run_guarded(returns_context, &value, kFault), 5);
    for (int i = 0; i < 3; ++i) {
        struct sigaction now = {};
        ASSERT_EQ(sigaction(signals[i], nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, custom_handler) << "signal " << signals[i];
        sigaction(signals[i], &saved[i], nullptr);
    }
    ASSERT_EQ(qrl::set_fault_guard_mode(0), JPEG_OK);
}

TEST_F(FaultGuard, ModeOutsideZeroAndOneIsRefused) {
    EXPECT_EQ(qrl::set_fault_guard_mode(2), JPEG_NOT_SUPPORTED);
    EXPECT_EQ(qrl::set_fault_guard_mode(-1), JPEG_NOT_SUPPORTED);
}

bool is_default(int signal_number) {
    struct sigaction now = {};
    sigaction(signal_number, nullptr, &now);
    return (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL;
}

[[noreturn]] void stays_when_program_has_none() {
    const int signals[3] = {SIGSEGV, SIGBUS, SIGFPE};
    for (int s : signals) {
        if (!is_default(s)) std::_Exit(10);
    }
    int32_t value = 5;
    if (qrl::run_guarded(returns_context, &value, kFault) != 5) std::_Exit(11);
    for (int s : signals) {
        if (is_default(s)) std::_Exit(12);
    }
    if (qrl::run_guarded(read_bad, nullptr, kFault) != kFault) std::_Exit(13);
    (void)read_bad(nullptr);
    std::_Exit(14);
}

[[noreturn]] void program_handlers_restored() {
    struct sigaction mine = {};
    mine.sa_handler = custom_handler;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGBUS, &mine, nullptr);
    if (qrl::run_guarded(read_bad, nullptr, kFault) != kFault) std::_Exit(11);
    struct sigaction now = {};
    sigaction(SIGBUS, nullptr, &now);
    if (now.sa_handler != custom_handler) std::_Exit(12);
    if (!is_default(SIGSEGV)) std::_Exit(13);
    std::_Exit(0);
}

[[noreturn]] void per_call_removes_resident() {
    int32_t value = 5;
    if (qrl::run_guarded(returns_context, &value, kFault) != 5) std::_Exit(11);
    if (is_default(SIGSEGV)) std::_Exit(12);
    if (qrl::set_fault_guard_mode(1) != JPEG_OK) std::_Exit(13);
    if (!is_default(SIGSEGV)) std::_Exit(14);
    if (qrl::run_guarded(read_bad, nullptr, kFault) != kFault) std::_Exit(15);
    if (!is_default(SIGSEGV)) std::_Exit(16);
    std::_Exit(0);
}

// Whether the three signals had their default action when this program
// started (not so under a sanitizer that installs its own handlers).
const bool kDefaultAtStart = is_default(SIGSEGV) && is_default(SIGBUS) && is_default(SIGFPE);

// Each scenario runs in a freshly started copy of this program, whose first
// guarded call decides how the handlers are installed.
class FaultGuardFirstUse : public FaultGuard {
protected:
    void SetUp() override {
        if (!kDefaultAtStart) GTEST_SKIP() << "the program starts with handlers of its own (a sanitizer)";
        FaultGuard::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

// With no handlers of the program, ours stay after the call; faults inside
// later calls still become codes, a fault outside still ends the process by
// the signal.
TEST_F(FaultGuardFirstUse, HandlersStayWhenTheProgramHasNone) {
    EXPECT_EXIT(stays_when_program_has_none(), ::testing::KilledBySignal(SIGSEGV), "");
}

// Handlers the program installed before its first call are back after it.
TEST_F(FaultGuardFirstUse, ProgramHandlersInstalledBeforeAreRestored) {
    EXPECT_EXIT(program_handlers_restored(), ::testing::ExitedWithCode(0), "");
}

// Switching to per-call installation takes resident handlers away again.
TEST_F(FaultGuardFirstUse, PerCallModeRemovesResidentHandlers) {
    EXPECT_EXIT(per_call_removes_resident(), ::testing::ExitedWithCode(0), "");
}

// The jump back leaves the caller's signal mask as it was.
TEST_F(FaultGuard, SignalMaskIsUnchangedAfterAFault) {
    sigset_t before, after;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
    EXPECT_EQ(qrl::run_guarded(read_bad, nullptr, kFault), kFault);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGUSR1}) {
        EXPECT_EQ(sigismember(&before, s), sigismember(&after, s)) << "signal " << s;
    }
}

TEST_F(FaultGuard, ThreadsFaultIndependently) {
    struct sigaction before = {};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &before), 0);
    std::atomic<int> wrong{0};
    auto worker = [&wrong](int32_t code) {
        for (int i = 0; i < 200; ++i) {
            int32_t value = code + 1;
            if (qrl::run_guarded(read_bad, nullptr, code) != code ||
                qrl::run_guarded(returns_context, &value, code) != code + 1) {
                ++wrong;
            }
        }
    };
    std::thread a(worker, -10);
    std::thread b(worker, -20);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    struct sigaction after = {};
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &after), 0);
    // The last guard restored it, or ours stay resident because the program
    // had none.
    if (after.sa_handler != before.sa_handler) {
        EXPECT_EQ(before.sa_handler, SIG_DFL);
        EXPECT_NE(after.sa_flags & SA_SIGINFO, 0);
    }
}

TEST_F(FaultGuard, FaultOutsideAnyGuardStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int32_t value = 1;
    ASSERT_EQ(qrl::run_guarded(returns_context, &value, kFault), 1);
    EXPECT_DEATH((void)read_bad(nullptr), "");
}

} // namespace
