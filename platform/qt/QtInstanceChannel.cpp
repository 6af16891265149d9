#include "platform/qt/QtInstanceChannel.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include "platform/SystemLog.h"

namespace marv::platform::qt {

struct QtInstanceChannel::Impl {
    QString name;
    std::unique_ptr<QLocalServer> server;
    Receiver receiver;

    void accept() {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket,
                             [this, socket] { read(socket); });
        }
    }

    void read(QLocalSocket* socket) {
        while (socket->canReadLine()) {
            // Room for the longest message, its line feed and readLine's terminating null.
            QByteArray line = socket->readLine(kMaxMessageBytes + 2);
            if (!line.endsWith('\n')) {
                // Longer than any launch link: nothing of it is handed on.
                socket->abort();
                return;
            }
            line.chop(1);
            deliver(line.toStdString());
        }
        if (static_cast<std::size_t>(socket->bytesAvailable()) > kMaxMessageBytes) {
            socket->abort();
        }
    }

    void deliver(const std::string& message) {
        if (!receiver) {
            return;
        }
        // No exception may unwind into Qt's event dispatch.
        try {
            receiver(message);
        } catch (const std::exception& e) {
            SystemLog::get()->write(SystemLogPriority::Error,
                                    std::string("launch link handling failed: ") + e.what());
        }
    }
};

QtInstanceChannel::QtInstanceChannel(std::string name) : impl_(std::make_unique<Impl>()) {
    impl_->name = QString::fromStdString(name);
}

QtInstanceChannel::~QtInstanceChannel() = default;

bool QtInstanceChannel::sendToRunning(const std::vector<std::string>& messages,
                                      std::chrono::milliseconds deadline) {
    QLocalSocket socket;
    socket.connectToServer(impl_->name);
    const int ms = static_cast<int>(deadline.count());
    if (!socket.waitForConnected(ms)) {
        return false;
    }
    for (const auto& message : messages) {
        socket.write(QByteArray::fromStdString(message).replace('\n', ' ') + '\n');
    }
    socket.flush();
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(ms)) {
            return false;
        }
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(ms);
    }
    return true;
}

bool QtInstanceChannel::listen(Receiver receiver) {
    impl_->receiver = std::move(receiver);
    impl_->server = std::make_unique<QLocalServer>();
    impl_->server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!impl_->server->listen(impl_->name)) {
        // A socket file left behind by an instance that did not end cleanly: nobody answered on
        // it (sendToRunning failed first), so it can go.
        QLocalServer::removeServer(impl_->name);
        if (!impl_->server->listen(impl_->name)) {
            return false;
        }
    }
    Impl* impl = impl_.get();
    QObject::connect(impl_->server.get(), &QLocalServer::newConnection, impl_->server.get(),
                     [impl] { impl->accept(); });
    return true;
}

}  // namespace marv::platform::qt
