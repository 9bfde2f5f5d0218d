/*
 * Hands control to RunPlayer; thread-sanitizer builds also get their suppression list here.
 */
#include "app/PlayerMain.h"
#include "base/TsanSuppressions.h"

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return qvm::TsanSuppressions();
}
#endif

int main(int argc, char** argv) {
    return qvm::RunPlayer(argc, argv);
}
