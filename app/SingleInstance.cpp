/*
 * Keeps one running instance per key, with a one-byte shared-memory segment as the lock and a
 * local server under the same key as the channel for later starts. The constructor clears a
 * segment left without owners, then either creates the segment and listens (First), or reaches the
 * running instance and sends "Activate" (HandedOver), and otherwise runs Alone. In the first
 * instance, handleConnection wires each incoming socket to handleMessage, which calls activate to
 * show the window stored by setActivationWindow. release closes the server and detaches the
 * segment, so a restarted process can take the key.
 */
#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSharedMemory>
#include <QWidget>
#include <cstdlib>

#include "Log.h"

namespace {

// A QPointer becomes null when its widget is destroyed, so activationWindow never returns a
// deleted window.
QPointer<QWidget> g_activationWindow;

const char kBaseKey[] = "Tarnwick Key";
const char kActivateMessage[] = "Activate";

}  // namespace

QWidget* activationWindow() {
    return g_activationWindow.data();
}

void setActivationWindow(QWidget* window) {
    g_activationWindow = window;
}

void showActivationWindow() {
    QWidget* window = activationWindow();
    if (!window) return;
    // show alone leaves a minimised window minimised, so it is restored first.
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

QString SingleInstance::defaultKey() {
    const char* home = std::getenv("TARNWICK_HOME");
    // An unset or empty TARNWICK_HOME gives the bare base key.
    if (!home || !*home) return QString::fromLatin1(kBaseKey);
    // The key names a socket file: no slashes, bounded length.
    const QByteArray folder = QDir(QString::fromLocal8Bit(home)).absolutePath().toLocal8Bit();
    const QByteArray digest = QCryptographicHash::hash(folder, QCryptographicHash::Sha1).toHex();
    // The key is the base key, a space and the first 16 hex digits of the SHA-1 of the absolute
    // folder path, so the same folder gives the same key on every start.
    return QString::fromLatin1(kBaseKey) + QLatin1Char(' ') + QString::fromLatin1(digest.left(16));
}

SingleInstance::SingleInstance(const QString& key, int waitMs)
    : sharedMemory_(std::make_shared<QSharedMemory>(key)), key_(key), waitMs_(waitMs) {
    // A segment left by an instance that was killed has no process attached:
    // attaching and detaching it again removes it. A segment whose owner still
    // runs stays, since the owner is still attached.
    {
        QSharedMemory stale(key);
        if (stale.attach()) stale.detach();
    }
    // Creating succeeds only when no segment exists under the key, which makes this process the
    // first.
    if (sharedMemory_->create(1, QSharedMemory::ReadWrite)) {
        role_ = Role::First;
        listen();
        return;
    }
    // Only AlreadyExists points to a running instance; any other error leaves this process Alone
    // without trying the server.
    if (sharedMemory_->error() == QSharedMemory::AlreadyExists) {
        if (connectToExisting()) {
            role_ = Role::HandedOver;
            return;
        }
        LOGW("SING", "the running instance did not answer within %d ms; starting on our own\n",
             waitMs_);
    } else {
        LOGW("SING", "cannot create the instance lock: %s\n",
             sharedMemory_->errorString().toUtf8().constData());
    }
    role_ = Role::Alone;
}

SingleInstance::~SingleInstance() {
    release();
}

bool SingleInstance::isServing() const {
    return server_ && server_->isListening();
}

void SingleInstance::listen() {
    server_ = std::make_unique<QLocalServer>();
    // This process holds the lock, so a socket file under the key can only
    // be left over from a killed instance.
    QLocalServer::removeServer(key_);
    // When listening fails the role stays First, but isServing reports false.
    if (!server_->listen(key_)) {
        LOGW("SING", "cannot listen for later starts: %s\n",
             server_->errorString().toUtf8().constData());
        server_.reset();
        return;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::handleConnection);
}

void SingleInstance::release() {
    if (server_) {
        server_->close();
        server_.reset();
    }
    if (sharedMemory_ && sharedMemory_->isAttached()) sharedMemory_->detach();
}

void SingleInstance::activate() {
    LOGI("SING", "asked to show the window\n");
    showActivationWindow();
    emit activated();
}

void SingleInstance::handleConnection() {
    if (!server_) return;
    // One newConnection signal may stand for several pending sockets, so all of them are taken.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, &SingleInstance::handleMessage);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void SingleInstance::handleMessage() {
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    if (!socket) return;
    // The content is not checked: any bytes on a connection trigger activation.
    socket->readAll();
    socket->disconnectFromServer();
    activate();
}

bool SingleInstance::connectToExisting() {
    QLocalSocket socket;
    socket.connectToServer(key_, QIODevice::ReadWrite);
    if (!socket.waitForConnected(waitMs_)) return false;
    socket.write(kActivateMessage, qint64(sizeof kActivateMessage - 1));
    // Each of the up to three waits is bounded by waitMs_.
    socket.waitForBytesWritten(waitMs_);
    socket.disconnectFromServer();
    // Once connected, the method reports success even if the later waits time out.
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(waitMs_);
    LOGI("SING", "another instance runs; it was asked to show its window\n");
    return true;
}
