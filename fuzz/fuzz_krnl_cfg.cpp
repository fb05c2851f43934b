// krnl.cfg: the kernel reads it, searches the mode on the headless virtual card, sets it and
// presents one frame; or it takes the fatal path, whose exit is caught here.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "common.h"
#include "kernel/krnl.h"

namespace {

std::jmp_buf fatal_return;
bool in_target = false;
int fatal_code = 0;

}  // namespace

// Linked with -Wl,--wrap=exit: the kernel's fatal path ends here instead of ending the
// process; every other exit (libFuzzer's own) goes on as usual.
extern "C" [[noreturn]] void __real_exit(int code);
extern "C" [[noreturn]] void __wrap_exit(int code)
{
    if (in_target) {
        fatal_code = code;
        std::longjmp(fatal_return, 1);
    }
    __real_exit(code);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("RETRACE_PLATFORM", "headless", 1);
    fuzz_enter_dir();
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;  // krnl.cfg is three numbers
    fuzz_write("krnl.cfg", data, size);
    static Kernel kernel;
    static std::vector<uint32_t> frame(KRNL_FRAME_WORDS, 0x00336699);
    static std::vector<uint8_t> indexed(KRNL_FRAME_BYTES, 7);
    static uint32_t table[256];
    in_target = true;
    if (setjmp(fatal_return) == 0) {
        krnl_init(&kernel);
        krnl_expand_indexed(&kernel, indexed.data(), indexed.size(), frame.data(), frame.size(),
                            table);
        krnl_present(&kernel, frame.data(), frame.size());
        krnl_clear(&kernel, indexed.data(), indexed.size());
        krnl_shutdown(&kernel);
    } else if (fatal_code != KRNL_EXIT_CODE) {
        std::abort();  // the kernel ends only with its own code
    }
    in_target = false;
    unlink("krnl.log");
    return 0;
}
