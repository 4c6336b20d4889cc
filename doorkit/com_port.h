// The kit's serial layer: device control packets, open/close, write, timed
// read and the carrier wait. Codes: 0, system codes, -1 time-out, -2 carrier
// absent on an immediate check, 31 packet length, 87 invalid parameter.
#pragma once

#include <cstdint>

inline constexpr int kComTimeout = -1;
inline constexpr int kComNoCarrier = -2;
inline constexpr int kComGeneralFailure = 31;
inline constexpr int kComInvalidParameter = 87;

int comIOCtl(int32_t handle, int category, int function, void* param, void* data);
int comModemInput(int32_t handle, uint8_t& signals);
int comCommEvent(int32_t handle, uint16_t& event);
int comInQueueCount(int32_t handle, uint16_t& count, uint16_t& size);
int comOpen(const char* name, int32_t& handle);
// Connects to a BBS that waits for the door on a TCP port; the connection is
// the caller's line. 0 or the socket layer's error code.
int comConnect(const char* host, uint16_t port, int32_t& handle);
int comClose(int32_t handle);
int comWrite(int32_t handle, const void* buf, uint32_t count, uint32_t& notWritten);
int comRead(int32_t handle, void* buf, uint32_t size, uint32_t count, int32_t timeoutMs);
int comWaitCarrier(int32_t timeoutMs, int32_t handle);
// Whether typed bytes wait in the layer itself (a telnet line's decoder), so a
// wait on the line's descriptor alone would miss them.
bool comBufferedInput(int32_t handle);
