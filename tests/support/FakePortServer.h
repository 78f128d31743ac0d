#pragma once
// A port server on 127.0.0.1 that answers as a test tells it to (or not at all), and keeps
// what the client sent it: the raw stream, the line's bytes and the COM port option's
// commands. Header-only, for the tests of ports on other machines.

#include "serial/Telnet.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class FakePortServer : public QObject
{
public:
    using Bytes = std::vector<std::uint8_t>;
    enum class ComPort
    {
        Agree,
        Refuse,
        Silent
    };
    ComPort comPort = ComPort::Agree;
    bool telnetMode = true;
    std::optional<std::uint32_t> baudReply; // a baud rate other than the one asked for
    std::optional<std::uint8_t> stopReply;  // a stop size (telnet::stopsize) other than asked
    std::optional<Bytes> baudValue;         // the baud rate reply's value as it is (any length)
    // Sent as soon as a connection is taken, before anything is read from it; the connection
    // is then closed when closeOnAccept (the bytes, then the end).
    Bytes onAccept;
    bool closeOnAccept = false;
    // Sent in the same write as the answer to the flow control's setting, the last that an
    // open waits for (a server's first notices, the device's first bytes).
    Bytes withLastAnswer;
    Bytes beforeLastAnswer; // the same, ahead of the answer in that write
    // Called once the answer to the flow control's setting has been written.
    std::function<void()> lastAnswered;

    Bytes raw;  // every byte the client sent
    Bytes data; // the line's bytes among them
    struct Sub
    {
        std::uint8_t command;
        Bytes value;
    };
    std::vector<Sub> commands; // the COM port option's commands
    QTcpSocket *client = nullptr;

    FakePortServer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            client = m_server.nextPendingConnection();
            ++connections;
            m_state = 0; // each connection's stream is parsed from its start
            QTcpSocket *socket = client;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                if (socket == client)
                    read();
            });
            if (!onAccept.empty())
                send(onAccept);
            if (closeOnAccept)
                client->disconnectFromHost();
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &options = {}) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(telnetMode ? "rfc2217" : "socket")
            .arg(port())
            .arg(options);
    }
    void send(const Bytes &bytes)
    {
        QVERIFY(client);
        client->write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
        client->flush();
    }
    void notify(hexframe::telnet::ComCommand command, std::uint8_t value)
    {
        send(Notice(command, value));
    }
    // A notice as the server sends it: IAC SB COM-PORT (command + 100) value IAC SE.
    static Bytes Notice(hexframe::telnet::ComCommand command, std::uint8_t value)
    {
        Bytes out;
        hexframe::telnet::EncodeComPort(command, {&value, 1}, out);
        out[3] = std::uint8_t(out[3] + hexframe::telnet::ServerOffset);
        return out;
    }
    bool has(hexframe::telnet::ComCommand command, const Bytes &value) const
    {
        for (const Sub &s : commands)
            if (s.command == std::uint8_t(command) && s.value == value)
                return true;
        return false;
    }
    void stopListening() { m_server.close(); }
    // While set, the COM port option's answers are kept back; release() sends them.
    bool holdAnswers = false;
    void release()
    {
        holdAnswers = false;
        send(std::exchange(m_held, {}));
    }
    // Takes a connection waiting to be taken, outside the event loop (blocking, as the server
    // of another process would): the client's loop sees nothing of it meanwhile.
    bool waitForClient(int ms) { return m_server.waitForNewConnection(ms) && client; }
    // Listens again where it listened before (after stopListening).
    bool listenAgain(quint16 port) { return m_server.listen(QHostAddress::LocalHost, port); }
    // Connections taken so far.
    int connections = 0;

private:
    void read()
    {
        // An answer's callback may run the event loop: what comes meanwhile is read here, by
        // the call already reading (the socket tells of it only once).
        if (m_reading)
            return;
        m_reading = true;
        while (client && client->bytesAvailable() > 0) {
            const QByteArray in = client->readAll();
            for (const char c : in) {
                const auto b = std::uint8_t(c);
                raw.push_back(b);
                parse(b);
            }
        }
        m_reading = false;
    }
    // The client's side of the stream, by the rules of Telnet.
    void parse(std::uint8_t b)
    {
        if (!telnetMode) {
            data.push_back(b);
            return;
        }
        switch (m_state) {
        case 0:
            if (b == hexframe::telnet::IAC)
                m_state = 1;
            else
                data.push_back(b);
            return;
        case 1:
            if (b == hexframe::telnet::IAC) {
                data.push_back(b);
                m_state = 0;
            } else if (b == hexframe::telnet::SB) {
                m_sub.clear();
                m_state = 3;
            } else if (b >= hexframe::telnet::WILL) {
                m_verb = b;
                m_state = 2;
            } else {
                m_state = 0;
            }
            return;
        case 2:
            m_state = 0;
            if (m_verb == hexframe::telnet::WILL && b == hexframe::telnet::OptionComPort &&
                comPort != ComPort::Silent)
                send({hexframe::telnet::IAC,
                      comPort == ComPort::Agree ? hexframe::telnet::DO : hexframe::telnet::DONT,
                      b});
            return;
        case 3:
            if (b == hexframe::telnet::IAC)
                m_state = 4;
            else
                m_sub.push_back(b);
            return;
        case 4:
            if (b == hexframe::telnet::IAC) {
                m_sub.push_back(b);
                m_state = 3;
                return;
            }
            m_state = 0;
            if (m_sub.size() >= 2 && m_sub[0] == hexframe::telnet::OptionComPort)
                answer(m_sub[1], Bytes(m_sub.begin() + 2, m_sub.end()));
            return;
        default: m_state = 0;
        }
    }
    void answer(std::uint8_t command, Bytes value)
    {
        commands.push_back({command, value});
        if (command == std::uint8_t(hexframe::telnet::ComCommand::SetBaudRate) && baudReply) {
            const auto b = hexframe::telnet::BaudValue(*baudReply);
            value.assign(b.begin(), b.end());
        }
        if (command == std::uint8_t(hexframe::telnet::ComCommand::SetStopSize) && stopReply)
            value.assign(1, *stopReply);
        if (command == std::uint8_t(hexframe::telnet::ComCommand::SetBaudRate) && baudValue)
            value = *baudValue;
        Bytes out;
        hexframe::telnet::EncodeComPort(hexframe::telnet::ComCommand(command), value, out);
        out[3] = std::uint8_t(out[3] + hexframe::telnet::ServerOffset);
        // The flow control's setting is the last an open waits for (DTR and RTS come later).
        const bool last = command == std::uint8_t(hexframe::telnet::ComCommand::SetControl) &&
                          value.size() == 1 && value[0] >= 1 && value[0] <= 3;
        if (last) {
            out.insert(out.end(), withLastAnswer.begin(), withLastAnswer.end());
            out.insert(out.begin(), beforeLastAnswer.begin(), beforeLastAnswer.end());
        }
        if (holdAnswers) {
            m_held.insert(m_held.end(), out.begin(), out.end());
            return;
        }
        send(out);
        if (last && lastAnswered)
            lastAnswered();
    }

    QTcpServer m_server;
    bool m_reading = false;
    Bytes m_held;
    int m_state = 0;
    std::uint8_t m_verb = 0;
    Bytes m_sub;
};
