/*
 * Turns SIGTERM and SIGINT into an orderly event-loop exit through a self-pipe. The handler only
 * writes the signal number as one byte into the pipe, and a socket notifier on the read end calls
 * readSignal on the GUI thread, which records the signal, emits quitRequested and exits with code
 * 0. The pipe is process-wide, so a second object finds it open and installs nothing.
 */
#include "QuitOnSignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "Log.h"

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int number) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing else is safe here; a full pipe already holds a quit request.
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
    // The interrupted code may be reading errno, and write can change it.
    errno = savedErrno;
}

void installHandler(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, slow system calls cut short by the signal are restarted instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

}  // namespace

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent) {
    if (g_pipe[0] >= 0 || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        LOGE("MAIN", "cannot watch for termination signals\n");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitOnSignal::readSignal);
    installHandler(SIGTERM, onTerminationSignal);
    installHandler(SIGINT, onTerminationSignal);
}

QuitOnSignal::~QuitOnSignal() {
    if (!notifier_) return;
    // Handlers go back to the default before the pipe closes, so no late signal writes to a closed
    // descriptor.
    installHandler(SIGTERM, SIG_DFL);
    installHandler(SIGINT, SIG_DFL);
    notifier_.reset();
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitOnSignal::readSignal() {
    unsigned char byte = 0;
    while (read(g_pipe[0], &byte, 1) == 1) received_ = byte;
    if (received_ == 0) return;
    LOGP("MAIN", "%s received: stopping\n", received_ == SIGINT ? "SIGINT" : "SIGTERM");
    emit quitRequested(received_);
    QCoreApplication::exit(0);
}
