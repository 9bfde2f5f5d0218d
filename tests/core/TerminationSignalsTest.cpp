// The process's termination signals: one owner at a time, the handlers before restored.

#include <signal.h>
#include <unistd.h>
#include <QCoreApplication>
#include <thread>

#include <gtest/gtest.h>

#include "core/TerminationSignals.h"

namespace qvm::test {
namespace {

// SIGHUP (the terminal the player was started from closed) ends it like
// SIGTERM and SIGINT, instead of killing it without a clean stop.
TEST(TerminationSignals, OnlyOneOwnerAndPreviousHandlersRestored) {
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before {};
        ::sigaction(signo, nullptr, &before);
        {
            TerminationSignals first;
            TerminationSignals second;
            EXPECT_TRUE(first.active());
            EXPECT_FALSE(second.active());
            int received = 0;
            QObject::connect(&first, &TerminationSignals::terminationRequested,
                             [&](int sig) { received = sig; });
            ::kill(::getpid(), signo);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (received == 0 && std::chrono::steady_clock::now() < limit) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            EXPECT_EQ(received, signo);
        }
        struct sigaction after {};
        ::sigaction(signo, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << signo;
    }
}

}  // namespace
}  // namespace qvm::test
