/* Calls the installed library's exports and checks their results. */
#include "export_checks.h"

#include <stdio.h>

/* Runs the shared checks on consumer.tv, removed first because creating a vault needs a free path,
   prints results through Report and exits with 1 if a check failed. */
static void Report(const char* what, uint64_t got, uint64_t want) {
    printf("%s %s = %llu (want %llu)\n", got == want ? "ok  " : "FAIL", what,
           (unsigned long long)got, (unsigned long long)want);
}

int main(void) {
    const TvChar16* path = TV_UTF16("consumer.tv");
    remove("consumer.tv");
    int failed = TvRunExportChecks(path, Report);
    remove("consumer.tv");
    printf("%d of the checks failed\n", failed);
    return failed == 0 ? 0 : 1;
}
