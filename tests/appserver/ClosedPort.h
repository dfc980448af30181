#pragma once
// A loopback port on which a connection is refused, for as long as the object lives:
// a TCP socket bound to it that never listens. A port found free and then let go
// could be taken by a parallel suite's listener before the test connects.
#include <QtGlobal>

class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;

    quint16 Port() const { return m_port; }

private:
    int m_socket = -1;
    quint16 m_port = 0;
};
