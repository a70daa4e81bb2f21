// The error of a failing event-log statement: SQLite's result code and its message.
// Thrown by value.
#pragma once

#include <string>

class CSqliteException {
 public:
  CSqliteException(int code, std::u16string message) : m_code(code), m_message(std::move(message)) {}
  int Code() const { return m_code; }
  const std::u16string& Message() const { return m_message; }

 private:
  int m_code;
  std::u16string m_message;
};
