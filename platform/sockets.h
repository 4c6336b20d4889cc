// BSD sockets over IPv4, with the socket layer's last error kept per thread
// as 10000 + the BSD number (10035 would block, 10054 reset, 10061 refused).
#pragma once

#include <cstdint>

int sockInit();  // always 0
// Last error of this thread's failing socket call; successes leave it alone.
int sockErrno();
void sockSetErrno(int code);
// Resolves an IPv4 host name; false (and error 10038) when it cannot be.
bool sockResolve(const char* name, uint8_t addr[4]);
int sockHostName(char* buf, int size);

int sockStream();  // a TCP socket, negative on failure
int sockConnect(int s, const uint8_t addr[4], uint16_t port);
int sockLocalAddress(int s, uint8_t addr[4], uint16_t& port);
int sockPeerAddress(int s, uint8_t addr[4], uint16_t& port);
int sockSetNonBlocking(int s);
int sockReuseAddress(int s);
int sockBind(int s, const uint8_t addr[4], uint16_t port);
int sockListen(int s, int backlog);
// Accepts a queued connection without waiting; negative (10035) when none is
// queued. The new socket is blocking whatever the listener's mode.
int sockAccept(int s, uint8_t addr[4], uint16_t& port);
// Negative on failure, 0 at end of stream; the end also stores 10057 (not
// connected), so that a connection check reading sockErrno sees the loss.
int sockRecv(int s, void* buf, int size);
int sockSend(int s, const void* buf, int size);  // MSG_NOSIGNAL
int sockClose(int s);
// Waits up to `ms` until one of the descriptors (-1 entries skipped) is readable;
// true when one is.
bool platformWaitReadable(const int* fds, int count, int ms);
