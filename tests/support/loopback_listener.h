#pragma once

// A TCP socket listening on a free port of 127.0.0.1, for the servers the tests play.
struct LoopbackListener {
    int fd;
    int port;
};

// Throws std::runtime_error when no socket can listen there.
LoopbackListener ListenOnLoopback(int backlog);
