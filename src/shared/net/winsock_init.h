// CPTXWinSockInit: the process's use of Windows Sockets (version 2.2) for the life of the
// object; cleaned up only when the start-up succeeded.
#pragma once

#include <winsock2.h>

class CPTXWinSockInit {
 public:
  CPTXWinSockInit() {
    WSADATA data{};
    m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~CPTXWinSockInit() {
    if (m_started) WSACleanup();
  }
  CPTXWinSockInit(const CPTXWinSockInit&) = delete;
  CPTXWinSockInit& operator=(const CPTXWinSockInit&) = delete;

  bool Started() const { return m_started; }

 private:
  bool m_started = false;
};
