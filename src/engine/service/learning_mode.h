// CPTXLearningMode: the learning-mode request of the registry (HKLM "SOFTWARE\Halvex\PTX",
// "LearningMode" and "LearningModeEnd", both enciphered), validated, started by recording
// its end time, and told running or just ended. It changes no settings: its users apply
// the answer to "securitylevel" and "learningmode". Short-lived: construct, Read, Process.
#pragma once

#include <windows.h>

class CPTXLearningMode {
 public:
  // What Process answers.
  static constexpr DWORD kNothing = 0;
  static constexpr DWORD kRunning = 1;
  static constexpr DWORD kEnded = 2;

  CPTXLearningMode() = default;
  virtual ~CPTXLearningMode() = default;

  // 0: a valid request with its end time; 2: no request, or a valid one without an end
  // time; 5: an invalid request; another registry error otherwise.
  DWORD Read();
  // kNothing without a valid request; kRunning while it runs (also when it starts now,
  // whether or not its end time could be written); kEnded when it has just ended (the
  // two values are then deleted).
  DWORD Process();

  BOOL IsValid() const { return m_valid; }
  DWORD LearningSecurityLevel() const { return m_learningLevel; }
  DWORD LearningOutboundOnly() const { return m_learningOutboundOnly; }
  DWORD AfterSecurityLevel() const { return m_afterLevel; }
  DWORD AfterOutboundOnly() const { return m_afterOutboundOnly; }
  DWORD Days() const { return m_days; }
  // Seconds since 1970; 0 when not recorded.
  ULONGLONG EndTime() const { return m_endTime; }

 private:
  BOOL m_valid = FALSE;
  DWORD m_learningLevel = 0;
  DWORD m_learningOutboundOnly = 0;
  DWORD m_afterLevel = 0;
  DWORD m_afterOutboundOnly = 0;
  DWORD m_days = 0;
  ULONGLONG m_endTime = 0;
};
